#include "output/SpeechBroadcast.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/PlayableAudio.h"
#include "output/TestTone.h"
#include "runtime/ExitCleanup.h"
#include "runtime/Uuid.h"

namespace corvantine {

namespace {
using namespace std::chrono_literals;

// Voice ids starting with this go to the host's renderer with the prefix cut off; other ids are
// treated as system voices.
constexpr std::string_view cloudPrefix = "minimax:";
constexpr auto obsReadyWait = 2500ms;
constexpr auto obsProbeInterval = 50ms;
// How far the OBS schedule may lag behind the clock; any greater delay is dropped instead of being
// made up with a burst of pieces.
constexpr auto catchUpAllowance = 5ms;

/// Removes the working folder once nobody uses it any more: on every way out of `play`,
/// or, when the line was withdrawn during a cloud render, once the host's renderer has
/// returned (it may still be writing into the folder). A failing removal is ignored.
/// Known to the exit's clean-up while it exists, for a line still under way when the
/// program closes.
struct WorkingFolder {
    std::filesystem::path path;
    ~WorkingFolder() {
        if (path.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        exitcleanup::forget(path);
    }
};

/// Waits for the next notice of `source` (a feed or its audio: anything with `listen`).
/// The source outlives the wait.
template <class Source>
CallbackAwaiter<void> nextNotice(Source& source) {
    return awaitCallback<void>([&source](MainLoop&, Completion<void> done) -> std::function<void()> {
        source.listen([&source, done] {
            source.listen(nullptr);
            done({});
        });
        return [&source] { source.listen(nullptr); };
    });
}

/// Lets go of a source's listener on every way out.
template <class Source>
struct Unlisten {
    Source& source;
    ~Unlisten() { source.listen(nullptr); }
};
}  // namespace

SpeechBroadcast::SpeechBroadcast(MainLoop& loop, SystemVoices& voices, DevicePlayback& playback,
                                 std::filesystem::path temporaryFolder)
    : loop_(loop), voices_(voices), playback_(playback), temporaryFolder_(std::move(temporaryFolder)) {}

// Reaches device playback and the speech tool only. An OBS stream or probe ends through the
// cancellation of the task awaiting it.
void SpeechBroadcast::stop() {
    playback_.stop();
    voices_.stopSpeaking();
}

// ---------------------------------------------------------------- prepare

Task<Result<void>> SpeechBroadcast::prepare(SpeechOutput output, std::function<bool()> whileCurrent) {
    // The studio prepares its output when it starts to listen: from then until `stop` a
    // line starts on a stream that is already open.
    if (const SoundDevice* device = output.soundDevice()) playback_.keepReady(*device);
    return prepareTask(this, std::move(output), std::move(whileCurrent));
}

// Arguments are taken by value so that they live in the coroutine across its suspensions. `self`
// is a plain pointer, so the object must outlive the task.
Task<Result<void>> SpeechBroadcast::prepareTask(SpeechBroadcast* self, SpeechOutput output,
                                                std::function<bool()> whileCurrent) {
    if (!output.isObs()) co_return Result<void>();
    if (!self->host_.obsWriter) co_return fail(obsUnavailable);
    const auto deadline = self->loop_.now() + obsReadyWait;
    for (;;) {
        if (whileCurrent && !whileCurrent()) co_return cancelledError();
        if (co_await cancellationRequested()) co_return cancelledError();
        // Checked again in every round because setHost may have emptied the writer during the
        // sleep, and calling an empty function throws.
        if (!self->host_.obsWriter) co_return fail(obsUnavailable);
        auto ready = self->host_.obsWriter(nullptr, 0, 48000);
        if (!ready) co_return fail(ready.error());
        if (*ready) co_return Result<void>();
        // Tested after the probe, so at least one probe is made and the last sleep is followed by
        // one more. A probe refused at 2490 ms sleeps to about 2540 ms, probes again and only then
        // gives up.
        if (self->loop_.now() >= deadline) co_return fail(obsNotReady);
        auto slept = co_await sleepFor(obsProbeInterval);
        if (!slept) co_return fail(slept.error());
    }
}

// ---------------------------------------------------------------- play

Task<Result<void>> SpeechBroadcast::play(std::string text, std::string language, std::string voiceId,
                                         SpeechOutput output, std::function<void()> started) {
    return playTask(this, std::move(text), std::move(language), std::move(voiceId), std::move(output),
                    std::move(started));
}

Task<Result<void>> SpeechBroadcast::playTask(SpeechBroadcast* self, std::string text, std::string language,
                                             std::string voiceId, SpeechOutput output, std::function<void()> started) {
    if (!SystemVoices::speakable(text)) co_return fail(textRefused);
    // The line sounds in a virtual microphone from its first audio until `play` ends,
    // however it ends (the frame goes with the mark).
    auto mark = std::make_shared<SoundingMark>();
    if (output.soundDevice()) {
        started = [self, weak = std::weak_ptr<SoundingMark>(mark), started = std::move(started)] {
            if (auto held = weak.lock()) held->begin(*self);
            if (started) started();
        };
    }
    if (voiceId.starts_with(cloudPrefix) && self->host_.cloudStreamer) {
        // Heard while it is rendered; without a stream from the host the WAV file serves.
        auto stream = self->host_.cloudStreamer(text, language, voiceId.substr(cloudPrefix.size()));
        if (stream) co_return co_await speakStreamed(self, std::move(stream), output, started);
    }
    auto folder = std::make_shared<WorkingFolder>();
    {
        std::filesystem::path parent = self->temporaryFolder_;
        if (parent.empty()) {
            std::error_code error;
            parent = std::filesystem::temp_directory_path(error);
            if (error) co_return fail("无法创建临时文件夹（" + error.message() + "）。");
        }
        auto path = parent / Uuid::make().text();
        if (::mkdir(path.c_str(), 0700) != 0) {
            co_return fail("无法创建临时文件夹（" + std::string(std::strerror(errno)) + "）。");
        }
        folder->path = path;
        exitcleanup::track(path);
    }
    auto rendered = co_await render(self, text, language, voiceId, folder, folder->path.string());
    if (!rendered) co_return fail(rendered.error());
    if (co_await cancellationRequested()) co_return cancelledError();
    auto sent = co_await self->sendAudio(*rendered, output, started);
    mark->end();
    co_return sent;
}

Task<Result<std::string>> SpeechBroadcast::render(SpeechBroadcast* self, std::string text, std::string language,
                                                  std::string voiceId, std::shared_ptr<void> folderKeeper,
                                                  std::string folder) {
    if (voiceId.starts_with(cloudPrefix)) {
        if (!self->host_.cloudRenderer) co_return fail(cloudUnavailable);
        std::string destination = folder + "/speech.wav";
        // The job keeps the folder: a withdrawn line ends at once, but its folder goes only
        // after the renderer has returned.
        auto rendering = onWorker(
            [renderer = self->host_.cloudRenderer, text, language, voice = voiceId.substr(cloudPrefix.size()), destination,
             folderKeeper] { return renderer(text, language, voice, destination); },
            WorkLane::cloudRender);
        // The job holds a copy of the renderer, so a setHost during this wait does not change the
        // one that is running.
        auto rendered = co_await rendering;
        if (!rendered) co_return fail(rendered.error());
        co_return destination;
    }
    // Default English has its own renderer; an empty id in another language uses that language's
    // default voice below.
    if (voiceId.empty() && language == "en") co_return co_await self->voices_.renderDefaultEnglish(text, folder);
    // Any other identifier is "system:" + a voice id; the prefix is dropped unchecked.
    std::string systemId = voiceId.size() > 7 ? voiceId.substr(7) : std::string();
    // "system:abc" looks up "abc"; an id of seven characters or fewer looks up an empty string.
    const SystemVoice* voice = voiceId.empty() ? self->voices_.defaultVoice(language) : self->voices_.find(systemId);
    // The null test must come first because matches needs a voice. A chosen voice that does not
    // fit the text's language is refused, not replaced.
    if (voice == nullptr || !SystemVoices::matches(*voice, language)) co_return fail(systemVoiceUnavailable);
    co_return co_await self->voices_.renderSystem(text, voice->id, language, folder);
}

// ---------------------------------------------------------------- delivery

Task<Result<void>> SpeechBroadcast::sendAudio(std::string path, SpeechOutput output, std::function<void()> started) {
    return sendTask(this, std::move(path), std::move(output), std::move(started));
}

Task<Result<void>> SpeechBroadcast::sendTask(SpeechBroadcast* self, std::string path, SpeechOutput output,
                                             std::function<void()> started) {
    // No sound device means the output is OBS.
    if (const SoundDevice* device = output.soundDevice()) {
        co_return co_await self->playback_.writeVerifiedAudio(path, *device, started);
    }
    co_return co_await streamToObs(self, path, started);
}

Task<Result<void>> SpeechBroadcast::streamToObs(SpeechBroadcast* self, std::string path, std::function<void()> started) {
    if (!self->host_.obsWriter) co_return fail(obsUnavailable);
    // The same reader as the device route, on a worker: the file is read whole (within
    // the playback limits) before the first piece goes out, so the main thread never
    // waits for the disk.
    auto reading = onWorker([path] { return readPlayableAudio(path); }, WorkLane::fileRead);
    auto audio = co_await reading;
    if (!audio) co_return fail(audio.error());
    // The lower bound also keeps a piece at 160 frames or more (8000 / 50), so the loop below
    // always advances.
    if (audio->sampleRate < 8000 || audio->sampleRate > 192000) co_return fail(invalidFormat);
    const auto rate = static_cast<std::uint32_t>(audio->sampleRate);
    const int channels = audio->channels;
    // A piece lasts about 20 ms: 960 frames at 48000 Hz. At 11025 Hz the division truncates to
    // 220, which does not upset the pace because the schedule counts the frames actually sent.
    const std::int64_t chunkFrames = audio->sampleRate / 50;
    std::vector<std::int16_t> chunk(static_cast<std::size_t>(chunkFrames));
    auto schedule = self->loop_.now();
    std::int64_t position = 0;
    while (position < audio->frames) {
        if (co_await cancellationRequested()) co_return cancelledError();
        // The last piece may be shorter: 1000 frames at 48000 Hz go out as 960 and 40.
        const std::int64_t count = std::min(chunkFrames, audio->frames - position);
        // Down-mixed: each frame becomes the truncated mean of its channels.
        const std::int16_t* frames = audio->samples.data() + static_cast<std::size_t>(position * channels);
        for (std::int64_t frame = 0; frame < count; ++frame) {
            std::int64_t sum = 0;
            for (int c = 0; c < channels; ++c) sum += frames[static_cast<std::size_t>(frame * channels + c)];
            // The sum is 64-bit, so adding channels cannot overflow, and the mean always fits 16
            // bits. Stereo 100 and -103 give -3 / 2 = -1.
            chunk[static_cast<std::size_t>(frame)] = static_cast<std::int16_t>(sum / channels);
        }
        position += count;
        if (!self->host_.obsWriter) co_return fail(obsUnavailable);
        auto accepted = self->host_.obsWriter(chunk.data(), static_cast<std::size_t>(count), rate);
        if (!accepted) co_return fail(accepted.error());
        if (!*accepted) co_return fail(obsDisconnected);
        // Runs after each accepted piece, so a refused first piece never reports a start.
        if (started) started();
        const auto now = self->loop_.now();
        // The schedule is when the next piece is due. With 20 ms pieces due at 100 ms, running at
        // 103 gives max(98, 100) = 100, so the next is due at 120 and the delay is made up.
        // Running at 112 gives max(107, 100) = 107, so the next is due at 127 and only 5 ms are
        // made up.
        const auto base = std::max(now - MainLoop::Duration(catchUpAllowance), schedule);
        schedule = base + std::chrono::duration_cast<MainLoop::Duration>(std::chrono::duration<double>(
                              static_cast<double>(count) / static_cast<double>(audio->sampleRate)));
        // Also waits after the last piece, so success comes about when its sound has run out, not
        // when it was handed over.
        auto slept = co_await sleepFor(schedule - self->loop_.now());
        if (!slept) co_return fail(slept.error());
    }
    co_return Result<void>();
}

// ---------------------------------------------------------------- streamed cloud lines

Task<Result<void>> SpeechBroadcast::speakStreamed(SpeechBroadcast* self, std::unique_ptr<CloudSpeechStream> stream,
                                                  SpeechOutput output, std::function<void()> started) {
    CloudSpeechFeed& feed = stream->feed();
    const std::optional<SoundDevice> device =
        output.soundDevice() ? std::optional<SoundDevice>(*output.soundDevice()) : std::nullopt;
    // The first piece comes a few hundred milliseconds from now: time enough for the kept
    // stream to be opened in the cloud voice's format, should it be in another.
    if (device) self->playback_.expectFormat(self->cloudRate_, 1);
    Unlisten<CloudSpeechFeed> unlisten{feed};
    for (;;) {
        if (auto failure = feed.failureBeforeAudio()) co_return fail(*failure);
        if (feed.audio()) break;
        auto change = nextNotice(feed);
        auto woken = co_await change;
        if (!woken) co_return fail(woken.error());
    }
    auto audio = feed.audio();
    self->cloudRate_ = audio->sampleRate();
    Result<void> delivered;
    if (device) {
        auto playing = self->playback_.playStreamed(audio, *device, started);
        delivered = co_await playing;
    } else {
        auto streaming = streamedToObs(self, audio, started);
        delivered = co_await streaming;
    }
    if (!delivered) co_return delivered;
    // A line that failed after its audio began was heard up to its fade, and still failed.
    if (auto failure = audio->failure()) co_return fail(*failure);
    co_return Result<void>();
}

Task<Result<void>> SpeechBroadcast::streamedToObs(SpeechBroadcast* self, std::shared_ptr<StreamedAudio> audio,
                                                  std::function<void()> started) {
    if (!self->host_.obsWriter) co_return fail(obsUnavailable);
    const auto rate = static_cast<std::uint32_t>(audio->sampleRate());
    const std::size_t chunkFrames = rate / 50;
    std::vector<std::int16_t> chunk(chunkFrames);
    Unlisten<StreamedAudio> unlisten{*audio};
    auto schedule = self->loop_.now();
    for (;;) {
        if (co_await cancellationRequested()) co_return cancelledError();
        if (audio->drained()) break;
        // Whole 20-ms chunks while the audio arrives; the last one may be shorter.
        if (audio->readable() < chunkFrames && !audio->ended()) {
            auto more = nextNotice(*audio);
            auto woken = co_await more;
            if (!woken) co_return fail(woken.error());
            continue;
        }
        const std::size_t count = audio->read(chunk.data(), chunkFrames);
        if (count == 0) continue;
        if (!self->host_.obsWriter) co_return fail(obsUnavailable);
        auto accepted = self->host_.obsWriter(chunk.data(), count, rate);
        if (!accepted) co_return fail(accepted.error());
        if (!*accepted) co_return fail(obsDisconnected);
        if (started) started();
        // Paced as a file is; after waiting for the service, the schedule starts anew.
        const auto now = self->loop_.now();
        const auto base = std::max(now - MainLoop::Duration(catchUpAllowance), schedule);
        schedule = base + std::chrono::duration_cast<MainLoop::Duration>(
                              std::chrono::duration<double>(static_cast<double>(count) / static_cast<double>(rate)));
        auto slept = co_await sleepFor(schedule - self->loop_.now());
        if (!slept) co_return fail(slept.error());
    }
    co_return Result<void>();
}

// ---------------------------------------------------------------- test tone

Task<Result<void>> SpeechBroadcast::playTestTone(SpeechOutput output) { return testToneTask(this, std::move(output)); }

Task<Result<void>> SpeechBroadcast::testToneTask(SpeechBroadcast* self, SpeechOutput output) {
    // Like a line: the OBS source must be attached (within the probe's wait) before the
    // tone is streamed.
    auto preparing = prepareTask(self, output, nullptr);
    auto prepared = co_await preparing;
    if (!prepared) co_return prepared;
    auto mark = std::make_shared<SoundingMark>();
    std::function<void()> started;
    if (output.soundDevice()) {
        started = [self, weak = std::weak_ptr<SoundingMark>(mark)] {
            if (auto held = weak.lock()) held->begin(*self);
        };
    }
    auto playing = TestTone::play(
        [self, output, started](std::string path) { return self->sendAudio(std::move(path), output, started); });
    auto played = co_await playing;
    mark->end();
    co_return played;
}

}  // namespace corvantine
