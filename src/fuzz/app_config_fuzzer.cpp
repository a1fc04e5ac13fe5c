// Any config.json text: it parses or is refused with the file's message; a parsed file
// answers every lookup without failing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/app_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = tavq_lib::config::AppConfig::from_json(text);
    if (!config) {
        if (config.error().rfind("config.json 解析失败：", 0) != 0) std::abort();
        return 0;
    }
    for (const auto& [engine, credential] : config->credentials) {
        (void)config->api_key(engine);
        for (const auto& [field, value] : credential.extra) (void)config->extra(engine, field);
    }
    (void)config->api_key("fun-asr");
    (void)config->extra("minimax-speech", "GroupId");
    return 0;
}
