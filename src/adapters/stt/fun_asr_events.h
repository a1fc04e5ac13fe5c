// The Fun-ASR realtime WebSocket protocol's messages (Alibaba Cloud Model Studio):
// reading the service's events and writing the client's commands. Pure functions; any
// thread; never throw, whatever the input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavq_lib::stt::fun_asr {

inline constexpr std::string_view kModel = "fun-asr-realtime";
inline constexpr std::string_view kPath = "/api-ws/v1/inference";
inline constexpr std::uint32_t kSampleRate = 16000;

struct TaskStarted {
    std::string task_id;
};
// One recognition result: the running text of the sentence being spoken, or (with
// `sentence_end`) the finished sentence.
struct Result {
    std::string task_id;
    std::string text;
    bool sentence_end = false;
    std::int64_t begin_time = 0;  // ms from the start of the audio; 0 when absent
    std::int64_t end_time = 0;    // ms; 0 when absent or not yet known
};
struct TaskFinished {
    std::string task_id;
};
struct TaskFailed {
    std::string task_id;
    std::string code;     // header.error_code
    std::string message;  // header.error_message
};
struct Ignored {};

using ServerEvent = std::variant<TaskStarted, Result, TaskFinished, TaskFailed, Ignored>;

// One text frame of the service: a JSON object whose header.event names the event
// ("task-started", "result-generated", "task-finished", "task-failed"). Anything else —
// not JSON, another event, a result without payload.output.sentence — is Ignored. Fields
// of the wrong type read as absent.
ServerEvent parse_server_event(std::string_view text);

// The run-task command for 16 kHz mono 16-bit PCM, with `language_hints` holding the one
// hint when one is given. Compact JSON.
std::string run_task_message(std::string_view task_id, std::optional<std::string_view> language_hint);

// The finish-task command. Compact JSON.
std::string finish_task_message(std::string_view task_id);

}  // namespace tavq_lib::stt::fun_asr
