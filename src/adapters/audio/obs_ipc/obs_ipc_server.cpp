#include "adapters/audio/obs_ipc/obs_ipc_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <atomic>

#include "adapters/audio/obs_ipc/socket_path.h"

namespace tavq_lib::obs_ipc {

namespace asio = boost::asio;
using asio::local::stream_protocol;
using boost::system::error_code;

namespace {

// One accepted client. Strand only.
struct Connection {
    Connection(stream_protocol::socket peer, const AudioQueue::Strand& strand)
        : socket(std::move(peer)), deadline(strand) {}

    stream_protocol::socket socket;
    asio::steady_timer deadline;     // the write limit of the frame being written
    std::array<char, 1> byte{};      // where the one-byte read lands
    bool active = true;              // false once the connection task has left it
    bool ended = false;              // the client sent a byte, closed, or failed
    bool writing = false;
    std::uint64_t write_generation = 0;
};

bool peer_is_user(int fd, uid_t user) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return length == sizeof credentials && credentials.uid == user;
}

}  // namespace

struct ObsIpcServer::Task {
    Task(AudioQueue::Strand strand_, std::shared_ptr<AudioQueue> queue_,
         std::shared_ptr<ConnectedFlag> connected_, ServerTimings timings_)
        : strand(strand_), acceptor(strand_), retry_timer(strand_), queue(std::move(queue_)),
          connected(std::move(connected_)), timings(timings_) {}

    AudioQueue::Strand strand;
    stream_protocol::acceptor acceptor;
    asio::steady_timer retry_timer;
    std::shared_ptr<AudioQueue> queue;
    std::shared_ptr<ConnectedFlag> connected;
    ServerTimings timings;
    // Strand only.
    bool stopping = false;
    std::shared_ptr<Connection> current;
};

namespace {

using Task = ObsIpcServer::Task;

// Writes frames to the client until the connection ends: the client's one-byte read
// completes, a write fails or misses the write limit, or the queue closes.
asio::awaitable<void> serve(std::shared_ptr<Task> task, std::shared_ptr<Connection> conn) {
    auto on_read = [conn, queue = task->queue](const error_code&, std::size_t) {
        if (!conn->active) return;
        conn->ended = true;
        queue->interrupt();
    };
    conn->socket.async_read_some(asio::buffer(conn->byte), std::move(on_read));

    for (;;) {
        std::optional<Frame> frame = co_await task->queue->pop();
        if (conn->ended || task->queue->closed()) co_return;
        if (!frame) continue;  // a wake-up left over from an earlier connection

        const std::uint64_t generation = ++conn->write_generation;
        conn->writing = true;
        conn->deadline.expires_after(task->timings.write_limit);
        auto on_deadline = [conn, generation](const error_code& ec) {
            if (ec || !conn->writing || conn->write_generation != generation) return;
            error_code ignored;
            conn->socket.close(ignored);  // aborts the write
        };
        conn->deadline.async_wait(std::move(on_deadline));

        error_code ec;
        co_await asio::async_write(conn->socket, asio::buffer(*frame),
                                   asio::redirect_error(asio::use_awaitable, ec));
        conn->writing = false;
        conn->deadline.cancel();
        if (ec) co_return;
    }
}

asio::awaitable<void> run_socket(std::shared_ptr<Task> task) {
    const uid_t user = ::geteuid();
    for (;;) {
        if (task->stopping || task->queue->closed()) co_return;
        stream_protocol::socket peer(task->strand);
        error_code ec;
        co_await task->acceptor.async_accept(peer, asio::redirect_error(asio::use_awaitable, ec));
        if (task->stopping) co_return;
        if (ec) {
            task->retry_timer.expires_after(task->timings.accept_retry);
            co_await task->retry_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        // Asio accepts without SOCK_CLOEXEC: a child process started meanwhile (Apertium,
        // a player) must not keep the connection open.
        ::fcntl(peer.native_handle(), F_SETFD, FD_CLOEXEC);
        if (!peer_is_user(peer.native_handle(), user)) {
            peer.close(ec);  // another user's client: closed without a word
            continue;
        }

        auto conn = std::make_shared<Connection>(std::move(peer), task->strand);
        task->current = conn;
        task->connected->set();
        co_await serve(task, conn);

        conn->active = false;
        task->current.reset();
        auto clear_queue = [&task] { task->queue->clear(); };
        task->connected->clear(clear_queue);
        conn->deadline.cancel();
        conn->socket.close(ec);
    }
}

}  // namespace

ObsIpcResult<std::unique_ptr<ObsIpcServer>> ObsIpcServer::start_named(
    asio::any_io_executor executor, std::string_view name, ServerTimings timings) {
    auto bound = SocketFile::bind(name);
    if (!bound) {
        return obs_ipc_failure(ObsIpcErrorKind::not_started,
                               "无法启动 OBS 本机连接：" + bound.error().message);
    }
    AudioQueue::Strand strand = asio::make_strand(executor);
    auto queue = AudioQueue::create(strand);
    auto connected = std::make_shared<ConnectedFlag>();
    auto task = std::make_shared<Task>(strand, queue, connected, timings);

    error_code ec;
    task->acceptor.assign(stream_protocol(), bound->listener.get(), ec);
    if (ec) {
        return obs_ipc_failure(ObsIpcErrorKind::not_started,
                               "无法启动 OBS 本机连接：" + ec.message());
    }
    bound->listener.release();  // the acceptor owns it now

    asio::co_spawn(strand, run_socket(task), asio::detached);
    return std::unique_ptr<ObsIpcServer>(
        new ObsIpcServer(std::move(bound->file), std::move(queue), std::move(connected), std::move(task)));
}

ObsIpcResult<std::unique_ptr<ObsIpcServer>> ObsIpcServer::start(asio::any_io_executor executor) {
    return start_named(std::move(executor), kEndpointName);
}

ObsIpcServer::ObsIpcServer(SocketFile file, std::shared_ptr<AudioQueue> queue,
                           std::shared_ptr<ConnectedFlag> connected, std::shared_ptr<Task> task)
    : file_(std::move(file)), queue_(std::move(queue)), connected_(std::move(connected)),
      task_(std::move(task)) {}

ObsIpcServer::~ObsIpcServer() { shutdown(); }

void ObsIpcServer::shutdown() {
    if (!task_) return;
    connected_->clear();
    queue_->close();
    const AudioQueue::Strand strand = task_->strand;
    auto abort_task = [task = std::move(task_)] {
        task->stopping = true;
        error_code ignored;
        task->acceptor.close(ignored);
        task->retry_timer.cancel();
        if (task->current) task->current->socket.close(ignored);
        task->queue->interrupt();
    };
    task_.reset();
    asio::post(strand, std::move(abort_task));
    file_.close();
}

}  // namespace tavq_lib::obs_ipc
