#pragma once

#include <chrono>

namespace tavq_lib::tts {

// The time limits of a streaming session. The defaults are the product's; tests pass
// shorter ones so that a limit is reached in milliseconds.
struct SessionLimits {
    std::chrono::milliseconds connect{15000};   // TLS and WebSocket handshake, per host
    std::chrono::milliseconds greeting{15000};  // MiniMax: "connected_success" after opening
    std::chrono::milliseconds task_start{15000};  // MiniMax: "task_started" after task_start
};

}  // namespace tavq_lib::tts
