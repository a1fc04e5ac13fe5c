#pragma once

// Helpers for the tests and benchmarks that use a real PulseAudio server: starting a
// private server with scripts/services/pulseaudio.sh, running pactl, recording a source,
// iterating the GLib loop with a bound, and looking at recorded audio.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/pulse/PulseConnection.h"

namespace corvantine::testing {

using Environment = std::map<std::string, std::string>;

/// Runs `argv` (never through a shell) with the process environment plus `extra`; waits
/// at most `limit` (then kills it). Returns the exit status (-1 when it could not run or
/// was killed) and puts its standard output into `output` when given.
int runProgram(const std::vector<std::string>& argv, const Environment& extra, std::string* output = nullptr,
               std::chrono::seconds limit = std::chrono::seconds(30));

/// Reads `export NAME=value` lines.
Environment parseExports(const std::string& text);

/// A PulseAudio server of the test's own, started by scripts/services/pulseaudio.sh in a
/// fresh folder: tests that load and unload modules, or stop the server, use one so
/// that other tests sharing the run's server are not disturbed.
class PrivatePulseServer {
public:
    PrivatePulseServer();
    ~PrivatePulseServer();

    /// Started and answering.
    bool running() const { return running_; }
    /// The variables the script exported (PULSE_SERVER, CORVANTINE_TEST_VMIC_SINK, …).
    const Environment& environment() const { return environment_; }
    std::string server() const;

    /// Stops the server (the folder stays); `start` brings it back at the same socket.
    bool stop();
    bool start();
    /// Kills the server at once (SIGKILL), as a crash would, and waits (bounded) until it
    /// has died; the socket file stays behind. `start` brings a new one up at the same
    /// socket. False when there was no server to kill or it did not die.
    bool kill();

    /// Freezes the server (SIGSTOP), as a server that answers late; `resume` (SIGCONT)
    /// lets it go on. False when there is no server to signal.
    bool pause();
    bool resume();

    /// Runs pactl against this server; returns its exit status.
    int pactl(const std::vector<std::string>& arguments, std::string* output = nullptr) const;

private:
    bool signal(int number);

    std::filesystem::path directory_;
    Environment environment_;
    bool running_ = false;
};

/// Whether a test server's variables (`PrivatePulseServer::environment`) say PipeWire.
inline bool isPipeWire(const Environment& environment) {
    const auto kind = environment.find("CORVANTINE_TEST_SOUND_SERVER");
    return kind != environment.end() && kind->second == "pipewire";
}

/// The level a mono signal played into a stereo sink comes back at in a mono recording
/// of its monitor: PulseAudio averages the two channels; PipeWire adds them at -3 dB
/// each, which keeps the power and raises a mono signal by √2.
inline double monoDownmixGain(const Environment& environment) { return isPipeWire(environment) ? 1.4142135623730951 : 1.0; }

/// The run's shared server (from PULSE_SERVER), or none with a message saying how to
/// start it.
std::optional<std::string> sharedPulseServer(std::string* problem);

/// Runs pactl against `server`.
int pactl(const std::string& server, const std::vector<std::string>& arguments, std::string* output = nullptr);

/// Records one source as 32-bit float at `rate`, noting when each piece arrived, and
/// keeps the first channel of `channels`. Mono is what the server mixes down (PipeWire
/// sums a stereo source at −3 dB each, so a mono sound played into a stereo sink comes
/// back √2 louder); recording a stereo source's two channels and keeping the left one
/// hears what a stereo recording program hears. Starts recording on construction;
/// `ready` tells when the stream is running.
class PulseRecorder {
public:
    PulseRecorder(std::shared_ptr<PulseConnection> connection, const std::string& source, int rate = 48000,
                  int channels = 1);
    ~PulseRecorder();

    /// Waits (bounded) until the record stream runs; false when it failed.
    bool waitReady(std::chrono::milliseconds limit = std::chrono::seconds(5));
    /// Waits (bounded) until `frames` more frames than now have arrived.
    bool waitForMoreFrames(std::size_t frames, std::chrono::milliseconds limit = std::chrono::seconds(5));

    /// Forgets what was recorded so far.
    void clear();
    /// What was recorded so far.
    std::vector<float> samples() const;
    /// When the first sample whose magnitude exceeds `threshold` arrived (the arrival of
    /// the piece holding it), if any.
    std::optional<std::chrono::steady_clock::time_point> firstLoudArrival(float threshold) const;
    int rate() const { return rate_; }

private:
    struct State;
    std::shared_ptr<PulseConnection> connection_;
    int rate_;
    std::unique_ptr<State> state_;
};

/// Iterates the GLib default main context until `done` holds or `limit` passes.
bool runGLibUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

/// Largest magnitude.
float peak(const std::vector<float>& samples);
/// Power of `frequency` (Hz) in `samples` at `rate` (Goertzel).
double tonePower(const std::vector<float>& samples, int rate, double frequency);
/// Seconds from the first to the last sample above `threshold` (0 when none).
double loudSpan(const std::vector<float>& samples, int rate, float threshold);

/// Writes 16-bit PCM WAV of mono `samples` (−1…1) at `rate`.
bool writeWav(const std::filesystem::path& path, const std::vector<float>& samples, int rate);

/// Tone bursts like speech: `seconds` long, 440 Hz at `amplitude`, 0.3 s on, 0.1 s off,
/// starting and ending loud.
std::vector<float> toneBursts(double seconds, int rate, float amplitude);

}  // namespace corvantine::testing
