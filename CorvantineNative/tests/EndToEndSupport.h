#pragma once

// Helpers for the end-to-end tests and their benchmark: spoken English from flite, the
// test microphone fed at real-time pace from a thread, a bridge object on the real GLib
// loop with the real Linux platform and a settings folder of its own, and programs that
// play sound beside the test.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/DesktopStudio.h"
#include "runtime/MainLoop.h"

namespace corvantine::testing {

using SteadyTime = std::chrono::steady_clock::time_point;

/// The sample rate of the test microphone and of the speech made here.
inline constexpr int speechRate = 16000;

/// `sentence` spoken by flite's slt voice, as 16 kHz mono signed 16-bit samples; empty
/// with a reason in `problem` when flite or sox fails. The text goes to flite as one
/// argument, never through a shell.
std::vector<std::int16_t> speakEnglish(const std::string& sentence, std::string* problem);

/// `sentence` (Chinese characters) spoken by espeak-ng's Mandarin voice "cmn", as 16 kHz
/// mono signed 16-bit samples; empty with a reason in `problem` on failure. No shell, and
/// no sound server: espeak-ng would otherwise open a playback stream on it.
std::vector<std::int16_t> speakMandarin(const std::string& sentence, std::string* problem);

/// Writes `samples` (16 kHz mono) as 16-bit WAV, with `leadSeconds` of silence before and
/// `tailSeconds` after.
bool writeSpeechWav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples, double leadSeconds,
                    double tailSeconds);

/// A new private folder (0700) under the temporary folder; removed with its contents
/// when destroyed.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

/// Feeds the test microphone's FIFO from a thread of its own, like a sound card: a 10 ms
/// chunk every 10 ms, the queued speech first and silence whenever nothing is queued, so
/// that the recording always runs on and the capture's silence timer can end an
/// utterance. Like a sound card it never waits for its reader: while the pipe holds 20 ms
/// or more the period's silence is dropped (queued speech waits), so a
/// reader that starts late (pipewire-pulse reads only while the source is recorded) gets
/// little old sound. Main-thread methods are safe from any thread.
class MicrophoneFeeder {
public:
    /// Samples at or below this magnitude count as silence when the end of speech is
    /// looked for (about −40 dBFS).
    static constexpr int quietLevel = 328;

    /// Opens the FIFO for writing and starts the thread; `running` tells whether that
    /// worked (the sound server must be reading the FIFO).
    explicit MicrophoneFeeder(const std::string& fifo);
    /// Stops the thread and closes the FIFO (the source then makes silence of its own).
    ~MicrophoneFeeder();
    MicrophoneFeeder(const MicrophoneFeeder&) = delete;
    MicrophoneFeeder& operator=(const MicrophoneFeeder&) = delete;

    bool running() const { return fd_ >= 0; }
    /// Queues `speech` after whatever is still queued. Forgets the end time of earlier
    /// speech.
    void say(const std::vector<std::int16_t>& speech);
    /// When the chunk holding the last sample above `quietLevel` of the last `say` went
    /// into the FIFO; none until then.
    std::optional<SteadyTime> speechEnded() const;
    /// The sound that was still unread in the FIFO, in front of that chunk, when it went
    /// in: how long after `speechEnded` the source could read it at the earliest. A sound
    /// card's reader has no such backlog; benchmarks show it beside their figures.
    std::optional<std::chrono::microseconds> backlogAtSpeechEnd() const;
    /// Everything queued has been written.
    bool drained() const;
    /// A write into the FIFO failed: the source is gone (a full pipe is no failure).
    bool failed() const { return failed_.load(); }
    /// Samples of silence dropped so far because the reader lagged or did not read.
    std::size_t dropped() const { return dropped_.load(); }
    /// Processor time the feeding thread has used so far, in seconds: benchmarks take it
    /// out of the process's own.
    double cpuSeconds();

private:
    void run();

    int fd_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::int16_t> queued_;
    /// Samples of the queue up to and including the last loud one of the last `say`.
    std::size_t untilSpeechEnd_ = 0;
    std::optional<SteadyTime> speechEnded_;
    std::optional<std::chrono::microseconds> backlogAtSpeechEnd_;
    bool stopping_ = false;
    std::atomic<bool> failed_{false};
    std::atomic<std::size_t> dropped_{0};
    std::thread thread_;
};

/// A program started beside the test with an argv array (never a shell), inheriting the
/// environment (so PULSE_SERVER) but for the NAME=value entries of `environmentChanges`,
/// which replace NAME; killed and reaped when destroyed.
class ChildProgram {
public:
    explicit ChildProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environmentChanges = {});
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    pid_t pid() const { return pid_; }
    std::string id() const { return std::to_string(pid_); }
    /// Reaps the program if it has ended; true once it has.
    bool ended();
    /// Waits at most `limit` for the program to end; its wait status, or none when it
    /// still runs (or never started).
    std::optional<int> wait(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

/// A bridge object on the real GLib loop with `makeLinuxPlatform`, as the desktop program
/// makes it, attached to a stand-in window so that translations are served. Its settings
/// live in a folder of its own: XDG_CONFIG_HOME points there while it exists (and
/// XDG_RUNTIME_DIR too when the environment has none). Main thread only; one at a time.
class LiveStudio {
public:
    LiveStudio();
    ~LiveStudio();
    LiveStudio(const LiveStudio&) = delete;
    LiveStudio& operator=(const LiveStudio&) = delete;

    /// Runs one command as the console sends it and parses the reply (null when there
    /// was none).
    nlohmann::json command(const nlohmann::json& command);
    /// The reply to "snapshot".
    nlohmann::json snapshot() { return command({{"action", "snapshot"}}); }

    /// Iterates the GLib default main context until `done` holds or `limit` has passed,
    /// looking again at least every `tick` even when nothing wakes the loop (the sound
    /// server's lists change without telling anyone). No tick when it is zero.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                  std::chrono::milliseconds tick = std::chrono::milliseconds(20));

    /// Waits (bounded) for the translation languages; false when none came.
    bool loadLanguages(std::chrono::milliseconds limit);

    /// Chooses the devices and saves preferences (`source` → `target`, default voice, the
    /// talk mode); the replies' notices go to `problem` on failure.
    bool setUp(const std::string& input, const std::string& output, const std::string& source,
               const std::string& target, const std::string& talkMode, std::string* problem);

    DesktopStudio& bridge() { return *bridge_; }
    MainLoop& loop() { return *loop_; }

private:
    ScratchFolder folder_;
    std::optional<std::string> savedConfig_;
    std::optional<std::string> savedRuntime_;
    bool setRuntime_ = false;
    std::unique_ptr<MainLoop> loop_;
    std::unique_ptr<DesktopStudio> bridge_;
    int window_ = 0;
};

/// The lines of a snapshot spoken by `speaker` ("me" or "peer").
std::vector<nlohmann::json> linesOf(const nlohmann::json& snapshot, const std::string& speaker);

}  // namespace corvantine::testing
