// The OBS side of the audio link: connects to the program's socket, reads frames and
// hands them on; retries while the program is absent and across its restarts. It never
// writes to the socket (the program ends a connection on any byte from us).
//
// Runs one thread of its own from construction to destruction; the callbacks run on
// that thread. A stream that is not well-formed drops the connection and the link
// waits one retry interval before connecting again. A server of another user (checked
// with SO_PEERCRED) is not connected to. When the system cannot give the link its thread
// (or its stop signal) it never connects; no exception leaves the constructor or the
// thread, so none reaches OBS.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "link/frame_reader.h"

namespace tavq_obs {

struct LinkEvents {
    std::function<void(PcmFrame&&)> frame;       // every frame, in order
    std::function<void(bool connected)> status;  // after each connect and disconnect
};

class LinkClient {
public:
    // `socket_path` is asked before every connection attempt (nothing: no folder yet).
    LinkClient(std::function<std::optional<std::string>()> socket_path, LinkEvents events,
               std::chrono::milliseconds retry = std::chrono::seconds(1));
    // Stops the thread and waits for it; no callback runs after this returns.
    ~LinkClient();
    LinkClient(const LinkClient&) = delete;
    LinkClient& operator=(const LinkClient&) = delete;

    bool connected() const { return connected_.load(); }

private:
    void run();
    void loop();
    int connect_once();  // a connected socket whose peer runs as our user, or -1
    void serve(int fd);
    bool wait_for_stop(int timeout_ms);  // true when asked to stop

    std::function<std::optional<std::string>()> socket_path_;
    LinkEvents events_;
    std::chrono::milliseconds retry_;
    int stop_fd_;  // an eventfd, readable once stopping; -1 when there is none (no thread)
    std::atomic<bool> connected_{false};
    std::thread thread_;
};

}  // namespace tavq_obs
