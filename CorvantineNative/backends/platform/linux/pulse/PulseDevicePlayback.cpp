#include "platform/linux/pulse/PulseDevicePlayback.h"

#include <algorithm>
#include <coroutine>
#include <utility>
#include <vector>

#include "platform/DevicePlaybackRules.h"
#include "platform/PlayableAudio.h"
#include "platform/linux/pulse/PulseStreamRelease.h"

namespace corvantine {
namespace {

/// The stream's name as the sound server lists it.
constexpr const char* kStreamName = "枢澜译音";

/// How much audio a stream that may be fed piece by piece (kept ready, or streamed)
/// needs before it starts, and again after running dry. The server's default is its
/// whole target length (about 2 s), which would hold back a cloud voice's first piece.
constexpr int kLivePrebufferMilliseconds = 20;

/// `co_await isCancelled()` tells, without waiting, whether the running task has been
/// asked to stop.
struct isCancelled {
    bool requested = false;
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> handle) noexcept {
        const auto& cancel = handle.promise().context.cancel;
        requested = cancel && cancel->requested();
        return false;
    }
    bool await_resume() const noexcept { return requested; }
};

/// Errors that mean the sink (or the whole server) went away under the stream.
bool meansDeviceGone(int error) {
    return error == PA_ERR_KILLED || error == PA_ERR_NOENTITY || error == PA_ERR_CONNECTIONTERMINATED;
}

int contextError(pa_stream* stream) {
    pa_context* context = stream ? pa_stream_get_context(stream) : nullptr;
    const int error = context ? pa_context_errno(context) : PA_ERR_CONNECTIONTERMINATED;
    return error != PA_OK ? error : PA_ERR_UNKNOWN;
}

}  // namespace

/// One playback stream and what its callbacks share with the playing task. Every member
/// is used with the connection's lock held; callbacks run on the pulse thread.
class PulseDevicePlayback::Stream {
public:
    struct Progress {
        bool ready = false;  ///< connected to the sink; audio flows
        bool ended = false;  ///< drained (error 0) or failed
        int error = 0;       ///< libpulse error number when failed
    };

    /// A `spare` stream is opened corked and without audio; `play` gives it its file.
    /// A stream given `live` audio plays it as it arrives (`audio` then only names the
    /// format).
    Stream(std::shared_ptr<PulseConnection> connection, PlayableAudio audio, bool spare = false,
           std::shared_ptr<StreamedAudio> live = nullptr)
        : connection_(std::move(connection)), audio_(std::move(audio)), spare_(spare), live_(std::move(live)) {}

    // The task and `current_` may let go of the stream on the main thread.
    ~Stream() {
        if (!stream_) return;
        PulseConnection::Lock lock(*connection_);
        release();
    }

    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    /// Creates the stream in the file's own format. Returns 0 or a libpulse error.
    int open(pa_context* context) {
        if (audio_.channels < 1 || audio_.channels > static_cast<int>(PA_CHANNELS_MAX)) return PA_ERR_INVALID;
        const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(audio_.sampleRate),
                                  static_cast<std::uint8_t>(audio_.channels)};
        pa_channel_map map;
        if (!pa_sample_spec_valid(&spec) || !pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT)) {
            return PA_ERR_INVALID;
        }
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, kStreamName);
        stream_ = pa_stream_new_with_proplist(context, kStreamName, &spec, &map, properties);
        pa_proplist_free(properties);
        if (!stream_) return pa_context_errno(context) != PA_OK ? pa_context_errno(context) : PA_ERR_UNKNOWN;
        pa_stream_set_state_callback(stream_, &Stream::onState, this);
        // A spare asks for nothing until it has a file: its requests are left unanswered.
        if (!spare_) pa_stream_set_write_callback(stream_, &Stream::onWrite, this);
        return PA_OK;
    }

    /// Connects the stream to the sink named `sink`; it never moves elsewhere. Returns 0
    /// or a libpulse error.
    int connect(const std::string& sink) {
        if (!stream_) return PA_ERR_BADSTATE;
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | (spare_ ? PA_STREAM_START_CORKED : 0));
        // A whole file is written at once and starts at once whatever the pre-buffer; a
        // stream that may be fed piece by piece starts on its first piece.
        pa_buffer_attr attributes;
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = static_cast<std::uint32_t>(-1);
        attributes.minreq = static_cast<std::uint32_t>(-1);
        attributes.fragsize = static_cast<std::uint32_t>(-1);
        attributes.prebuf = static_cast<std::uint32_t>(audio_.sampleRate / 1000 * kLivePrebufferMilliseconds *
                                                       audio_.channels * static_cast<int>(sizeof(std::int16_t)));
        const pa_buffer_attr* wanted = (spare_ || live_) ? &attributes : nullptr;
        if (pa_stream_connect_playback(stream_, sink.c_str(), wanted, flags, nullptr, nullptr) < 0) {
            return contextError(stream_);
        }
        return PA_OK;
    }

    /// Stops the stream at once and lets go of it; no callback reaches this object later.
    void release() {
        waker_ = nullptr;
        if (drain_) {
            if (pa_operation_get_state(drain_) == PA_OPERATION_RUNNING) pa_operation_cancel(drain_);
            pa_operation_unref(drain_);
            drain_ = nullptr;
        }
        pulseReleaseStream(std::exchange(stream_, nullptr));
    }

    Progress progress() const { return progress_; }

    /// A spare that is connected, has not failed and was opened for `rate` and `channels`.
    bool canPlay(int rate, int channels) const {
        return spare_ && stream_ && progress_.ready && !progress_.ended && audio_.sampleRate == rate &&
               audio_.channels == channels;
    }

    /// Gives a spare (`canPlay`) its file: writes what the server already asked for and
    /// uncorks it. The stream then plays and drains like any other.
    void play(PlayableAudio audio) {
        audio_ = std::move(audio);
        written_ = 0;
        spare_ = false;
        pa_stream_set_write_callback(stream_, &Stream::onWrite, this);
        const std::size_t writable = pa_stream_writable_size(stream_);
        if (writable != static_cast<std::size_t>(-1) && writable > 0) onWrite(stream_, writable, this);
        if (progress_.ended || !stream_) return;
        // Not waited for: the stream's own state reports a failure.
        if (pa_operation* uncork = pa_stream_cork(stream_, 0, nullptr, nullptr)) {
            pa_operation_unref(uncork);
        } else {
            end(contextError(stream_));
        }
    }

    /// Gives a spare (`canPlay`) audio that is still arriving, and uncorks it.
    void playLive(std::shared_ptr<StreamedAudio> live) {
        live_ = std::move(live);
        spare_ = false;
        pa_stream_set_write_callback(stream_, &Stream::onWrite, this);
        more();
        if (progress_.ended || !stream_) return;
        if (pa_operation* uncork = pa_stream_cork(stream_, 0, nullptr, nullptr)) {
            pa_operation_unref(uncork);
        } else {
            end(contextError(stream_));
        }
    }

    /// Live audio has more to read, or has ended: writes what the server has room for
    /// (and asks for the drain once everything is written).
    void more() {
        if (!live_ || !stream_ || !progress_.ready || progress_.ended || drain_) return;
        const std::size_t writable = pa_stream_writable_size(stream_);
        writeLive(stream_, writable == static_cast<std::size_t>(-1) ? 0 : writable);
    }

    /// `wake` is called once, on the pulse thread, at the next change of `progress`.
    void setWaker(std::function<void()> wake) { waker_ = std::move(wake); }

private:
    static void onState(pa_stream* stream, void* userdata) {
        auto* self = static_cast<Stream*>(userdata);
        switch (pa_stream_get_state(stream)) {
            case PA_STREAM_READY:
                self->progress_.ready = true;
                self->wake();
                break;
            case PA_STREAM_FAILED:
                self->end(contextError(stream));
                break;
            case PA_STREAM_TERMINATED:
                // Only the server ends a stream whose callbacks are still set.
                self->end(PA_ERR_CONNECTIONTERMINATED);
                break;
            default:
                break;
        }
    }

    // Feeds the server what it asks for, from the one buffer; once everything is
    // written, asks to be told when it has all been played.
    static void onWrite(pa_stream* stream, std::size_t requested, void* userdata) {
        auto* self = static_cast<Stream*>(userdata);
        if (self->live_) {
            self->writeLive(stream, requested);
            return;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(self->audio_.samples.data());
        const std::size_t total = self->audio_.byteCount();
        const std::size_t frameBytes = static_cast<std::size_t>(self->audio_.channels) * sizeof(std::int16_t);
        while (requested > 0 && self->written_ < total) {
            std::size_t chunk = std::min(requested, total - self->written_);
            if (chunk < total - self->written_) chunk -= chunk % frameBytes;
            if (chunk == 0) break;
            if (pa_stream_write(stream, bytes + self->written_, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                self->end(contextError(stream));
                return;
            }
            self->written_ += chunk;
            requested -= chunk;
        }
        if (self->written_ < total || self->drain_) return;
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        self->drain_ = pa_stream_drain(stream, &Stream::onDrained, self);
        if (!self->drain_) self->end(contextError(stream));
    }

    // Writes up to `requested` bytes of what has arrived; the rest waits for `more`.
    void writeLive(pa_stream* stream, std::size_t requested) {
        const std::size_t wanted = std::min(requested / sizeof(std::int16_t), live_->readable());
        if (wanted > 0) {
            pending_.resize(wanted);
            const std::size_t count = live_->read(pending_.data(), wanted);
            if (count > 0 &&
                pa_stream_write(stream, pending_.data(), count * sizeof(std::int16_t), nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                end(contextError(stream));
                return;
            }
        }
        if (!live_->drained() || drain_) return;
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        drain_ = pa_stream_drain(stream, &Stream::onDrained, this);
        if (!drain_) end(contextError(stream));
    }

    static void onDrained(pa_stream* stream, int success, void* userdata) {
        auto* self = static_cast<Stream*>(userdata);
        self->end(success ? PA_OK : contextError(stream));
    }

    void end(int error) {
        if (progress_.ended) return;
        progress_.ended = true;
        progress_.error = error;
        wake();
    }

    void wake() {
        if (!waker_) return;
        auto wake = std::move(waker_);
        waker_ = nullptr;
        wake();
    }

    std::shared_ptr<PulseConnection> connection_;
    PlayableAudio audio_;
    bool spare_ = false;
    std::shared_ptr<StreamedAudio> live_;
    std::vector<std::int16_t> pending_;  // one live write's samples
    std::size_t written_ = 0;
    pa_stream* stream_ = nullptr;
    pa_operation* drain_ = nullptr;
    Progress progress_;
    std::function<void()> waker_;
};

namespace {

/// Waits at most `limit` for the stream's next change.
template <class Stream>
CallbackAwaiter<void> nextChange(std::shared_ptr<Stream> stream, std::shared_ptr<PulseConnection> connection,
                                 MainLoop::Duration limit) {
    return awaitCallback<void>(
        [stream, connection, limit](MainLoop& loop, Completion<void> done) -> std::function<void()> {
            auto timer = std::make_shared<MainLoop::Timer>(loop.postDelayed(limit, [done] { done({}); }));
            {
                PulseConnection::Lock lock(*connection);
                // Woken early, the timer is withdrawn on the main thread (timers are
                // main-thread only) so that nothing of this wait outlives it.
                stream->setWaker([mainLoop = &loop, timer, done] {
                    mainLoop->post([timer, done] {
                        timer->cancel();
                        done({});
                    });
                });
            }
            return [timer, stream, connection] {
                timer->cancel();
                PulseConnection::Lock lock(*connection);
                stream->setWaker(nullptr);
            };
        });
}

}  // namespace

PulseDevicePlayback::PulseDevicePlayback(MainLoop& loop, std::shared_ptr<PulseConnection> connection,
                                         AudioDevices& devices)
    : loop_(loop), connection_(std::move(connection)), devices_(devices) {}

PulseDevicePlayback::~PulseDevicePlayback() { stop(); }

std::string PulseDevicePlayback::writeFailureMessage(int error) {
    return "无法写入所选虚拟麦克风（PulseAudio " + std::to_string(error) + "）。";
}

void PulseDevicePlayback::stop() {
    keptDevice_.reset();
    releaseSpare();
    stopCurrent();
}

void PulseDevicePlayback::stopCurrent() {
    if (!current_) return;
    {
        PulseConnection::Lock lock(*connection_);
        current_->release();
    }
    current_.reset();
}

void PulseDevicePlayback::finish(const std::shared_ptr<Stream>& stream, const Uuid& id) {
    if (current_ != stream || currentId_ != id) return;  // `stop` or a newer playback owns the device now
    stopCurrent();
}

std::optional<int> PulseDevicePlayback::openStream(Stream& stream) {
    PulseConnection::Lock lock(*connection_);
    pa_context* context = connection_->context();
    if (!context) return std::nullopt;
    return stream.open(context);
}

Uuid PulseDevicePlayback::takeDevice(const std::shared_ptr<Stream>& stream) {
    // The newer playback takes the device: the older one is silenced at once (two
    // would otherwise play over each other) and its task sees itself replaced.
    stopCurrent();
    current_ = stream;
    currentId_ = Uuid::make();
    return currentId_;
}

void PulseDevicePlayback::keepReady(const SoundDevice& device) {
    if (!device.isVirtualMicrophone()) return;
    if (keptDevice_ != device) releaseSpare();
    keptDevice_ = device;
    openSpare();
}

void PulseDevicePlayback::releaseSpare() {
    if (!spare_) return;
    {
        PulseConnection::Lock lock(*connection_);
        spare_->release();
    }
    spare_.reset();
}

void PulseDevicePlayback::openSpare() {
    if (!keptDevice_ || spare_ || !connection_) return;
    PlayableAudio format;
    format.sampleRate = spareRate_;
    format.channels = spareChannels_;
    auto spare = std::make_shared<Stream>(connection_, std::move(format), true);
    PulseConnection::Lock lock(*connection_);
    pa_context* context = connection_->context();
    // Best effort: a playback without a spare opens its own stream and reports what fails.
    if (!context || spare->open(context) != PA_OK || spare->connect(keptDevice_->id) != PA_OK) {
        spare->release();
        return;
    }
    spare_ = std::move(spare);
}

std::shared_ptr<PulseDevicePlayback::Stream> PulseDevicePlayback::takeSpare(const SoundDevice& device, int rate,
                                                                           int channels) {
    if (!spare_ || keptDevice_ != device) return nullptr;
    bool usable = false;
    {
        PulseConnection::Lock lock(*connection_);
        usable = spare_->canPlay(rate, channels);
    }
    if (usable) return std::exchange(spare_, nullptr);
    // Failed, still connecting, or in another format: the next one is opened afresh.
    releaseSpare();
    return nullptr;
}

void PulseDevicePlayback::expectFormat(int rate, int channels) {
    if (rate == spareRate_ && channels == spareChannels_) return;
    spareRate_ = rate;
    spareChannels_ = channels;
    if (!spare_) return;
    releaseSpare();
    openSpare();
}

Task<Result<void>> PulseDevicePlayback::playStreamed(std::shared_ptr<StreamedAudio> audio, SoundDevice device,
                                                     std::function<void()> started) {
    if (!audio || !device.isVirtualMicrophone() || !connection_) co_return fail(playbackError(PlaybackFailure::deviceGone));
    {
        const auto present = devices_.all();
        if (std::find(present.begin(), present.end(), device) == present.end()) {
            co_return fail(playbackError(PlaybackFailure::deviceGone));
        }
    }
    const int rate = audio->sampleRate();
    auto stream = takeSpare(device, rate, 1);
    const bool adopted = stream != nullptr;
    int error = PA_OK;
    if (!adopted) {
        PlayableAudio format;
        format.sampleRate = rate;
        format.channels = 1;
        stream = std::make_shared<Stream>(connection_, std::move(format), false, audio);
        auto opened = openStream(*stream);
        if (!opened) co_return fail(playbackError(PlaybackFailure::deviceGone));
        error = *opened;
    }
    if (error != PA_OK) co_return fail(writeFailureMessage(error));

    const Uuid id = takeDevice(stream);
    // New pieces are written as they are announced, while this playback holds the device.
    struct Listening {
        std::shared_ptr<StreamedAudio> audio;
        ~Listening() { audio->listen(nullptr); }
    } listening{audio};
    audio->listen([this, stream, id] {
        if (current_ != stream || currentId_ != id) return;
        PulseConnection::Lock lock(*connection_);
        stream->more();
    });

    if (co_await isCancelled{}) {
        finish(stream, id);
        co_return cancelledError();
    }
    if (adopted) {
        PulseConnection::Lock lock(*connection_);
        stream->playLive(audio);
    } else {
        PulseConnection::Lock lock(*connection_);
        error = stream->connect(device.id);
    }
    if (keptDevice_ == device) {
        spareRate_ = rate;
        spareChannels_ = 1;
        openSpare();
    }
    if (error != PA_OK) {
        finish(stream, id);
        co_return fail(meansDeviceGone(error) ? playbackError(PlaybackFailure::deviceGone)
                                              : StudioError::failure(writeFailureMessage(error)));
    }

    // No limit while the audio arrives (its producer has its own); once it has ended,
    // its whole duration and the grace.
    std::optional<MainLoop::TimePoint> deadline;
    bool announced = false;
    for (;;) {
        if (current_ != stream || currentId_ != id) co_return cancelledError();
        Stream::Progress progress;
        {
            PulseConnection::Lock lock(*connection_);
            progress = stream->progress();
            // A stream that became ready takes what arrived meanwhile.
            if (progress.ready && !progress.ended) stream->more();
        }
        if (progress.ready && !announced) {
            announced = true;
            if (started) started();
            continue;
        }
        if (progress.ended) {
            finish(stream, id);
            if (progress.error == PA_OK) co_return Result<void>{};
            co_return fail(meansDeviceGone(progress.error) ? playbackError(PlaybackFailure::deviceGone)
                                                           : StudioError::failure(writeFailureMessage(progress.error)));
        }
        const auto now = loop_.now();
        if (!deadline && audio->ended()) {
            deadline = now + playbackAllowance(static_cast<std::int64_t>(std::max<std::size_t>(audio->received(), 1)), rate);
        }
        if (deadline && now >= *deadline) {
            finish(stream, id);
            co_return fail(playbackError(PlaybackFailure::deviceTimeout));
        }
        auto limit = deadline ? std::min(kPlaybackWatchInterval, *deadline - now) : kPlaybackWatchInterval;
        auto change = nextChange(stream, connection_, limit);
        auto woken = co_await change;
        if (!woken) {
            finish(stream, id);
            co_return fail(woken.error());
        }
    }
}

Task<Result<void>> PulseDevicePlayback::writeVerifiedAudio(std::string path, SoundDevice device,
                                                           std::function<void()> started) {
    // Without a sound server (`connection_` null) no device is listed either.
    if (!device.isVirtualMicrophone() || !connection_) co_return fail(playbackError(PlaybackFailure::deviceGone));
    {
        const auto present = devices_.all();
        if (std::find(present.begin(), present.end(), device) == present.end()) {
            co_return fail(playbackError(PlaybackFailure::deviceGone));
        }
    }

    // Awaiters are named: GCC 12 may destroy temporaries of a co_await expression twice.
    auto reading = onWorker([path] { return readPlayableAudio(path); }, WorkLane::fileRead);
    auto audio = co_await reading;
    if (!audio) co_return fail(audio.error());
    const auto allowance = playbackAllowance(audio->frames, audio->sampleRate);
    const int rate = audio->sampleRate;
    const int channels = audio->channels;
    auto stream = takeSpare(device, rate, channels);
    const bool adopted = stream != nullptr;

    int error = PA_OK;
    if (!adopted) {
        stream = std::make_shared<Stream>(connection_, std::move(*audio));
        auto opened = openStream(*stream);
        if (!opened) co_return fail(playbackError(PlaybackFailure::deviceGone));
        error = *opened;
    }
    if (error != PA_OK) co_return fail(writeFailureMessage(error));

    const Uuid id = takeDevice(stream);

    if (co_await isCancelled{}) {
        finish(stream, id);
        co_return cancelledError();
    }
    if (adopted) {
        PulseConnection::Lock lock(*connection_);
        stream->play(std::move(*audio));
    } else {
        PulseConnection::Lock lock(*connection_);
        error = stream->connect(device.id);
    }
    // The next line's stream is set up while this one plays, in this file's format.
    if (keptDevice_ == device) {
        spareRate_ = rate;
        spareChannels_ = channels;
        openSpare();
    }
    if (error != PA_OK) {
        finish(stream, id);
        co_return fail(meansDeviceGone(error) ? playbackError(PlaybackFailure::deviceGone)
                                              : StudioError::failure(writeFailureMessage(error)));
    }

    const auto deadline = loop_.now() + allowance;
    bool announced = false;
    for (;;) {
        if (current_ != stream || currentId_ != id) co_return cancelledError();
        Stream::Progress progress;
        {
            PulseConnection::Lock lock(*connection_);
            progress = stream->progress();
        }
        if (progress.ready && !announced) {
            announced = true;
            if (started) started();
            continue;  // `started` may have stopped this playback
        }
        if (progress.ended) {
            finish(stream, id);
            if (progress.error == PA_OK) co_return Result<void>{};
            co_return fail(meansDeviceGone(progress.error) ? playbackError(PlaybackFailure::deviceGone)
                                                           : StudioError::failure(writeFailureMessage(progress.error)));
        }
        const auto now = loop_.now();
        if (now >= deadline) {
            finish(stream, id);
            co_return fail(playbackError(PlaybackFailure::deviceTimeout));
        }
        auto change = nextChange(stream, connection_, std::min(kPlaybackWatchInterval, deadline - now));
        auto woken = co_await change;
        if (!woken) {
            finish(stream, id);
            co_return fail(woken.error());
        }
    }
}

}  // namespace corvantine
