#include "config/app_config.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "adapters/tts/engine_registry.h"
#include "util/json_error.h"
#include "util/text.h"

namespace tavq_lib::config {
namespace {

using ordered_json = nlohmann::ordered_json;

// A config.json larger than this is refused unread: the file holds a few keys.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;

struct ParseError {
    std::string detail;
};

// The key names this program reads. Messages name only these: any other key is the
// user's text, and a key pasted in the wrong place must not appear in a notice.
bool known_name(std::string_view name) {
    static constexpr std::string_view fixed[] = {"version", "_readme", "stt", "mt", "tts", "credentials",
                                                 "provider", "engine", "apiKey", "GroupId", "host"};
    for (auto known : fixed)
        if (known == name) return true;
    for (const auto& engine : tts::TtsEngineSpec::all()) {
        if (engine.id == name) return true;
        for (const auto& extra : engine.additional_credentials)
            if (extra.extra_field == name) return true;
    }
    for (const auto& engine : tts::SttEngineSpec::all())
        if (engine.id == name || engine.paired_translation_engine == name) return true;
    return false;
}

// A key as the messages show it.
std::string shown_name(std::string_view name) { return known_name(name) ? std::string(name) : "〈自定义键〉"; }

// Rejects a key given twice in one object while the reader builds the document.
class DuplicateKeyGuard {
public:
    bool operator()(int /*depth*/, ordered_json::parse_event_t event, ordered_json& parsed) {
        switch (event) {
            case ordered_json::parse_event_t::object_start:
                keys_.emplace_back();
                break;
            case ordered_json::parse_event_t::object_end:
                if (!keys_.empty()) keys_.pop_back();
                break;
            case ordered_json::parse_event_t::key:
                if (!keys_.empty() && parsed.is_string() &&
                    !keys_.back().insert(parsed.get<std::string>()).second) {
                    const auto& name = parsed.get_ref<const std::string&>();
                    throw ParseError{known_name(name) ? "重复的键 \"" + name + "\"" : "同一对象中有重复的键"};
                }
                break;
            default:
                break;
        }
        return true;
    }

private:
    std::vector<std::set<std::string>> keys_;
};

const std::string& expect_string(const ordered_json& value, const std::string& where) {
    if (!value.is_string()) throw ParseError{"字段 " + where + " 应为字符串"};
    return value.get_ref<const std::string&>();
}

const ordered_json& expect_object(const ordered_json& value, const std::string& where) {
    if (!value.is_object()) throw ParseError{"字段 " + where + " 应为对象"};
    return value;
}

std::string selection(const ordered_json& root, const char* section, const char* key,
                      std::string fallback) {
    auto it = root.find(section);
    if (it == root.end()) return fallback;
    const auto& object = expect_object(*it, section);
    auto field = object.find(key);
    if (field == object.end()) return fallback;
    return expect_string(*field, std::string(section) + "." + key);
}

AppConfig parse(std::string_view text) {
    DuplicateKeyGuard guard;
    ordered_json root;
    try {
        root = ordered_json::parse(text.begin(), text.end(), std::ref(guard));
    } catch (const ordered_json::exception& e) {
        throw ParseError{util::json_error_summary(text, e)};
    }
    if (!root.is_object()) throw ParseError{"顶层应为 JSON 对象"};

    AppConfig config;
    if (auto it = root.find("version"); it != root.end()) {
        if (!it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX)
            throw ParseError{"字段 version 应为 32 位无符号整数"};
        config.version = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    }
    if (auto it = root.find("_readme"); it != root.end())
        config.readme = expect_string(*it, "_readme");
    config.stt.provider = selection(root, "stt", "provider", config.stt.provider);
    config.mt.engine = selection(root, "mt", "engine", config.mt.engine);
    config.tts.engine = selection(root, "tts", "engine", config.tts.engine);
    if (auto it = root.find("credentials"); it != root.end()) {
        for (const auto& [engine, value] : expect_object(*it, "credentials").items()) {
            const std::string where = "credentials." + shown_name(engine);
            EngineCredential credential;
            for (const auto& [field, item] : expect_object(value, where).items()) {
                const auto& text = expect_string(item, where + "." + shown_name(field));
                if (field == "apiKey")
                    credential.apiKey = text;
                else
                    credential.extra.emplace_back(field, text);
            }
            config.credentials.emplace_back(engine, std::move(credential));
        }
    }
    return config;
}

std::optional<std::string> non_blank(std::string_view value) {
    auto trimmed = util::trim(value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

tl::expected<AppConfig, std::string> AppConfig::from_json(std::string_view text) {
    try {
        return parse(text);
    } catch (const ParseError& e) {
        return tl::unexpected("config.json 解析失败：" + e.detail);
    }
}

tl::expected<AppConfig, std::string> AppConfig::load(const std::filesystem::path& path) {
    auto failure = [&](const std::string& why) { return tl::unexpected("读取 " + path.string() + " 失败：" + why); };
    // Without O_NONBLOCK a FIFO put at the path would block the open until a writer came.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return AppConfig{};
        return failure(std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int error = errno;
        ::close(fd);
        return failure(std::strerror(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return failure(S_ISDIR(info.st_mode) ? "这是一个文件夹，不是文件" : "不是普通文件");
    }
    const std::string too_large = "文件超过 1 MiB，不像是配置文件";
    if (static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes) {
        ::close(fd);
        return failure(too_large);
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(fd);
            return failure(std::strerror(error));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMaxFileBytes) {  // grew while being read
            ::close(fd);
            return failure(too_large);
        }
    }
    ::close(fd);
    if (!util::valid_utf8(text)) return failure("文件不是有效的 UTF-8 文本");
    return from_json(text);
}

const EngineCredential* AppConfig::credential(std::string_view engine_id) const {
    for (const auto& [id, credential] : credentials)
        if (id == engine_id) return &credential;
    return nullptr;
}

std::optional<std::string> AppConfig::api_key(std::string_view engine_id) const {
    if (const auto* own = credential(engine_id))
        if (auto key = non_blank(own->apiKey)) return key;
    if (auto stt = tts::SttEngineSpec::find(engine_id); stt && stt->paired_translation_engine)
        if (const auto* paired = credential(*stt->paired_translation_engine))
            if (auto key = non_blank(paired->apiKey)) return key;
    return std::nullopt;
}

std::optional<std::string> AppConfig::extra(std::string_view engine_id,
                                            std::string_view field) const {
    const auto* own = credential(engine_id);
    if (own == nullptr) return std::nullopt;
    for (const auto& [name, value] : own->extra)
        if (name == field) return non_blank(value);
    return std::nullopt;
}

}  // namespace tavq_lib::config
