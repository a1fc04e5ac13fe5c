// Task ids of the Fun-ASR realtime protocol. Any thread.
#pragma once

#include <optional>
#include <string>

namespace tavq_lib::stt::fun_asr {

// 32 lower-case hex digits from the system's secure random source; nothing when that
// source fails.
std::optional<std::string> new_task_id();

}  // namespace tavq_lib::stt::fun_asr
