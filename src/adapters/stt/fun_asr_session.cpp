#include "adapters/stt/fun_asr_session.h"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "adapters/net/ws_connection.h"
#include "adapters/stt/fun_asr_events.h"
#include "adapters/stt/task_id.h"
#include "util/text.h"

namespace tavq_lib::stt {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = RecognitionEventKind;

// While audio streams there is no deadline; a read waits this long before it looks again
// (pushes, finish and cancel wake it earlier).
constexpr std::chrono::milliseconds kIdleWait{1000};

RecognitionEvent failure(std::string text) { return RecognitionEvent{Kind::failed, std::move(text)}; }

}  // namespace

std::shared_ptr<FunAsrSession> FunAsrSession::create(boost::asio::any_io_executor executor, RecognitionSink sink,
                                                     FunAsrLimits limits) {
    return std::shared_ptr<FunAsrSession>(new FunAsrSession(std::move(executor), std::move(sink), limits));
}

FunAsrSession::FunAsrSession(boost::asio::any_io_executor executor, RecognitionSink sink, FunAsrLimits limits)
    : executor_(std::move(executor)), sink_(std::move(sink)), limits_(limits) {}

FunAsrSession::~FunAsrSession() = default;

void FunAsrSession::push_audio(std::span<const std::int16_t> samples) {
    if (samples.empty()) return;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_ || finish_requested_ || overflowed_) return;
        if (pending_.size() + samples.size() * 2 > limits_.max_pending_bytes) {
            overflowed_ = true;
        } else {
            for (std::int16_t s : samples) {
                auto u = static_cast<std::uint16_t>(s);
                pending_ += static_cast<char>(u & 0xFF);
                pending_ += static_cast<char>(u >> 8);
            }
            // A wake per frame is enough; smaller pushes collect until then.
            if (pending_.size() < kFrameBytes) return;
        }
    }
    wake();
}

void FunAsrSession::finish() {
    {
        std::lock_guard lock(mutex_);
        finish_requested_ = true;
    }
    wake();
}

void FunAsrSession::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    wake();
}

bool FunAsrSession::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void FunAsrSession::wake() {
    {
        std::lock_guard lock(mutex_);
        if (wake_posted_) return;
        wake_posted_ = true;
    }
    auto self = shared_from_this();
    boost::asio::post(executor_, [self] {
        {
            std::lock_guard lock(self->mutex_);
            self->wake_posted_ = false;
        }
        if (self->connection_) self->connection_->notify();
    });
}

void FunAsrSession::emit(RecognitionEvent event) {
    if (!cancelled() && sink_) sink_(std::move(event));
}

void FunAsrSession::end(RecognitionEvent final_event) { emit(std::move(final_event)); }

boost::asio::awaitable<void> FunAsrSession::run(FunAsrRequest request) {
    auto self = shared_from_this();  // alive until the run ends, whoever drops the session
    auto outcome = co_await converse(request);
    // The owner hears the end first; the polite close after it may take a round trip.
    if (outcome) emit(std::move(*outcome));
    if (connection_) {
        co_await connection_->close();
        connection_.reset();
    }
}

// Sends whole frames of the waiting audio (and the partial last one when `flush_all`).
// Returns the failure text when a send fails.
boost::asio::awaitable<std::optional<std::string>> FunAsrSession::send_audio(bool flush_all) {
    for (;;) {
        std::string frame;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) co_return std::nullopt;
            std::size_t take = pending_.size() >= kFrameBytes ? kFrameBytes : (flush_all ? pending_.size() : 0);
            if (take == 0) co_return std::nullopt;
            frame = pending_.substr(0, take);
            pending_.erase(0, take);
        }
        auto sent = co_await connection_->send_binary(std::move(frame));
        if (!sent) co_return std::string(kConnectionLostText);
        ++frames_sent_;
    }
}

// The conversation from the handshake to the final event; nothing when cancelled.
boost::asio::awaitable<std::optional<RecognitionEvent>> FunAsrSession::converse(const FunAsrRequest& request) {
    using Out = std::optional<RecognitionEvent>;
    if (cancelled()) co_return Out{};
    std::string authorization = "bearer " + request.api_key;
    if (net::header_value_problem(authorization) || util::trim(request.api_key).empty())
        co_return failure("百炼 API Key 含有无法使用的字符，请在设置中重新保存。");

    net::WsEndpoint endpoint;
    endpoint.host = request.host;
    endpoint.target = std::string(fun_asr::kPath);
    endpoint.headers = {{"Authorization", std::move(authorization)}};
    endpoint.max_message = limits_.max_message;
    auto opened = co_await net::WsConnection::open(std::move(endpoint), limits_.connect);
    if (!opened) {
        if (opened.error().http_status == 401 || opened.error().http_status == 403)
            co_return RecognitionEvent{Kind::unauthorized, kUnauthorizedText};
        if (opened.error().timed_out) co_return failure("连接云端识别服务超时，请检查网络后重试。");
        co_return failure("无法连接云端识别服务，请检查网络后重试。");
    }
    connection_ = std::move(*opened);
    if (cancelled()) co_return Out{};

    auto task_id = fun_asr::new_task_id();
    if (!task_id) co_return failure("无法生成云端识别任务编号。");
    auto run_task = fun_asr::run_task_message(*task_id, request.language_hint);
    auto started = co_await connection_->send_text(std::move(run_task));
    if (!started) co_return failure(kConnectionLostText);

    bool streaming = false;
    bool finish_sent = false;
    auto deadline = Clock::now() + limits_.task_start;
    for (;;) {
        if (cancelled()) co_return Out{};
        if (streaming && !finish_sent) {
            bool finishing = false;
            bool overflowed = false;
            {
                std::lock_guard lock(mutex_);
                finishing = finish_requested_;
                overflowed = overflowed_;
            }
            if (overflowed) co_return failure("云端识别跟不上录音，请重新陈述。");
            auto problem = co_await send_audio(finishing);
            if (problem) co_return failure(*problem);
            if (finishing) {
                auto finish_task = fun_asr::finish_task_message(*task_id);
                auto sent = co_await connection_->send_text(std::move(finish_task));
                if (!sent) co_return failure(kConnectionLostText);
                finish_sent = true;
                deadline = Clock::now() + limits_.finish;
            }
        }

        auto wait = kIdleWait;
        if (!streaming || finish_sent) {
            auto now = Clock::now();
            if (now >= deadline) co_return failure("云端识别服务没有及时回应，请重新陈述。");
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
        }
        auto read = co_await connection_->read(wait);
        if (read.kind == net::WsRead::Kind::idle) continue;
        if (read.kind != net::WsRead::Kind::message) co_return failure(kConnectionLostText);
        if (!read.message.text) continue;

        auto event = fun_asr::parse_server_event(read.message.data);
        if (std::holds_alternative<fun_asr::TaskStarted>(event)) {
            streaming = true;
        } else if (auto* result = std::get_if<fun_asr::Result>(&event)) {
            if (util::trim(result->text).empty()) continue;
            emit(RecognitionEvent{result->sentence_end ? Kind::sentence : Kind::partial, std::move(result->text)});
        } else if (std::holds_alternative<fun_asr::TaskFinished>(event)) {
            co_return RecognitionEvent{Kind::done, {}};
        } else if (auto* failed = std::get_if<fun_asr::TaskFailed>(&event)) {
            std::string detail = !util::trim(failed->message).empty() ? failed->message : failed->code;
            if (util::trim(detail).empty()) detail = "未知错误";
            co_return failure("云端识别失败：" + detail);
        }
    }
}

}  // namespace tavq_lib::stt
