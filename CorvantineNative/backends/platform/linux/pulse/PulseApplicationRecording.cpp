#include "platform/linux/pulse/PulseApplicationRecording.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/linux/pulse/PulseDeviceRecording.h"

namespace corvantine {
namespace {

constexpr const char* kStreamName = "枢澜听译";
/// A playback stream whose recording fails this often before it ever runs is left out
/// (rather than retried in a loop that would keep the pulse thread busy).
constexpr int kAttempts = 3;

}  // namespace

bool processRuns(pid_t process) {
    std::ifstream file("/proc/" + std::to_string(process) + "/stat");
    if (!file) return false;
    const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // "pid (command) state …": the command may hold anything, parentheses included.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return !stat.empty();
    const char state = stat[close + 2];
    return state != 'Z' && state != 'X';
}

PulseApplicationRecording::PulseApplicationRecording(MainLoop& loop, std::shared_ptr<PulseConnection> connection,
                                                     pid_t process, AudioInputs::AudioSink audio,
                                                     AudioInputs::FailureSink failed, Limits limits)
    : connection_(std::move(connection)),
      process_(process),
      limits_(limits),
      report_(loop, std::move(failed)),
      audio_(std::move(audio)),
      mixer_(
          [this](const std::int16_t* samples, std::size_t count) {
              if (audio_) audio_(samples, count);
          },
          kMaxSkew) {}

PulseApplicationRecording::~PulseApplicationRecording() { stop(); }

Result<std::unique_ptr<PulseApplicationRecording>> PulseApplicationRecording::open(
    MainLoop& loop, std::shared_ptr<PulseConnection> connection, const PulsePlaybackWatch& playback, pid_t process,
    AudioInputs::AudioSink audio, AudioInputs::FailureSink failed, Limits limits) {
    if (!connection) return fail(kPulseServiceMessage);
    // What the server last said: no round trip here. Streams that came or went since are
    // caught by the reading `rescan` starts below.
    const auto facts = playback.facts();
    if (!facts) return fail(kPulseServiceMessage);
    if (!processRuns(process)) return fail(kGoneMessage);
    // A stream not yet linked to a sink still counts: it is recorded once the server
    // reports its sink, through the playback events or the reading below.
    if (!pulseApplicationPlays(*facts, process)) return fail(kSilentMessage);
    const auto streams = pulseApplicationStreams(*facts, process);

    std::unique_ptr<PulseApplicationRecording> recording(
        new PulseApplicationRecording(loop, connection, process, std::move(audio), std::move(failed), limits));
    PulseApplicationRecording* self = recording.get();
    PulseConnection::Lock lock(*connection);
    pa_context* context = connection->context();
    if (!context) return fail(kPulseServiceMessage);
    for (const auto& stream : streams) self->openInput(context, stream);
    self->running_ = true;
    self->listenerKey_ = connection->addListener([self](PulseConnection::Event event) { self->onEvent(event); },
                                                 /*playback=*/true);
    self->rescan();
    return recording;
}

void PulseApplicationRecording::stop() {
    {
        PulseConnection::Lock lock(*connection_);
        running_ = false;
        if (listenerKey_ >= 0) connection_->removeListener(listenerKey_);
        listenerKey_ = -1;
        for (auto* timer : {quiet_, soon_}) {
            if (timer) connection_->cancelTimer(timer);
        }
        quiet_ = soon_ = nullptr;
        audio_ = nullptr;
        query_.reset();
        retired_.reset();
        // Detached streams are closed by the server without anyone waiting for it.
        inputs_.clear();
    }
    report_.withdraw();
}

void PulseApplicationRecording::onEvent(PulseConnection::Event event) {
    switch (event) {
        case PulseConnection::Event::disconnected:
            end(StudioError::failure(kPulseServiceMessage));
            break;
        case PulseConnection::Event::playbackChanged:
            rescan();
            break;
        case PulseConnection::Event::connected:
        case PulseConnection::Event::devicesChanged:
            // A removed sink ends its streams, which the playback events report.
            break;
    }
}

void PulseApplicationRecording::rescan() {
    if (!running_) return;
    if (query_ && !query_->done()) {
        rescanAgain_ = true;
        return;
    }
    pa_context* context = connection_->context();
    if (!context) {
        end(StudioError::failure(kPulseServiceMessage));
        return;
    }
    rescanAgain_ = false;
    // The finished reading may be the one calling: it is replaced, not destroyed, until
    // the reading after this one.
    retired_ = std::move(query_);
    query_ = std::make_unique<PulsePlaybackQuery>(context, [this] {
        if (query_->complete()) reconcile(query_->facts());
        // An incomplete reading means the connection is going; `disconnected` follows.
        if (rescanAgain_) rescan();
    });
    if (query_->done() && !query_->complete()) end(StudioError::failure(kPulseServiceMessage));
}

void PulseApplicationRecording::rescanSoon() {
    if (!running_ || soon_) return;
    soon_ = connection_->startTimer(
        std::chrono::milliseconds(0),
        [](void* userdata) {
            auto* self = static_cast<PulseApplicationRecording*>(userdata);
            self->soon_ = nullptr;  // it has run: not to be freed again
            self->rescan();
        },
        this);
}

void PulseApplicationRecording::reconcile(const PulsePlaybackFacts& facts) {
    if (!running_) return;
    if (!processRuns(process_)) {
        end(StudioError::cancelled());
        return;
    }
    const auto wanted = pulseApplicationStreams(facts, process_);
    const auto findWanted = [&](std::uint32_t sinkInput) -> const PulseApplicationStream* {
        const auto found = std::find_if(wanted.begin(), wanted.end(),
                                        [&](const PulseApplicationStream& s) { return s.sinkInput == sinkInput; });
        return found == wanted.end() ? nullptr : &*found;
    };

    // Ended playback streams leave; so do recordings the server ended (a stream that
    // moved to another sink loses its recording) and they are made anew below.
    std::vector<std::uint32_t> leaving;
    for (const auto& [key, input] : inputs_) {
        const auto* stream = findWanted(key);
        if (!stream || input.stream->ended() || stream->monitorSource != input.monitorSource) leaving.push_back(key);
    }
    for (auto key : leaving) closeInput(key);
    std::erase_if(failures_, [&](const auto& entry) { return findWanted(entry.first) == nullptr; });

    if (pa_context* context = connection_->context()) {
        for (const auto& stream : wanted) {
            if (!inputs_.contains(stream.sinkInput) && failures_[stream.sinkInput] < kAttempts) {
                openInput(context, stream);
            }
        }
    }
    watchQuiet();
}

void PulseApplicationRecording::openInput(pa_context* context, const PulseApplicationStream& stream) {
    const std::uint32_t key = stream.sinkInput;
    auto record = std::make_unique<PulseRecordStream>(*connection_);
    const int error = record->open(
        context, kStreamName, std::to_string(stream.monitorSource), key,
        [this, key](const std::int16_t* samples, std::size_t count) { mixer_.push(key, samples, count); },
        [this](int) { rescanSoon(); });
    if (error != PA_OK) {
        ++failures_[key];
        return;
    }
    mixer_.addInput(key);
    inputs_[key] = Input{std::move(record), stream.monitorSource};
}

void PulseApplicationRecording::closeInput(std::uint32_t sinkInput) {
    const auto found = inputs_.find(sinkInput);
    if (found == inputs_.end()) return;
    if (found->second.stream->ended() && !found->second.stream->started()) ++failures_[sinkInput];
    found->second.stream->detach();
    inputs_.erase(found);
    mixer_.removeInput(sinkInput);
}

bool PulseApplicationRecording::anyLive() const {
    return std::any_of(inputs_.begin(), inputs_.end(),
                       [](const auto& entry) { return !entry.second.stream->ended(); });
}

void PulseApplicationRecording::watchQuiet() {
    if (anyLive()) {
        if (quiet_) connection_->cancelTimer(quiet_);
        quiet_ = nullptr;
        return;
    }
    if (!quiet_) quiet_ = connection_->startTimer(limits_.quiet, &PulseApplicationRecording::onQuiet, this);
}

void PulseApplicationRecording::onQuiet(void* userdata) {
    auto* self = static_cast<PulseApplicationRecording*>(userdata);
    self->quiet_ = nullptr;  // it has run: not to be freed again
    if (!self->running_) return;
    // An application that merely closed its sound (paused, idle between calls) stays the
    // one recorded: its next stream joins through the playback events. Only its exit
    // ends the recording, and an exit without a server event of its own is caught here.
    if (!processRuns(self->process_)) {
        self->end(StudioError::cancelled());
    } else {
        self->watchQuiet();
    }
}

void PulseApplicationRecording::end(StudioError error) {
    if (!running_) return;
    running_ = false;
    connection_->removeListener(listenerKey_);
    listenerKey_ = -1;
    for (auto* timer : {quiet_, soon_}) {
        if (timer) connection_->cancelTimer(timer);
    }
    quiet_ = soon_ = nullptr;
    // What the streams still hold in the mixer was played before the end and is handed on.
    std::vector<std::uint32_t> keys;
    for (const auto& [key, input] : inputs_) keys.push_back(key);
    for (auto key : keys) closeInput(key);
    report_.report(std::move(error));
}

}  // namespace corvantine
