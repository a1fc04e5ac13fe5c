// TtsSession over Cartesia's streaming WebSocket service. Requests carry a context id;
// audio comes back as base64 PCM chunks tagged with it, and a rate-limited request is
// retried up to three times (after 250, 600 and 1200 ms) under a fresh context.
//
// Thread and ownership as TtsSession.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "adapters/tts/session_limits.h"
#include "adapters/tts/tts_session.h"

namespace tavq_lib::net {
class WsConnection;
}

namespace tavq_lib::tts {

class CartesiaSession final : public TtsSession {
public:
    static constexpr std::string_view kHost = "api.cartesia.ai";
    static constexpr std::string_view kPath = "/tts/websocket";
    static constexpr std::string_view kApiVersion = "2025-04-16";
    static constexpr std::string_view kModel = "sonic-3.6";
    static constexpr std::string_view kDefaultVoice = "228fca29-3a0a-435c-8728-5cb483251068";
    static constexpr std::uint32_t kSampleRate = 24000;
    static constexpr std::array<std::chrono::milliseconds, 3> kRetryDelays = {
        std::chrono::milliseconds(250), std::chrono::milliseconds(600),
        std::chrono::milliseconds(1200)};

    CartesiaSession(std::string api_key, std::string voice, std::string language,
                    SessionLimits limits = {});
    ~CartesiaSession() override;

    std::string_view id() const override { return "cartesia"; }
    std::uint32_t sample_rate() const override { return kSampleRate; }
    boost::asio::awaitable<Status> connect() override;
    boost::asio::awaitable<Status> synthesize(TtsConfig request) override;
    boost::asio::awaitable<ChunkResult> next_chunk() override;
    boost::asio::awaitable<Status> finish() override;

    const std::string& voice() const { return voice_; }
    const std::string& context_id() const { return context_id_; }

    // "tavq-" + nanoseconds since the epoch (≥ 16 hex digits) + "-" + a process-wide
    // counter (≥ 8 hex digits).
    static std::string new_context_id();
    // The request frame, keys in the service's order.
    std::string request_frame(const TtsConfig& request) const;
    // After ASCII lower-casing: contains "concurrency", "rate limit" or "too many".
    static bool is_rate_limit_message(std::string_view message);

private:
    boost::asio::awaitable<Status> send_pending();
    void close_context();

    std::string api_key_;
    std::string voice_;
    std::string language_;
    SessionLimits limits_;
    std::unique_ptr<net::WsConnection> connection_;
    std::string context_id_;
    bool context_open_ = false;
    bool no_audio_yet_ = false;
    std::optional<TtsConfig> pending_;
    unsigned retries_ = 0;
};

}  // namespace tavq_lib::tts
