// Failures of the OBS audio link, each with the one Chinese text the user sees.
#pragma once

#include <string>

#include <tl/expected.hpp>

namespace tavq_lib::obs_ipc {

enum class ObsIpcErrorKind {
    invalid_input,   // the endpoint name is not usable
    no_temp_dir,     // no private per-user temporary folder
    lock_held,       // another instance holds the endpoint's lock
    path_taken,      // something other than a socket sits at the socket path
    system,          // a system call failed; the message carries its text
    not_started,     // the server could not start (wraps one of the above)
    disconnected,    // no OBS source is connected
};

struct ObsIpcError {
    ObsIpcErrorKind kind;
    std::string message;  // shown to the user unchanged
};

template <class T>
using ObsIpcResult = tl::expected<T, ObsIpcError>;

inline tl::unexpected<ObsIpcError> obs_ipc_failure(ObsIpcErrorKind kind, std::string message) {
    return tl::unexpected(ObsIpcError{kind, std::move(message)});
}

}  // namespace tavq_lib::obs_ipc
