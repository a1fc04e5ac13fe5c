// The local socket server that feeds framed PCM to the OBS translation source.
//
// One client is served at a time; others wait in the listen queue. A client must run as
// our effective user (checked with SO_PEERCRED) and must send nothing: any byte from it,
// like the end of its stream, ends the connection. A frame not completely written within
// the write limit drops the client. Whenever a client leaves, the queue is emptied, so the
// next client never hears stale speech.
//
// The connection task runs on the executor given to `start_named` (the program's
// asynchronous runtime), serialised on a strand of it. The server object itself may be
// used and destroyed from any thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "adapters/audio/obs_ipc/audio_queue.h"
#include "adapters/audio/obs_ipc/connected_flag.h"
#include "adapters/audio/obs_ipc/obs_ipc_error.h"
#include "adapters/audio/obs_ipc/obs_sink.h"
#include "adapters/audio/obs_ipc/socket_file.h"

namespace tavq_lib::obs_ipc {

struct ServerTimings {
    // A frame must be completely written within this time, else the client is dropped.
    std::chrono::milliseconds write_limit{2000};
    // Pause before accepting again after a failed accept.
    std::chrono::milliseconds accept_retry{100};
};

class ObsIpcServer {
public:
    // Binds the endpoint `name` and starts serving, or fails with
    // "无法启动 OBS 本机连接：{reason}".
    static ObsIpcResult<std::unique_ptr<ObsIpcServer>> start_named(
        boost::asio::any_io_executor executor, std::string_view name, ServerTimings timings = {});
    // `start_named` with the endpoint "tavq-audio".
    static ObsIpcResult<std::unique_ptr<ObsIpcServer>> start(boost::asio::any_io_executor executor);

    ~ObsIpcServer();
    ObsIpcServer(const ObsIpcServer&) = delete;
    ObsIpcServer& operator=(const ObsIpcServer&) = delete;

    bool is_connected() const { return connected_->is_set(); }
    // Blocks until a client is (or is no longer) being served, or the timeout passes.
    bool wait_connected(bool connected, std::chrono::milliseconds timeout) const {
        return connected_->wait_for(connected, timeout);
    }

    // A writer's handle for PCM at `sample_rate` Hz.
    ObsSink sink(std::uint32_t sample_rate) const { return ObsSink(queue_, connected_, sample_rate); }

    const std::filesystem::path& socket_path() const { return file_.socket_path(); }
    const AudioQueue& queue() const { return *queue_; }

    // Clears the connected flag, closes the queue, aborts the connection task, removes
    // the socket file and releases the lock. Idempotent; the destructor does the same.
    // One caller at a time (the program's server slot serialises it).
    void shutdown();

    struct Task;  // the connection task's state, shared with the task

private:
    ObsIpcServer(SocketFile file, std::shared_ptr<AudioQueue> queue,
                 std::shared_ptr<ConnectedFlag> connected, std::shared_ptr<Task> task);

    SocketFile file_;
    std::shared_ptr<AudioQueue> queue_;
    std::shared_ptr<ConnectedFlag> connected_;
    std::shared_ptr<Task> task_;
};

}  // namespace tavq_lib::obs_ipc
