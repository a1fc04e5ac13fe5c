// Any text frame the Fun-ASR realtime service (or something in its place) may send, and
// any language tag: parsing never fails, a run-task written with any hint reads back as
// JSON, and a served tag always has a hint and a translation name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "adapters/stt/fun_asr_events.h"
#include "domain/cloud_languages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fa = tavq_lib::stt::fun_asr;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto event = fa::parse_server_event(text);
    if (auto* result = std::get_if<fa::Result>(&event)) {
        if (result->text.size() > size) std::abort();
    }
    auto run = nlohmann::json::parse(fa::run_task_message("00000000000000000000000000000000", text), nullptr, false);
    if (run.is_discarded()) std::abort();
    if (!std::holds_alternative<fa::Ignored>(fa::parse_server_event(fa::finish_task_message(text)))) std::abort();
    if (auto row = tavq_lib::domain::cloud_language(text)) {
        if (row->asr_hint.empty() || !tavq_lib::domain::qwen_mt_language(text)) std::abort();
    }
    return 0;
}
