#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/AudioInputs.h"

namespace corvantine {

/// What the sound server says about one playback stream (sink input).
struct PulseSinkInputFacts {
    std::uint32_t index = 0;
    std::uint32_t sink = 0;                   ///< the sink it plays into
    std::optional<std::uint32_t> client;      ///< none for a module's stream (a loopback)
    std::string processId;                    ///< its "application.process.id", if it carries one
    std::string applicationName;              ///< its "application.name"
    bool operator==(const PulseSinkInputFacts&) const = default;
};

/// What the sound server says about one client connection.
struct PulseClientFacts {
    std::uint32_t index = 0;
    std::string name;            ///< the client's own name
    std::string processId;       ///< "application.process.id"
    std::string applicationName; ///< "application.name"
    std::string processBinary;   ///< "application.process.binary"
    bool operator==(const PulseClientFacts&) const = default;
};

/// What the sound server says about one sink, as far as recording its streams needs.
struct PulsePlaybackSinkFacts {
    std::uint32_t index = 0;
    std::uint32_t monitorSource = 0;  ///< the index of the sink's monitor source
    bool operator==(const PulsePlaybackSinkFacts&) const = default;
};

/// One reading of the server's playback streams, their clients and sinks.
struct PulsePlaybackFacts {
    std::vector<PulseSinkInputFacts> sinkInputs;
    std::vector<PulseClientFacts> clients;
    std::vector<PulsePlaybackSinkFacts> sinks;
    bool operator==(const PulsePlaybackFacts&) const = default;
};

/// One playback stream of an application, and where it can be recorded from.
struct PulseApplicationStream {
    std::uint32_t sinkInput = 0;
    std::uint32_t monitorSource = 0;
    bool operator==(const PulseApplicationStream&) const = default;
};

/// Reads a process id written in decimal ("1234"); none for anything else (signs,
/// spaces, zero, or a number too large for a process id).
std::optional<pid_t> parseProcessId(const std::string& text);

/// The applications that play sound: one entry per process that owns at least one
/// playback stream. A stream belongs to the process named by its client's
/// "application.process.id" (or, failing that, its own); streams without a client or
/// without a process id (module loopbacks) belong to nobody, and `ownProcess` is left
/// out. `name` is the client's "application.name", else the stream's, else the process
/// binary, else the client's name; processes with no name at all are left out. Sorted by
/// name for display (`collation::stableSortLocalized`), equal names keeping the server's
/// order. Pure; any thread.
std::vector<ListeningApp> pulseListeningApps(const PulsePlaybackFacts& facts, pid_t ownProcess);

/// The playback streams of process `process` (the same ownership as above), in the
/// server's order, with the monitor source of the sink each plays into. A stream whose
/// sink is not in `facts` is left out. Pure; any thread.
std::vector<PulseApplicationStream> pulseApplicationStreams(const PulsePlaybackFacts& facts, pid_t process);

/// Whether process `process` owns any playback stream, routed or not: a new stream may be
/// reported before the server has linked it to a sink (its sink index is then unknown),
/// and it still means the application plays. Pure; any thread.
bool pulseApplicationPlays(const PulsePlaybackFacts& facts, pid_t process);

}  // namespace corvantine
