#include "adapters/stt/fun_asr_events.h"
#include "util/json_member.h"

#include <nlohmann/json.hpp>

namespace tavq_lib::stt::fun_asr {
namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;


std::string string_of(const json* value) {
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

std::int64_t integer_of(const json* value) {
    if (value == nullptr) return 0;
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        auto u = value->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
    }
    return 0;
}

std::string dump(const ordered& value) { return value.dump(-1, ' ', false, ordered::error_handler_t::replace); }

}  // namespace

ServerEvent parse_server_event(std::string_view text) {
    json root = json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) return Ignored{};
    const json* header = util::json_member(root, "header");
    if (header == nullptr || !header->is_object()) return Ignored{};
    std::string event = string_of(util::json_member(*header, "event"));
    std::string task_id = string_of(util::json_member(*header, "task_id"));
    if (event == "task-started") return TaskStarted{std::move(task_id)};
    if (event == "task-finished") return TaskFinished{std::move(task_id)};
    if (event == "task-failed")
        return TaskFailed{std::move(task_id), string_of(util::json_member(*header, "error_code")),
                          string_of(util::json_member(*header, "error_message"))};
    if (event != "result-generated") return Ignored{};
    const json* payload = util::json_member(root, "payload");
    const json* output = payload != nullptr ? util::json_member(*payload, "output") : nullptr;
    const json* sentence = output != nullptr ? util::json_member(*output, "sentence") : nullptr;
    if (sentence == nullptr || !sentence->is_object()) return Ignored{};
    // A heartbeat keeps a silent connection alive; it carries no text.
    if (const json* heartbeat = util::json_member(*sentence, "heartbeat"); heartbeat != nullptr && heartbeat->is_boolean() &&
                                                                heartbeat->get<bool>())
        return Ignored{};
    const json* end = util::json_member(*sentence, "sentence_end");
    Result result;
    result.task_id = std::move(task_id);
    result.text = string_of(util::json_member(*sentence, "text"));
    result.sentence_end = end != nullptr && end->is_boolean() && end->get<bool>();
    result.begin_time = integer_of(util::json_member(*sentence, "begin_time"));
    result.end_time = integer_of(util::json_member(*sentence, "end_time"));
    return result;
}

std::string run_task_message(std::string_view task_id, std::optional<std::string_view> language_hint) {
    ordered parameters;
    parameters["format"] = "pcm";
    parameters["sample_rate"] = kSampleRate;
    if (language_hint) parameters["language_hints"] = ordered::array({std::string(*language_hint)});
    ordered message;
    message["header"] = {{"action", "run-task"}, {"task_id", std::string(task_id)}, {"streaming", "duplex"}};
    message["payload"] = {{"task_group", "audio"},
                          {"task", "asr"},
                          {"function", "recognition"},
                          {"model", std::string(kModel)},
                          {"parameters", parameters},
                          {"input", ordered::object()}};
    return dump(message);
}

std::string finish_task_message(std::string_view task_id) {
    ordered message;
    message["header"] = {{"action", "finish-task"}, {"task_id", std::string(task_id)}, {"streaming", "duplex"}};
    message["payload"] = {{"input", ordered::object()}};
    return dump(message);
}

}  // namespace tavq_lib::stt::fun_asr
