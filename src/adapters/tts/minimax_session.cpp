#include "adapters/tts/minimax_session.h"

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "adapters/net/ws_connection.h"
#include "adapters/tts/minimax_service.h"
#include "domain/language.h"
#include "util/text.h"

namespace tavq_lib::tts {
namespace {

using json = nlohmann::json;  // std::map keys: ascending byte order at every level
using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPoll{20};

std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

Status failure(std::string text) { return Status(tl::unexpect, std::move(text)); }

bool valid_host_name(std::string_view host) {
    if (host.empty()) return false;
    for (char c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.'))
            return false;
    return true;
}

void debug_frame(const net::WsMessage& message) {
    if (std::getenv("TAVQ_DEBUG_TTS") == nullptr) return;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string shown = "Binary(" + std::to_string(message.data.size()) + " bytes: ";
    for (unsigned char c : message.data) {
        shown += kDigits[c >> 4];
        shown += kDigits[c & 15];
    }
    shown += ")";
    std::fprintf(stderr, "[tts] 非文本帧：%s\n", shown.c_str());
}

}  // namespace

struct MiniMaxSession::EventRead {
    enum class Kind { event, idle, error };
    Kind kind = Kind::idle;
    minimax::ServerEvent event = minimax::Ignored{};
    std::string error;
};

MiniMaxSession::MiniMaxSession(std::string api_key, std::string group_id,
                               const TtsBuildOptions& options, std::vector<std::string> hosts,
                               SessionLimits limits)
    : api_key_(std::move(api_key)),
      group_id_(std::move(group_id)),
      language_(options.language),
      hosts_(std::move(hosts)),
      limits_(limits) {
    if (hosts_.empty())
        for (auto host : minimax::kOfficialHosts) hosts_.emplace_back(host);
}

MiniMaxSession::~MiniMaxSession() = default;

std::string MiniMaxSession::language_boost(std::string_view language) {
    if (auto row = domain::by_code(language)) return std::string(row->english);
    return std::string(language);
}

std::string MiniMaxSession::task_start_message(std::string_view voice, float speed,
                                               std::string_view language_boost) {
    json message = {
        {"audio_setting", {{"bitrate", 128000}, {"channel", 1}, {"format", "pcm"},
                           {"sample_rate", kSampleRate}}},
        {"event", "task_start"},
        {"language_boost", std::string(language_boost)},
        {"model", std::string(kModel)},
        {"text_normalization_mode", "basic"},
        {"voice_setting", {{"pitch", 0}, {"speed", static_cast<double>(speed)},
                           {"text_normalization", true}, {"voice_id", std::string(voice)},
                           {"vol", 1.0}}},
    };
    return dump(message);
}

boost::asio::awaitable<Status> MiniMaxSession::open_host(const std::string& host) {
    net::WsEndpoint endpoint;
    endpoint.host = host;
    endpoint.target = std::string(minimax::call_spec(minimax::Call::streaming_synthesis).path);
    auto group = util::trim(group_id_);
    if (!group.empty()) endpoint.target += "?GroupId=" + std::string(group);
    if (!valid_host_name(host)) co_return failure("MiniMax 地址构造失败：主机名无效");
    if (auto problem = net::target_problem(endpoint.target))
        co_return failure("MiniMax 地址构造失败：" + *problem);
    std::string bearer = "Bearer " + api_key_;
    if (auto problem = net::header_value_problem(bearer))
        co_return failure("MiniMax 鉴权头非法：" + *problem);
    endpoint.headers = {{"Authorization", std::move(bearer)}, {"Content-Type", "application/json"}};

    auto opened = co_await net::WsConnection::open(std::move(endpoint), limits_.connect);
    if (!opened) {
        if (opened.error().timed_out) co_return failure("连接超时");
        co_return failure("握手失败：" + opened.error().detail);
    }
    connection_ = std::move(*opened);
    closed_by_peer_ = false;
    co_return Status{};
}

boost::asio::awaitable<void> MiniMaxSession::drop_connection() {
    if (connection_) {
        co_await connection_->close();
        connection_.reset();
    }
}

boost::asio::awaitable<Status> MiniMaxSession::connect() {
    std::string last_error = "没有可用的主机";
    for (const auto& host : hosts_) {
        current_host_ = host;
        auto opened = co_await open_host(host);
        if (!opened) {
            last_error = opened.error();
            continue;
        }
        const auto deadline = Clock::now() + limits_.greeting;
        std::optional<std::string> recorded;
        for (;;) {
            if (Clock::now() >= deadline) {
                recorded = "等待 connected_success 超时";
                break;
            }
            auto read = co_await next_event();
            if (read.kind == EventRead::Kind::error) {
                recorded = read.error;
                break;
            }
            if (read.kind == EventRead::Kind::event) {
                if (std::holds_alternative<minimax::Connected>(read.event)) {
                    state_ = TaskState::connected;
                    co_return Status{};
                }
                if (auto* failed = std::get_if<minimax::Failed>(&read.event)) {
                    recorded = std::to_string(failed->code) + ": " + failed->message;
                    break;
                }
            }
            if (closed_by_peer_) {
                recorded = "MiniMax 连接已关闭";
                break;
            }
        }
        last_error = *recorded;
        co_await drop_connection();
    }
    co_return failure("MiniMax 连接失败：" + last_error);
}

boost::asio::awaitable<Status> MiniMaxSession::synthesize(TtsConfig request) {
    last_text_ = request.text;
    auto voice = util::trim(request.voice);
    std::string chosen = voice.empty() ? std::string(kDefaultVoice) : std::string(voice);
    if (state_ == TaskState::connected) {
        auto sent = co_await send(task_start_message(chosen, request.speed, language_boost(language_)));
        if (!sent) co_return sent;
        const auto deadline = Clock::now() + limits_.task_start;
        for (;;) {
            if (Clock::now() >= deadline) co_return failure("等待 task_started 超时");
            if (closed_by_peer_) co_return failure("MiniMax 连接已关闭");
            auto read = co_await next_event();
            if (read.kind == EventRead::Kind::error) co_return failure(read.error);
            if (read.kind != EventRead::Kind::event) continue;
            if (std::holds_alternative<minimax::TaskStarted>(read.event)) break;
            if (auto* failed = std::get_if<minimax::Failed>(&read.event))
                co_return failure("MiniMax 任务启动失败（" + std::to_string(failed->code) + "）：" +
                                  failed->message);
        }
        state_ = TaskState::task_started;
    }
    json message = {{"event", "task_continue"}, {"text", request.text}};
    auto sent = co_await send(dump(message));
    if (!sent) co_return sent;
    state_ = TaskState::streaming;
    co_return Status{};
}

boost::asio::awaitable<ChunkResult> MiniMaxSession::next_chunk() {
    for (;;) {
        auto read = co_await next_event();
        if (read.kind == EventRead::Kind::error) co_return ChunkResult(tl::unexpect, read.error);
        if (read.kind == EventRead::Kind::idle) {
            if (closed_by_peer_) co_return ChunkResult(tl::unexpect, "MiniMax 连接已关闭");
            co_return ChunkResult(std::nullopt);
        }
        if (auto* audio = std::get_if<minimax::Audio>(&read.event)) {
            auto samples = minimax::decode_hex_samples(audio->hex);
            if (!samples) co_return ChunkResult(tl::unexpect, samples.error());
            co_return ChunkResult(AudioChunk{std::move(*samples), kSampleRate, audio->is_final});
        }
        if (std::holds_alternative<minimax::TaskFinished>(read.event)) {
            state_ = TaskState::finished;
            co_return ChunkResult(AudioChunk{{}, kSampleRate, true});
        }
        if (auto* failed = std::get_if<minimax::Failed>(&read.event))
            co_return ChunkResult(tl::unexpect, "MiniMax 任务失败（" + std::to_string(failed->code) +
                                                    "）：" + failed->message);
    }
}

boost::asio::awaitable<Status> MiniMaxSession::finish() {
    if (connection_ && state_ != TaskState::finished) {
        json message = {{"event", "task_finish"}};
        co_await send(dump(message));
    }
    state_ = TaskState::finished;
    co_await drop_connection();
    co_return Status{};
}

boost::asio::awaitable<Status> MiniMaxSession::send(std::string message) {
    if (!connection_) co_return failure("MiniMax 会话尚未连接");
    auto sent = co_await connection_->send_text(std::move(message));
    if (!sent) co_return failure("MiniMax 传输失败：" + sent.error());
    co_return Status{};
}

boost::asio::awaitable<MiniMaxSession::EventRead> MiniMaxSession::next_event() {
    if (!connection_) co_return EventRead{EventRead::Kind::error, minimax::Ignored{}, "MiniMax 会话尚未连接"};
    auto read = co_await connection_->read(kPoll);
    switch (read.kind) {
        case net::WsRead::Kind::idle:
            co_return EventRead{};
        case net::WsRead::Kind::closed:
            closed_by_peer_ = true;
            co_return EventRead{};
        case net::WsRead::Kind::error:
            co_return EventRead{EventRead::Kind::error, minimax::Ignored{},
                                "MiniMax 传输失败：" + read.error};
        case net::WsRead::Kind::message:
            break;
    }
    if (!read.message.text) {
        debug_frame(read.message);
        co_return EventRead{EventRead::Kind::event, minimax::Ignored{}, {}};
    }
    co_return EventRead{EventRead::Kind::event, minimax::parse_server_event(read.message.data), {}};
}

}  // namespace tavq_lib::tts
