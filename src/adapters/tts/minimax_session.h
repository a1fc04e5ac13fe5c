// TtsSession over MiniMax's streaming WebSocket service: one utterance per session. Opens
// a TLS WebSocket to the first official host that answers with its greeting, starts a
// task with the voice and audio settings, sends the text and turns the hex PCM that comes
// back into 24 kHz samples.
//
// Thread and ownership as TtsSession. Setting TAVQ_DEBUG_TTS prints every non-text frame
// to standard error (never a key).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "adapters/tts/minimax_events.h"
#include "adapters/tts/session_limits.h"
#include "adapters/tts/tts_build_options.h"
#include "adapters/tts/tts_session.h"

namespace tavq_lib::net {
class WsConnection;
}

namespace tavq_lib::tts {

class MiniMaxSession final : public TtsSession {
public:
    static constexpr std::uint32_t kSampleRate = 24000;
    static constexpr std::string_view kModel = "speech-2.6-hd";
    static constexpr std::string_view kDefaultVoice = "male-qn-qingse";

    enum class TaskState { idle, connected, task_started, streaming, finished };

    // `hosts` empty: the official list in its order.
    MiniMaxSession(std::string api_key, std::string group_id, const TtsBuildOptions& options,
                   std::vector<std::string> hosts, SessionLimits limits = {});
    ~MiniMaxSession() override;

    std::string_view id() const override { return "minimax"; }
    std::uint32_t sample_rate() const override { return kSampleRate; }
    boost::asio::awaitable<Status> connect() override;
    boost::asio::awaitable<Status> synthesize(TtsConfig request) override;
    boost::asio::awaitable<ChunkResult> next_chunk() override;
    boost::asio::awaitable<Status> finish() override;

    TaskState task_state() const { return state_; }
    const std::string& current_host() const { return current_host_; }

    // The task-start frame for a voice, speed and language boost: compact JSON with keys in
    // ascending byte order at every level.
    static std::string task_start_message(std::string_view voice, float speed,
                                          std::string_view language_boost);
    // The session language as MiniMax's language boost: a table code's English name, any
    // other text unchanged.
    static std::string language_boost(std::string_view language);

private:
    struct EventRead;  // a ServerEvent, idle, or a transport error
    boost::asio::awaitable<EventRead> next_event();
    boost::asio::awaitable<Status> send(std::string message);
    boost::asio::awaitable<Status> open_host(const std::string& host);
    boost::asio::awaitable<void> drop_connection();

    std::string api_key_;
    std::string group_id_;
    std::string language_;
    std::vector<std::string> hosts_;
    SessionLimits limits_;
    std::string current_host_;
    std::unique_ptr<net::WsConnection> connection_;
    TaskState state_ = TaskState::idle;
    bool closed_by_peer_ = false;
    std::string last_text_;
};

}  // namespace tavq_lib::tts
