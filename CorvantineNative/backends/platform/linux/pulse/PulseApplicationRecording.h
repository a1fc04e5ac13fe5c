#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "platform/AudioInputs.h"
#include "platform/linux/pulse/PulseConnection.h"
#include "platform/linux/pulse/PulseFailureReport.h"
#include "platform/linux/pulse/PulsePlaybackQuery.h"
#include "platform/linux/pulse/PulsePlaybackWatch.h"
#include "platform/linux/pulse/PulseRecordStream.h"
#include "platform/linux/pulse/PulseStreamMixer.h"
#include "runtime/MainLoop.h"

namespace corvantine {

/// Records what one process plays, as 16 kHz mono.
///
/// Each of the process's playback streams (sink inputs) is recorded by a record stream
/// of its own on the monitor of its sink, limited to that stream
/// (`pa_stream_set_monitor_stream`), so other programs playing on the same sink are not
/// heard; the recordings are summed by a `PulseStreamMixer`. The server's playback
/// events are followed: streams the process opens later join, ended ones leave, and a
/// stream whose recording the server ends (it moved to another sink) is recorded anew.
/// A process that closes all its streams while it runs (many do when paused or idle)
/// stays the one recorded, and is heard again as soon as it plays again.
///
/// The recording ends — `failed` is told once, on the main thread — when the process
/// exits (with the cancellation error: its natural end, looked for at every playback
/// event and every `quiet` while it plays nothing), or when the server goes away
/// ("无法读取本机音频服务状态。"). Samples reach the sink on the pulse thread. Nothing
/// here waits for the server: opening decides from the facts the watch last read, and
/// `stop` (or destruction) silences everything at once and lets the server close the
/// streams; no callback comes afterwards. Main thread only; `loop` and the connection
/// outlive the object.
class PulseApplicationRecording final : public AudioStream {
public:
    struct Limits {
        /// How often a process that plays nothing is looked at to see whether it still
        /// runs.
        std::chrono::milliseconds quiet{2000};
    };

    /// Starts recording process `process`. Fails at once when it is gone ("应用已退出或不可
    /// 收听，请重新选择。"), plays nothing ("该应用当前没有播放声音。"), or the server cannot be
    /// reached.
    static Result<std::unique_ptr<PulseApplicationRecording>> open(MainLoop& loop,
                                                                   std::shared_ptr<PulseConnection> connection,
                                                                   const PulsePlaybackWatch& playback, pid_t process,
                                                                   AudioInputs::AudioSink audio,
                                                                   AudioInputs::FailureSink failed, Limits limits);
    ~PulseApplicationRecording() override;

    void stop() override;

    static constexpr const char* kGoneMessage = "应用已退出或不可收听，请重新选择。";
    static constexpr const char* kSilentMessage = "该应用当前没有播放声音。";

    /// How far apart, in samples, the mixer lets the recordings of two streams drift
    /// before it counts the one behind as silent (100 ms).
    static constexpr std::size_t kMaxSkew = AudioInputs::sampleRate / 10;

private:
    /// The record stream of one playback stream.
    struct Input {
        std::unique_ptr<PulseRecordStream> stream;
        std::uint32_t monitorSource = 0;
    };

    PulseApplicationRecording(MainLoop& loop, std::shared_ptr<PulseConnection> connection, pid_t process,
                              AudioInputs::AudioSink audio, AudioInputs::FailureSink failed, Limits limits);

    // Pulse thread (or the main thread holding the lock while opening).
    void onEvent(PulseConnection::Event event);
    void rescan();
    /// `rescan` in a later turn of the pulse thread: from inside a record stream's own
    /// callback, where the stream must not be destroyed.
    void rescanSoon();
    void reconcile(const PulsePlaybackFacts& facts);
    void openInput(pa_context* context, const PulseApplicationStream& stream);
    void closeInput(std::uint32_t sinkInput);
    bool anyLive() const;
    void watchQuiet();
    void end(StudioError error);
    static void onQuiet(void* userdata);

    std::shared_ptr<PulseConnection> connection_;
    pid_t process_;
    Limits limits_;
    PulseFailureReport report_;

    // Under the connection's lock.
    AudioInputs::AudioSink audio_;
    PulseStreamMixer mixer_;
    std::map<std::uint32_t, Input> inputs_;     ///< by sink input
    std::map<std::uint32_t, int> failures_;     ///< recordings of a sink input that ended; given up at 3
    std::unique_ptr<PulsePlaybackQuery> query_;    ///< the reading under way (or the last one)
    std::unique_ptr<PulsePlaybackQuery> retired_;  ///< the one before, kept until its callback has surely returned
    bool rescanAgain_ = false;                   ///< an event came while reading
    pa_time_event* quiet_ = nullptr;
    pa_time_event* soon_ = nullptr;
    int listenerKey_ = -1;
    bool running_ = false;
};

/// Whether process `process` still runs (it exists and is no zombie). Any thread.
bool processRuns(pid_t process);

}  // namespace corvantine
