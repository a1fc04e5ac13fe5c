#include "input/PeerListening.h"

#include <algorithm>

#include "input/MicrophoneCapture.h"
#include "runtime/Text.h"
#include "studio/Preferences.h"

namespace corvantine {

PeerListening::PeerListening(MainLoop& loop, PeerListeningEnvironment environment)
    : loop_(loop),
      environment_(std::move(environment)),
      direction_(reversed(StudioPreferences{})),
      segmenter_(loop, UtteranceSegmenter::Timing{phraseSilence, phraseLimit, finalWait}) {
    if (environment_.observeSleep) {
        Lifetime::Token alive = lifetime_.token();
        sleepObserver_ = environment_.observeSleep([this, alive] {
            loop_.post([this, alive] {
                if (alive.alive()) stop();  // silently: the studio shows the sleep notice
            });
        });
    }
}

PeerListening::~PeerListening() {
    sleepObserver_.reset();
    jobObserver_ = nullptr;
    stop();
    lifetime_.renew();
}

std::vector<IdName> PeerListening::apps() {
    std::vector<IdName> out;
    for (auto& app : environment_.audio->applications()) out.push_back(IdName{app.id, app.name});
    return out;
}

// ---------------------------------------------------------------- session

void PeerListening::start(const std::string& id, const StudioPreferences& preferences,
                          std::function<void(const std::string&)> onError) {
    stop();
    direction_ = reversed(preferences);
    onError_ = std::move(onError);
    appID_ = id;
    status_ = connectingStatus;
    startup_ = spawn(loop_, startup(this, generation_, id, lifetime_.token()));
}

Task<void> PeerListening::startup(PeerListening* self, Uuid token, std::string id, Lifetime::Token alive) {
    auto permitted = co_await MicrophoneCapture::speechPermission();
    if (!alive.alive() || self->generation_ != token) co_return;  // abandoned: quietly
    Result<void> connected = permitted ? self->connect(token, id) : Result<void>(fail(permitted.error()));
    if (connected || self->generation_ != token) co_return;
    self->failWith(std::string(notStartedPrefix) + connected.error().message());
}

Result<void> PeerListening::connect(const Uuid& token, const std::string& id) {
    // Only what the sound server lists can be heard; this program is never listed.
    auto listed = environment_.audio->applications();
    if (std::none_of(listed.begin(), listed.end(), [&](const ListeningApp& app) { return app.id == id; })) {
        return fail(appGoneMessage);
    }
    auto& recognizers = *environment_.recognizers;
    if (!recognizers.supports(direction_.sourceLanguage)) return fail(dictationUnavailableMessage);
    recognizers.warmUp(direction_.sourceLanguage);

    // A slot per session, so that a late callback of an old recording can never reach a
    // new session's phrase.
    auto slot = std::make_shared<AudioSlot>();
    AudioInputs::AudioSink audio = [slot](const std::int16_t* samples, std::size_t count) {
        // The lock keeps `append` and the phrase's end of audio apart: once the main
        // thread has emptied the slot, no sample reaches the ended session.
        std::lock_guard lock(slot->mutex);
        if (slot->session) slot->session->append(samples, count);
    };
    Lifetime::Token alive = lifetime_.token();
    AudioInputs::FailureSink failed = [this, alive, token](const StudioError& error) {
        if (alive.alive()) streamFailed(token, error);
    };
    auto recording = environment_.audio->recordApplication(id, std::move(audio), std::move(failed));
    if (!recording) return fail(recording.error());
    if (!*recording) return fail(appGoneMessage);
    stream_ = std::move(*recording);
    slot_ = std::move(slot);
    status_ = listeningStatus;
    recognize();
    return {};
}

void PeerListening::streamFailed(const Uuid& token, const StudioError& error) {
    if (token != generation_) return;
    // The recording ends with the cancellation error when the application quits: that
    // ends listening without a word. An application that merely stopped playing is still
    // recorded (its recording waits for its sound), so it never gets here. Anything else
    // — the sound server going away included — is a failure the user reads.
    if (error.isCancellation()) {
        stop();
    } else {
        failWith(error.message());
    }
}

// ---------------------------------------------------------------- phrases

void PeerListening::recognize() {
    phrase_ = Uuid::make();
    auto session = environment_.recognizers->makeSession(direction_.sourceLanguage);
    if (!session) {
        failWith(std::string(recognitionStoppedPrefix) + dictationUnavailableMessage);
        return;
    }
    recognition_ = session;
    requestOpen_ = true;
    {
        std::lock_guard lock(slot_->mutex);
        slot_->session = session;
    }
    Lifetime::Token alive = lifetime_.token();
    const Uuid token = generation_;
    const Uuid phrase = phrase_;
    session->start([this, alive, token, phrase](RecognitionEvent event) {
        if (alive.alive()) phraseEvent(token, phrase, std::move(event));
    });
    segmenter_.begin([this] { phraseInputClosed(); }, [this] { failWith(timeoutMessage); });
}

void PeerListening::phraseEvent(const Uuid& token, const Uuid& phrase, RecognitionEvent event) {
    if (token != generation_ || phrase != phrase_) return;
    if (auto* partial = std::get_if<RecognitionPartial>(&event)) {
        draft_ = partial->text;
        segmenter_.partial(partial->text);
    } else if (auto* finished = std::get_if<RecognitionFinal>(&event)) {
        draft_ = finished->text;
        closePhrase();
    } else {
        const auto& error = std::get<RecognitionError>(event);
        if (error.code == RecognitionError::noSpeech) {
            closePhrase();
        } else if (error.code == RecognitionError::interrupted) {
            // Only this phrase broke off: what was heard of it is kept, the user is told,
            // and the next phrase starts afresh.
            if (onError_) onError_(error.message);
            closePhrase();
        } else {
            failWith(std::string(recognitionStoppedPrefix) + error.message);
        }
    }
}

void PeerListening::phraseInputClosed() {
    closeAudio();
    segmenter_.awaitFinal();
}

void PeerListening::closeAudio() {
    if (!requestOpen_) return;
    requestOpen_ = false;
    {
        std::lock_guard lock(slot_->mutex);
        slot_->session.reset();
    }
    recognition_->endAudio();
}

void PeerListening::closePhrase() {
    std::string text = text::trim(draft_);
    if (!text.empty()) enqueue(text);
    draft_.clear();
    segmenter_.reset();
    // The recognizer may end a phrase on its own while audio still flows; what follows
    // belongs to the next phrase. The finished recognition is released for good.
    requestOpen_ = false;
    {
        std::lock_guard lock(slot_->mutex);
        slot_->session.reset();
    }
    recognition_->cancel();
    recognition_.reset();
    recognize();
}

// ---------------------------------------------------------------- translation queue

void PeerListening::enqueue(const std::string& text) {
    Line line;
    line.id = Uuid::make();
    line.created = loop_.wallNow();
    line.source = text;
    line.sourceLanguage = direction_.sourceLanguage;
    line.targetLanguage = direction_.targetLanguage;
    if (queue_.size() >= maxJobs) {
        line.state = Delivery::held;
        line.reason = backlogReason;
    } else {
        line.state = Delivery::translating;
        queue_.push_back(TranslationJob{line.id, text, direction_.sourceLanguage, direction_.targetLanguage,
                                        direction_.glossary});
    }
    lines_.push_back(std::move(line));
    if (lines_.size() > maxLines) lines_.erase(lines_.begin());
    if (!job_ && !queue_.empty()) setJob(queue_.front());
}

void PeerListening::resolve(const Uuid& id, const std::string& target, const std::string& error) {
    if (queue_.empty() || queue_.front().id != id) return;
    if (Line* line = findLine(id)) {
        line->target = target;
        line->reason = error;
        line->state = error.empty() ? Delivery::subtitle : Delivery::held;
    }
    queue_.pop_front();
    setJob(queue_.empty() ? std::nullopt : std::optional<TranslationJob>(queue_.front()));
}

void PeerListening::setJob(std::optional<TranslationJob> job) {
    job_ = std::move(job);
    if (jobObserver_) jobObserver_();
}

Line* PeerListening::findLine(const Uuid& id) {
    auto it = std::find_if(lines_.begin(), lines_.end(), [&](const Line& line) { return line.id == id; });
    return it == lines_.end() ? nullptr : &*it;
}

// ---------------------------------------------------------------- stopping

void PeerListening::failWith(const std::string& message) {
    auto onError = std::move(onError_);
    stop();
    if (onError) onError(message);
}

void PeerListening::stop() {
    generation_ = Uuid::make();
    if (startup_) startup_->cancel();
    startup_.reset();
    segmenter_.reset();
    if (slot_) {
        std::lock_guard lock(slot_->mutex);
        slot_->session.reset();
    }
    slot_.reset();
    if (recognition_) recognition_->cancel();
    recognition_.reset();
    requestOpen_ = false;
    if (stream_) {
        // Stopped now; destroyed in a later turn, because this may run inside the
        // recording's own failure callback.
        std::shared_ptr<AudioStream> stream(std::move(stream_));
        stream->stop();
        loop_.post([stream = std::move(stream)]() mutable { stream.reset(); });
    }
    for (auto& line : lines_) {
        if (isPending(line.state)) line.state = Delivery::cancelled;
    }
    queue_.clear();
    if (job_) setJob(std::nullopt);
    appID_.clear();
    status_.clear();
    draft_.clear();
    onError_ = nullptr;
}

}  // namespace corvantine
