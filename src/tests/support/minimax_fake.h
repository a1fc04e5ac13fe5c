// A fake MiniMax streaming service on a WsTestServer: greets, acknowledges the task, sends
// scripted frames after the text, and misbehaves on request.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ws_test_server.h"

namespace tavq_lib::testing {

struct Frame {
    Frame(std::string text) : data(std::move(text)) {}  // NOLINT: frames read as texts
    Frame(const char* text) : data(text) {}             // NOLINT
    static Frame binary(std::string bytes) {
        Frame f(std::move(bytes));
        f.is_binary = true;
        return f;
    }
    std::string data;
    bool is_binary = false;
};

struct MiniMaxBehaviour {
    bool stall = false;            // never completes TLS
    unsigned reject_status = 0;    // answers the upgrade with this HTTP status
    std::optional<std::string> greeting = R"({"event":"connected_success"})";  // nothing: silence
    bool close_after_greeting = false;
    std::vector<Frame> after_start = {R"({"event":"task_started"})"};
    bool silent_after_start = false;
    bool close_after_start = false;
    std::vector<Frame> after_text;  // audio frames and the end
    enum class End { wait, close, drop } end = End::wait;
};

WsTestServer::Script minimax_script(MiniMaxBehaviour behaviour);

// Lower-case hex of little-endian 16-bit samples, as the service sends audio.
std::string hex_of(std::span<const std::int16_t> samples);
// A task_continued frame with that audio.
std::string audio_frame(std::span<const std::int16_t> samples, bool is_final = false);
inline const char* kTaskFinished = R"({"event":"task_finished"})";

// The four official host names and the Cartesia host, for test certificates.
std::vector<std::string> cloud_hosts();

}  // namespace tavq_lib::testing
