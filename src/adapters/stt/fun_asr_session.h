// One utterance recognised by Fun-ASR realtime (Alibaba Cloud Model Studio) over a TLS
// WebSocket: run-task, the audio as binary frames of about 100 ms once the service has
// answered task-started (audio that comes earlier waits), finish-task at the end of the
// audio; results become partial and sentence events, task-finished becomes done.
//
// Threads: `run` and the sink run on the session's executor, which must be serial (a
// strand, or an io_context run by one thread). push_audio, finish and cancel may be
// called from any thread and never wait for the network. The sink is called with exactly
// one final event (done, failed or unauthorized) at the end of `run`, unless the session
// was cancelled, after which it is called no more. The API key is used for the handshake
// only and never appears in an event.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include <utility>  // boost/asio/awaitable.hpp uses std::exchange without it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "adapters/stt/recognition_event.h"

namespace tavq_lib::net {
class WsConnection;
}

namespace tavq_lib::stt {

// Time and size limits of a session. The defaults are the product's; tests shorten them.
struct FunAsrLimits {
    std::chrono::milliseconds connect{5000};     // TCP, TLS and the WebSocket handshake
    std::chrono::milliseconds task_start{10000}; // task-started after run-task
    std::chrono::milliseconds finish{15000};     // task-finished after finish-task
    std::size_t max_pending_bytes = 60 * 32000;  // audio waiting to be sent (60 s)
    std::size_t max_message = 1 << 20;           // one message of the service
};

struct FunAsrRequest {
    std::string host;  // "dashscope.aliyuncs.com" or "dashscope-intl.aliyuncs.com"
    std::string api_key;
    std::optional<std::string> language_hint;  // Fun-ASR's code, e.g. "zh"; none: detect
};

class FunAsrSession : public std::enable_shared_from_this<FunAsrSession> {
public:
    static constexpr std::size_t kFrameBytes = 3200;  // 100 ms of 16 kHz mono 16-bit PCM

    static std::shared_ptr<FunAsrSession> create(boost::asio::any_io_executor executor, RecognitionSink sink,
                                                 FunAsrLimits limits = {});
    ~FunAsrSession();
    FunAsrSession(const FunAsrSession&) = delete;
    FunAsrSession& operator=(const FunAsrSession&) = delete;

    // Appends 16 kHz mono samples (copied). Any thread.
    void push_audio(std::span<const std::int16_t> samples);
    // No more audio: the remaining sentences follow, then done. Any thread.
    void finish();
    // Stops the task: the connection closes and the sink is not called again once `run`
    // notices (on the executor). Any thread.
    void cancel();

    // Connects and runs the task to its end. Call once, on the executor.
    boost::asio::awaitable<void> run(FunAsrRequest request);

    // Ends a session that cannot run (e.g. no key) with one final event, unless it was
    // cancelled. On the executor, instead of `run`.
    void end(RecognitionEvent final_event);

    // What the session sent, for tests and measurements: binary frames and their bytes.
    std::size_t frames_sent() const { return frames_sent_; }

private:
    FunAsrSession(boost::asio::any_io_executor executor, RecognitionSink sink, FunAsrLimits limits);

    boost::asio::awaitable<std::optional<RecognitionEvent>> converse(const FunAsrRequest& request);
    boost::asio::awaitable<std::optional<std::string>> send_audio(bool flush_all);
    void wake();
    bool cancelled() const;
    void emit(RecognitionEvent event);

    boost::asio::any_io_executor executor_;
    RecognitionSink sink_;
    FunAsrLimits limits_;
    std::unique_ptr<net::WsConnection> connection_;  // executor only
    std::size_t frames_sent_ = 0;                    // executor only

    mutable std::mutex mutex_;  // guards the members below
    std::string pending_;       // little-endian PCM bytes not yet sent
    bool finish_requested_ = false;
    bool cancelled_ = false;
    bool overflowed_ = false;
    bool wake_posted_ = false;
};

}  // namespace tavq_lib::stt
