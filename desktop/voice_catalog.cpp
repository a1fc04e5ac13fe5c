#include "voice_catalog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "domain/clone_store.h"
#include "util/json_error.h"
#include "util/text.h"

// The voice-id rule, the configuration, the key and the host come from the cloud-voice
// module; until it is part of the build the catalogue keeps the same id rule itself and
// reports the configuration as not initialised.
#include "config/config_location.h"

#if __has_include("voice.h")
#define CORVANTINE_VOICE_MODULE 1
#include "voice.h"
#else
#define CORVANTINE_VOICE_MODULE 0
#endif

namespace desktop::voice {
namespace {

using Fail = tl::unexpected<std::string>;
using tavq_lib::tts::voices::Clock;
using tavq_lib::tts::voices::ErrorKind;

constexpr std::string_view kPrefix = "minimax:";

tl::expected<std::string, std::string> validated_id(std::string_view voice_id) {
#if CORVANTINE_VOICE_MODULE
    return provider_id(voice_id);
#else
    if (voice_id.size() >= kPrefix.size() && voice_id.substr(0, kPrefix.size()) == kPrefix)
        voice_id.remove_prefix(kPrefix.size());
    auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
               c == '(' || c == ')' || c == '-' || c == '_';
    };
    bool ok = !voice_id.empty() && voice_id.size() <= 256 && voice_id.front() != ' ' && voice_id.back() != ' ';
    for (char c : voice_id) ok = ok && allowed(c);
    if (!ok) return Fail(std::string("MiniMax 音色 ID 无效"));
    return std::string(voice_id);
#endif
}

std::string errno_text(int error) { return std::generic_category().message(error); }

// Reads the whole file; nothing when it does not exist.
tl::expected<std::optional<std::string>, std::string> read_optional(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return Fail(errno_text(errno));
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return Fail(errno_text(error));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(text));
}

// Writes `text` to a new temporary file beside `target` and renames it over `target`; on
// any failure the temporary file is removed and `target` is as it was.
tl::expected<void, std::string> replace_file(const std::filesystem::path& target, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return Fail(ec.message());
    // A new file of mode 0666 less the umask, as any file the user's programs make (mkstemp
    // would make it 0600); O_EXCL with a random name, so nothing there is reused.
    std::random_device random;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
        temp = (target.parent_path() / ("." + target.filename().string() + "." + suffix)).string();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) return Fail(errno_text(errno));
    }
    if (fd < 0) return Fail(errno_text(EEXIST));
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        return Fail(errno_text(error));
    };
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return Fail(errno_text(error));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return Fail(errno_text(error));
    }
    return {};
}

}  // namespace

std::optional<Voice> Voice::create(std::string_view voice_id, std::string_view name) {
    auto id = validated_id(voice_id);
    if (!id) return std::nullopt;
    Voice voice;
    voice.name = std::string(tavq_lib::util::first_scalars(tavq_lib::util::trim(name), kMaxVoiceNameChars));
    if (voice.name.empty()) voice.name = *id;
    voice.id = std::string(kPrefix) + *id;
    return voice;
}

nlohmann::ordered_json Voice::to_json() const { return nlohmann::ordered_json{{"id", id}, {"name", name}}; }

nlohmann::ordered_json to_json(const std::vector<Voice>& voices) {
    auto array = nlohmann::ordered_json::array();
    for (const auto& voice : voices) array.push_back(voice.to_json());
    return array;
}

std::vector<Voice> builtin_voices() {
    static constexpr std::pair<std::string_view, std::string_view> kBuiltins[] = {
        {"male-qn-qingse", "青涩青年"},
        {"female-chengshu", "成熟女声"},
        {"presenter_male", "男主持人"},
        {"presenter_female", "女主持人"},
    };
    std::vector<Voice> voices;
    for (const auto& [id, name] : kBuiltins) voices.push_back(*Voice::create(id, name));
    return voices;
}

tl::expected<std::filesystem::path, std::string> directory() {
    // The one rule of the program: start-up chooses the configuration from this folder too.
    if (auto folder = tavq_lib::config::shell_app_dir()) return std::move(*folder);
    return Fail(std::string("找不到应用数据目录"));
}

tl::expected<VoiceManager, std::string> cloud_manager(KeyPurpose purpose) {
#if CORVANTINE_VOICE_MODULE
    auto config = tavq_lib::config::config_snapshot();
    if (!config) return Fail(config.error());
    auto key = credential(*config, purpose == KeyPurpose::speech ? tavq_lib::credential::Purpose::speech
                                                                   : tavq_lib::credential::Purpose::clone);
    if (!key) return Fail(key.error());
    auto host = provider_host(*config);
    if (!host) return Fail(host.error());
    return VoiceManager::with_hosts(std::move(*key), {std::move(*host)});
#else
    (void)purpose;
    return Fail(std::string("音色设置尚未初始化"));
#endif
}

tl::expected<VoiceEnvironment, std::string> product_environment() {
    auto folder = directory();
    if (!folder) return Fail(folder.error());
    VoiceEnvironment env;
    env.folder = std::move(*folder);
    env.manager = cloud_manager;
    return env;
}

tl::expected<std::vector<Voice>, std::string> local_catalog(const std::filesystem::path& folder) {
    std::map<std::string, Voice> by_id;
    auto put = [&by_id](std::optional<Voice> voice) {
        if (voice) by_id.insert_or_assign(voice->id, std::move(*voice));
    };

    auto text = read_optional(folder / kCatalogFile);
    if (!text) return Fail(text.error());
    if (*text) {
        nlohmann::json document;
        try {
            document = nlohmann::json::parse(**text);
        } catch (const nlohmann::json::exception& e) {
            // Where and what only: the reader's own text quotes the file.
            return Fail("voice-catalog.json 解析失败：" + tavq_lib::util::json_error_summary(**text, e));
        }
        if (!document.is_array()) return Fail(std::string("voice-catalog.json 应为音色数组"));
        for (const auto& entry : document) {
            if (!entry.is_object()) continue;
            auto id = entry.find("id");
            auto name = entry.find("name");
            if (id == entry.end() || !id->is_string() || name == entry.end() || !name->is_string()) continue;
            put(Voice::create(id->get<std::string>(), name->get<std::string>()));
        }
    }

    for (auto& voice : builtin_voices()) put(std::move(voice));

    auto records = tavq_lib::domain::CloneStore(folder).try_load();
    if (!records) return Fail(records.error());
    for (const auto& record : *records)
        if (record.status == tavq_lib::domain::CloneStatus::active) put(Voice::create(record.voice_id, record.name));

    std::vector<Voice> voices;
    voices.reserve(by_id.size());
    for (auto& [id, voice] : by_id) voices.push_back(std::move(voice));
    return voices;
}

tl::expected<nlohmann::ordered_json, std::string> voice_catalog(const VoiceEnvironment& env) {
    auto voices = local_catalog(env.folder);
    if (!voices) return Fail(voices.error());
    return to_json(*voices);
}

tl::expected<nlohmann::ordered_json, std::string> voice_refresh(const VoiceEnvironment& env) {
    auto manager = env.manager(KeyPurpose::speech);
    if (!manager) return Fail(manager.error());
    auto listed = manager->list_voices(Clock::now() + env.refresh_limit);
    if (!listed) {
        if (listed.error().kind == ErrorKind::timed_out) return Fail(std::string("刷新 MiniMax 音色超时"));
        return Fail(listed.error().message);
    }
    std::vector<Voice> voices;
    for (const auto& info : *listed)
        if (auto voice = Voice::create(info.voice_id, info.name.value_or(""))) voices.push_back(std::move(*voice));
    if (auto written = replace_file(env.folder / kCatalogFile, to_json(voices).dump()); !written)
        return Fail(written.error());
    return voice_catalog(env);
}

}  // namespace desktop::voice
