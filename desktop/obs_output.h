// The program's side of the OBS route: what the native library's OBS write and release
// callbacks reach. The OBS link server lives in a slot that is empty until the first
// write (the library's readiness probe included) and again after a release.
//
// The process-wide slot (`SERVER`) runs its server on the runtime given to `use_runtime`
// at start-up. Every function may be called from any thread; the slot's mutex serialises
// start, lookup and release, so a write never sees a half-started or half-released
// server.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include <tl/expected.hpp>

#include "adapters/audio/obs_ipc/obs_ipc_server.h"
#include "adapters/audio/obs_ipc/socket_path.h"

namespace desktop::obs_output {

using tavq_lib::obs_ipc::ObsIpcServer;
using tavq_lib::obs_ipc::ObsSink;
using tavq_lib::obs_ipc::ServerTimings;

// What a write of PCM came to, as the library's OBS write callback reports it.
enum class WriteOutcome {
    delivered,      // queued for the connected OBS source, or nothing to deliver
    not_delivered,  // no OBS source is connected, or the write failed
    unusable,       // the OBS link server cannot start
};

// A slot holding at most one OBS link server.
class ServerSlot {
public:
    // `executor` is where the server's connection task runs; `endpoint` its socket name.
    explicit ServerSlot(boost::asio::any_io_executor executor,
                        std::string endpoint = std::string(tavq_lib::obs_ipc::kEndpointName),
                        ServerTimings timings = {});

    // Starts the server when the slot is empty (a failure leaves it empty, so the next
    // call tries again) and returns a sink for `sample_rate` Hz when an OBS source is
    // connected, nothing when none is, or the start failure's text.
    tl::expected<std::optional<ObsSink>, std::string> connected_sink(std::uint32_t sample_rate);

    // Takes the server out of the slot and shuts it down; the next `connected_sink`
    // starts a new one.
    void release();

    // The write callback's work: `connected_sink`, then `write_pcm`. An empty `samples`
    // is the library's probe: delivered when a source is connected.
    WriteOutcome write_pcm(std::span<const std::int16_t> samples, std::uint32_t sample_rate);

    // For observers and tests: the running server's socket path and connected state.
    std::optional<std::string> socket_path();
    bool wait_connected(bool connected, std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    boost::asio::any_io_executor executor_;
    std::string endpoint_;
    ServerTimings timings_;
    std::unique_ptr<ObsIpcServer> server_;
};

// The process-wide slot. `use_runtime` must be called once, before the first write;
// until then `connected_sink` fails with "无法启动 OBS 本机连接：程序的异步运行时尚未启动".
void use_runtime(boost::asio::any_io_executor executor);
tl::expected<std::optional<ObsSink>, std::string> connected_sink(std::uint32_t sample_rate);
void release();
WriteOutcome write_pcm(std::span<const std::int16_t> samples, std::uint32_t sample_rate);

}  // namespace desktop::obs_output
