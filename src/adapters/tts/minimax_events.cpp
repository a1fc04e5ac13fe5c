#include "adapters/tts/minimax_events.h"

#include <nlohmann/json.hpp>

#include "util/json_error.h"
#include "util/text.h"

namespace tavq_lib::tts::minimax {
namespace {

using json = nlohmann::json;

std::int64_t status_code(const json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            auto u = value.get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(u);
        }
        return value.get<std::int64_t>();
    }
    return 0;  // absent, or a number that is not an integer
}

std::string string_or_empty(const json& object, const char* key) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) return it->get<std::string>();
    return {};
}

Audio audio_of(const json& root) {
    Audio audio;
    if (auto data = root.find("data"); data != root.end() && data->is_object()) {
        audio.hex = string_or_empty(*data, "audio");
        if (auto fin = root.find("is_final"); fin != root.end() && fin->is_boolean())
            audio.is_final = fin->get<bool>();
        else if (auto inner = data->find("is_final"); inner != data->end() && inner->is_boolean())
            audio.is_final = inner->get<bool>();
        return audio;
    }
    if (auto fin = root.find("is_final"); fin != root.end() && fin->is_boolean())
        audio.is_final = fin->get<bool>();
    return audio;
}

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The whole UTF-8 character starting at byte i (one byte when it is not valid UTF-8).
std::string character_at(std::string_view text, std::size_t i) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                     : (lead & 0xF8) == 0xF0 ? 4 : 1;
    auto piece = text.substr(i, len);
    return util::valid_utf8(piece) ? std::string(piece) : std::string(text.substr(i, 1));
}

}  // namespace

ServerEvent parse_server_event(std::string_view text) {
    text = util::trim(text);
    if (text.empty()) return Ignored{};
    if (text.substr(0, 5) == "data:") {
        text = util::trim(text.substr(5));
        if (text.empty()) return Ignored{};
    }
    json root = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded()) return Ignored{};
    if (!root.is_object()) return Ignored{};

    if (auto base = root.find("base_resp"); base != root.end() && base->is_object()) {
        if (auto code = base->find("status_code"); code != base->end()) {
            auto value = status_code(*code);
            if (value != 0) return Failed{value, util::shown_service_text(string_or_empty(*base, "status_msg"))};
        }
    }
    if (auto event = root.find("event"); event != root.end() && event->is_string()) {
        const auto& name = event->get_ref<const std::string&>();
        if (name == "connected_success") return Connected{};
        if (name == "task_started") return TaskStarted{};
        if (name == "task_finished") return TaskFinished{};
        if (name == "task_failed") return Failed{-1, "任务失败"};
        if (name == "task_continued") return audio_of(root);
        return Ignored{};
    }
    bool has_audio = false;
    if (auto data = root.find("data"); data != root.end() && data->is_object()) {
        auto audio = data->find("audio");
        has_audio = audio != data->end() && audio->is_string();
    }
    auto fin = root.find("is_final");
    bool final_flag = fin != root.end() && fin->is_boolean() && fin->get<bool>();
    if (has_audio || final_flag) return audio_of(root);
    return Ignored{};
}

tl::expected<std::vector<std::int16_t>, std::string> decode_hex_samples(std::string_view hex) {
    hex = util::trim(hex);
    if (hex.size() % 2 != 0)
        return tl::unexpected(std::string("MiniMax 返回的音频 hex 长度不是偶数"));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int high = hex_value(static_cast<unsigned char>(hex[i]));
        if (high < 0) return tl::unexpected("非法 hex 字符：" + character_at(hex, i));
        int low = hex_value(static_cast<unsigned char>(hex[i + 1]));
        if (low < 0) return tl::unexpected("非法 hex 字符：" + character_at(hex, i + 1));
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t k = 0; k < samples.size(); ++k)
        samples[k] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * k]) |
                                               (static_cast<std::uint16_t>(bytes[2 * k + 1]) << 8));
    return samples;
}

}  // namespace tavq_lib::tts::minimax
