// The engine configuration file "config.json": engine choices and vendor credentials,
// edited by the user and only ever read by the program. Every key is optional and takes
// the default below; keys not listed are ignored; a key given twice in one object, a
// value of the wrong type, or a non-string `extra` value fails the whole file.
//
// Values only; any thread. Read anew for every cloud operation (see config_snapshot).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace tavq_lib::config {

inline constexpr std::string_view kDefaultReadme =
    "TAVQ 配置：模型选择 + 厂商凭证。把各 apiKey 填上（MiniMax 还要填 GroupId），保存后重启客户端生效。"
    "字段说明见 docs/notes/config-file.md。";

struct SttSelection {
    std::string provider = "fun-asr";
};

struct MtSelection {
    std::string engine = "qwen-mt-plus";
};

struct TtsSelection {
    std::string engine = "minimax-speech";
};

// The value under one engine id in "credentials": "apiKey" and every other key (`extra`),
// in the file's key order.
struct EngineCredential {
    std::string apiKey;
    std::vector<std::pair<std::string, std::string>> extra;
};

struct AppConfig {
    std::uint32_t version = 1;
    std::string readme = std::string(kDefaultReadme);
    SttSelection stt;
    MtSelection mt;
    TtsSelection tts;
    // Engine id → credential, in the file's key order.
    std::vector<std::pair<std::string, EngineCredential>> credentials;

    // Reads the file as UTF-8. A missing file gives the defaults; any other read failure
    // is "读取 {path} 失败：{error}", also for a path that is not a regular file (a FIFO is
    // never waited on) and for a file over 1 MiB; a parse failure is from_json's message.
    static tl::expected<AppConfig, std::string> load(const std::filesystem::path& path);

    // Parses the text; on failure "config.json 解析失败：{error}", where the error says where
    // (line and column) and what went wrong and never quotes the text: an API key pasted
    // with a line break must not reach a notice. Keys are named only when the program
    // reads them.
    static tl::expected<AppConfig, std::string> from_json(std::string_view text);

    // The engine's API key, trimmed; "fun-asr" and any other recognition engine that
    // delegates translation fall back to their translation engine's key. Nothing when
    // empty or only white space.
    std::optional<std::string> api_key(std::string_view engine_id) const;

    // One `extra` value of the engine (field matched exactly), trimmed; nothing when
    // absent, empty or only white space.
    std::optional<std::string> extra(std::string_view engine_id, std::string_view field) const;

private:
    const EngineCredential* credential(std::string_view engine_id) const;
};

}  // namespace tavq_lib::config
