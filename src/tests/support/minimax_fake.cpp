#include "minimax_fake.h"

#include <memory>

#include "adapters/tts/cartesia_session.h"
#include "adapters/tts/minimax_service.h"

namespace tavq_lib::testing {
namespace {

boost::asio::awaitable<void> send_all(WsPeer& peer, const std::vector<Frame>& frames) {
    for (const auto& frame : frames) {
        if (frame.is_binary)
            co_await peer.send_binary(frame.data);
        else
            co_await peer.send_text(frame.data);
    }
}

// Every co_await stands alone in its statement: GCC 12 mishandles awaited temporaries in
// conditions.
boost::asio::awaitable<void> play(WsPeer& peer, std::shared_ptr<const MiniMaxBehaviour> b) {
    if (b->stall) {
        co_await peer.stall();
        co_return;
    }
    bool upgraded = co_await peer.read_upgrade();
    if (!upgraded) co_return;
    if (b->reject_status != 0) {
        co_await peer.reject(b->reject_status);
        co_return;
    }
    bool accepted = co_await peer.accept();
    if (!accepted) co_return;
    if (!b->greeting) {
        co_await peer.wait_gone();
        co_return;
    }
    co_await peer.send_text(*b->greeting);
    if (b->close_after_greeting) {
        co_await peer.close();
        co_return;
    }
    auto task_start = co_await peer.receive();
    if (!task_start) co_return;
    co_await send_all(peer, b->after_start);
    if (b->silent_after_start) {
        co_await peer.wait_gone();
        co_return;
    }
    if (b->close_after_start) {
        co_await peer.close();
        co_return;
    }
    auto task_continue = co_await peer.receive();
    if (!task_continue) co_return;
    co_await send_all(peer, b->after_text);
    switch (b->end) {
        case MiniMaxBehaviour::End::wait:
            co_await peer.wait_gone();
            break;
        case MiniMaxBehaviour::End::close:
            co_await peer.close();
            break;
        case MiniMaxBehaviour::End::drop:
            peer.drop();
            break;
    }
}

}  // namespace

WsTestServer::Script minimax_script(MiniMaxBehaviour behaviour) {
    auto shared = std::make_shared<const MiniMaxBehaviour>(std::move(behaviour));
    return [shared](WsPeer& peer) { return play(peer, shared); };
}

std::string hex_of(std::span<const std::int16_t> samples) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(samples.size() * 4);
    for (auto s : samples) {
        auto u = static_cast<std::uint16_t>(s);
        for (unsigned byte : {static_cast<unsigned>(u & 0xFFu), static_cast<unsigned>(u >> 8)}) {
            out += kDigits[byte >> 4];
            out += kDigits[byte & 15];
        }
    }
    return out;
}

std::string audio_frame(std::span<const std::int16_t> samples, bool is_final) {
    return R"({"event":"task_continued","data":{"audio":")" + hex_of(samples) + R"("},"is_final":)" +
           (is_final ? "true" : "false") + "}";
}

std::vector<std::string> cloud_hosts() {
    std::vector<std::string> hosts;
    for (auto host : tts::minimax::kOfficialHosts) hosts.emplace_back(host);
    hosts.emplace_back(tts::CartesiaSession::kHost);
    return hosts;
}

}  // namespace tavq_lib::testing
