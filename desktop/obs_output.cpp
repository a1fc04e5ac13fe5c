/*
 * Keeps at most one OBS link server per slot, started on first use and shut down on release. A
 * slot's mutex guards the server pointer, while audio is written after the lock is dropped. The
 * free functions forward to one process-wide slot, which exists once `use_runtime` has been
 * called; before that they report an error or do nothing.
 */
#include "obs_output.h"

#include <utility>

namespace desktop::obs_output {

ServerSlot::ServerSlot(boost::asio::any_io_executor executor, std::string endpoint,
                       ServerTimings timings)
    : executor_(std::move(executor)), endpoint_(std::move(endpoint)), timings_(timings) {}

// Has three outcomes: an error when the server cannot start, an empty optional when it runs
// without a client, and a sink when one is connected. A failed start leaves the slot empty, so the
// next call tries again.
tl::expected<std::optional<ObsSink>, std::string> ServerSlot::connected_sink(std::uint32_t sample_rate) {
    std::lock_guard lock(mutex_);
    if (!server_) {
        auto started = ObsIpcServer::start_named(executor_, endpoint_, timings_);
        if (!started) return tl::unexpected(started.error().message);
        server_ = std::move(*started);
    }
    if (!server_->is_connected()) return std::optional<ObsSink>();
    return std::optional<ObsSink>(server_->sink(sample_rate));
}

void ServerSlot::release() {
    // Declared outside the locked block so the server is destroyed after the mutex is free. The
    // shutdown itself runs under the lock, so a concurrent `connected_sink` cannot start a new
    // server until it has finished.
    std::unique_ptr<ObsIpcServer> server;
    {
        std::lock_guard lock(mutex_);
        server = std::move(server_);
        if (server) server->shutdown();
    }
}

WriteOutcome ServerSlot::write_pcm(std::span<const std::int16_t> samples, std::uint32_t sample_rate) {
    auto sink = connected_sink(sample_rate);
    if (!sink) return WriteOutcome::unusable;
    if (!*sink) return WriteOutcome::not_delivered;
    // Tested after the connection, so an empty span serves as a probe for a client.
    if (samples.empty()) return WriteOutcome::delivered;
    return (*sink)->write_pcm(samples) ? WriteOutcome::delivered : WriteOutcome::not_delivered;
}

std::optional<std::string> ServerSlot::socket_path() {
    std::lock_guard lock(mutex_);
    if (!server_) return std::nullopt;
    return server_->socket_path().string();
}

// Returns false at once when no server has been started, even if `connected` is false.
bool ServerSlot::wait_connected(bool connected, std::chrono::milliseconds timeout) {
    ObsIpcServer* server = nullptr;
    {
        std::lock_guard lock(mutex_);
        server = server_.get();
    }
    // Waiting outside the slot's lock keeps writers going; the caller must not release
    // the slot meanwhile.
    return server != nullptr && server->wait_connected(connected, timeout);
}

namespace {

struct ProcessSlot {
    std::mutex mutex;
    std::unique_ptr<ServerSlot> slot;
};

// Never destroyed: at process end the runtime it posts to may already be gone.
ProcessSlot& process_slot() {
    static ProcessSlot* SERVER = new ProcessSlot;
    return *SERVER;
}

// The pointer stays valid after the lock is dropped, because the slot is set once and never
// replaced.
ServerSlot* installed_slot() {
    ProcessSlot& p = process_slot();
    std::lock_guard lock(p.mutex);
    return p.slot.get();
}

}  // namespace

void use_runtime(boost::asio::any_io_executor executor) {
    ProcessSlot& p = process_slot();
    std::lock_guard lock(p.mutex);
    // The first executor wins; later calls change nothing, which keeps pointers already handed out
    // valid.
    if (!p.slot) p.slot = std::make_unique<ServerSlot>(std::move(executor));
}

tl::expected<std::optional<ObsSink>, std::string> connected_sink(std::uint32_t sample_rate) {
    ServerSlot* slot = installed_slot();
    if (!slot) return tl::unexpected(std::string("无法启动 OBS 本机连接：程序的异步运行时尚未启动"));
    return slot->connected_sink(sample_rate);
}

void release() {
    // Stops the server but keeps the slot, so a later write starts a new one.
    if (ServerSlot* slot = installed_slot()) slot->release();
}

WriteOutcome write_pcm(std::span<const std::int16_t> samples, std::uint32_t sample_rate) {
    ServerSlot* slot = installed_slot();
    if (!slot) return WriteOutcome::unusable;
    return slot->write_pcm(samples, sample_rate);
}

}  // namespace desktop::obs_output
