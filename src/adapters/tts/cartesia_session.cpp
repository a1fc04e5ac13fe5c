#include "adapters/tts/cartesia_session.h"

#include <atomic>
#include <cstdio>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "adapters/net/ws_connection.h"
#include "util/json_error.h"
#include "util/text.h"

namespace tavq_lib::tts {
namespace {

using ordered_json = nlohmann::ordered_json;
constexpr std::chrono::milliseconds kPoll{5};

Status failure(std::string text) { return Status(tl::unexpect, std::move(text)); }

std::string hex_at_least(unsigned long long value, int digits) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*llx", digits, value);
    return buffer;
}

// Standard base64 with padding; white space is not allowed.
tl::expected<std::string, std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return tl::unexpected(std::string("长度不是 4 的倍数"));
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/' || c == '='))
            return tl::unexpected(std::string("非法 base64 字符"));
    auto first_pad = text.find('=');
    if (first_pad != std::string_view::npos &&
        (first_pad < text.size() - 2 || text.find_first_not_of('=', first_pad) != std::string_view::npos))
        return tl::unexpected(std::string("填充位置错误"));
    std::string out(text.size() / 4 * 3, '\0');
    int n = text.empty() ? 0
                         : EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                           reinterpret_cast<const unsigned char*>(text.data()),
                                           static_cast<int>(text.size()));
    if (n < 0) return tl::unexpected(std::string("无法解码"));
    std::size_t padding = text.size() - (first_pad == std::string_view::npos ? text.size() : first_pad);
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

}  // namespace

CartesiaSession::CartesiaSession(std::string api_key, std::string voice, std::string language,
                                 SessionLimits limits)
    : api_key_(std::move(api_key)), language_(std::move(language)), limits_(limits) {
    auto trimmed = util::trim(voice);
    voice_ = trimmed.empty() ? std::string(kDefaultVoice) : std::string(trimmed);
}

CartesiaSession::~CartesiaSession() = default;

std::string CartesiaSession::new_context_id() {
    static std::atomic<unsigned long long> counter{0};
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    return "tavq-" + hex_at_least(static_cast<unsigned long long>(nanos), 16) + "-" +
           hex_at_least(++counter, 8);
}

bool CartesiaSession::is_rate_limit_message(std::string_view message) {
    auto lower = util::ascii_lower(message);
    return lower.find("concurrency") != std::string::npos ||
           lower.find("rate limit") != std::string::npos ||
           lower.find("too many") != std::string::npos;
}

std::string CartesiaSession::request_frame(const TtsConfig& request) const {
    ordered_json frame;
    frame["model_id"] = kModel;
    frame["transcript"] = request.text;
    frame["voice"] = ordered_json{{"mode", "id"}, {"id", voice_}};
    frame["context_id"] = context_id_;
    frame["output_format"] =
        ordered_json{{"container", "raw"}, {"encoding", "pcm_s16le"}, {"sample_rate", kSampleRate}};
    frame["language"] = request.language;
    frame["generation_config"] = ordered_json{{"speed", static_cast<double>(request.speed)}};
    frame["continue"] = request.continues;
    return frame.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

boost::asio::awaitable<Status> CartesiaSession::connect() {
    net::WsEndpoint endpoint;
    endpoint.host = std::string(kHost);
    // The key and version go into the query as they are; the service takes no header.
    endpoint.target = std::string(kPath) + "?api_key=" + api_key_ +
                      "&cartesia_version=" + std::string(kApiVersion);
    if (net::target_problem(endpoint.target))
        co_return failure("WebSocket 握手失败：API Key 含有不能放入地址的字符");
    auto opened = co_await net::WsConnection::open(std::move(endpoint), limits_.connect);
    if (!opened) {
        if (opened.error().timed_out) co_return failure("连接超时");
        co_return failure("WebSocket 握手失败：" + opened.error().detail);
    }
    connection_ = std::move(*opened);
    co_return Status{};
}

void CartesiaSession::close_context() {
    pending_.reset();
    context_open_ = false;
}

boost::asio::awaitable<Status> CartesiaSession::synthesize(TtsConfig request) {
    if (!context_open_) {
        context_id_ = new_context_id();
        no_audio_yet_ = true;
        retries_ = 0;
    }
    context_open_ = request.continues;
    pending_ = std::move(request);
    co_return co_await send_pending();
}

boost::asio::awaitable<Status> CartesiaSession::send_pending() {
    if (!connection_) co_return failure("会话尚未连接");
    if (!pending_) co_return failure("没有待发送的合成请求");
    auto sent = co_await connection_->send_text(request_frame(*pending_));
    if (!sent) co_return failure("WebSocket 传输失败：" + sent.error());
    co_return Status{};
}

boost::asio::awaitable<ChunkResult> CartesiaSession::next_chunk() {
    if (!connection_) co_return ChunkResult(tl::unexpect, "会话尚未连接");
    auto read = co_await connection_->read(kPoll);
    switch (read.kind) {
        case net::WsRead::Kind::idle:
            co_return ChunkResult(std::nullopt);
        case net::WsRead::Kind::closed:
            co_return ChunkResult(tl::unexpect, "Cartesia 连接已关闭");
        case net::WsRead::Kind::error:
            co_return ChunkResult(tl::unexpect, "Cartesia 传输失败：" + read.error);
        case net::WsRead::Kind::message:
            break;
    }
    auto message = ordered_json::parse(read.message.data, nullptr, false);
    if (message.is_discarded()) {
        // Parse again with exceptions only to get the reader's explanation.
        std::string detail = "无效的 JSON";
        try {
            auto ignored = ordered_json::parse(read.message.data);
            (void)ignored;
        } catch (const ordered_json::exception& e) {
            detail = util::json_error_summary(read.message.data, e);
        }
        co_return ChunkResult(tl::unexpect, "Cartesia 响应不是合法 JSON：" + detail);
    }
    if (!message.is_object()) co_return ChunkResult(std::nullopt);
    if (auto ctx = message.find("context_id");
        ctx != message.end() && ctx->is_string() && ctx->get_ref<const std::string&>() != context_id_)
        co_return ChunkResult(std::nullopt);
    auto type_it = message.find("type");
    std::string type = type_it != message.end() && type_it->is_string() ? type_it->get<std::string>() : "";

    if (type == "chunk") {
        auto data = message.find("data");
        if (data == message.end() || !data->is_string())
            co_return ChunkResult(tl::unexpect, "Cartesia 音频块缺少 data");
        auto bytes = decode_base64(data->get_ref<const std::string&>());
        if (!bytes) co_return ChunkResult(tl::unexpect, "Cartesia 音频解码失败：" + bytes.error());
        no_audio_yet_ = false;
        AudioChunk chunk{std::vector<std::int16_t>(bytes->size() / 2), kSampleRate, false};
        for (std::size_t k = 0; k < chunk.samples.size(); ++k)
            chunk.samples[k] = static_cast<std::int16_t>(
                static_cast<std::uint16_t>(static_cast<unsigned char>((*bytes)[2 * k])) |
                (static_cast<std::uint16_t>(static_cast<unsigned char>((*bytes)[2 * k + 1])) << 8));
        co_return ChunkResult(std::move(chunk));
    }
    if (type == "done") {
        close_context();
        co_return ChunkResult(AudioChunk{{}, kSampleRate, true});
    }
    if (type == "error") {
        std::string text = "未知错误";
        for (const char* key : {"message", "error", "title"}) {
            auto it = message.find(key);
            if (it != message.end() && it->is_string()) {
                text = util::shown_service_text(it->get_ref<const std::string&>());
                break;
            }
        }
        std::uint64_t status = 0;
        if (auto it = message.find("status_code"); it != message.end() && it->is_number_unsigned())
            status = it->get<std::uint64_t>();
        if (no_audio_yet_ && (status == 429 || is_rate_limit_message(text)) &&
            retries_ < kRetryDelays.size() && pending_) {
            boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
            pause.expires_after(kRetryDelays[retries_]);
            ++retries_;
            boost::system::error_code ignored;
            co_await pause.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
            context_id_ = new_context_id();
            auto resent = co_await send_pending();
            if (!resent) co_return ChunkResult(tl::unexpect, resent.error());
            co_return ChunkResult(std::nullopt);
        }
        close_context();
        co_return ChunkResult(tl::unexpect,
                              "Cartesia 合成失败（" + std::to_string(status) + "）：" + text);
    }
    co_return ChunkResult(std::nullopt);
}

boost::asio::awaitable<Status> CartesiaSession::finish() {
    close_context();
    if (connection_) {
        co_await connection_->close();
        connection_.reset();
    }
    co_return Status{};
}

}  // namespace tavq_lib::tts
