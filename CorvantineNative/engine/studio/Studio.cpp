#include "studio/Studio.h"

#include <algorithm>
#include <utility>

#include "runtime/Text.h"
#include "studio/Preferences.h"

namespace corvantine {

namespace {
constexpr const char* keyInput = "inputDevice";
constexpr const char* keyOutput = "outputDevice";
constexpr const char* keyPreferences = "studioPreferences";
constexpr const char* keyProduct = "product";
constexpr const char* keyPassthrough = "passthrough";

// The cancellation error's text is never shown: a cancelled step leaves the notice empty.
std::string shownMessage(const StudioError& error) { return error.isCancellation() ? std::string() : error.message(); }
}  // namespace

Studio::Studio(MainLoop& loop, StudioEnvironment environment)
    : loop_(loop),
      defaults_(std::move(environment.defaults)),
      availableDevices_(std::move(environment.availableDevices)),
      defaultInputId_(std::move(environment.defaultInputId)),
      devicesReadQuery_(std::move(environment.devicesRead)),
      broadcast_(std::move(environment.broadcast)),
      makeCapture_(std::move(environment.makeCapture)),
      keepMicrophoneReady_(std::move(environment.keepMicrophoneReady)),
      passthroughSink_(std::move(environment.passthrough)) {
    capture_ = makeCapture_();
    defaults_->remove(keyProduct);
    inputID_ = defaults_->text(keyInput).value_or("");
    outputID_ = defaults_->text(keyOutput).value_or("");
    if (auto stored = defaults_->text(keyPreferences)) {
        if (auto decoded = decodePreferencesText(*stored)) {
            if (auto valid = validated(*decoded)) preferences_ = std::move(*valid);
        }
    }
    passthrough_ = defaults_->text(keyPassthrough).value_or("") == "true";
    // Picks the system's default microphone (or the first) when none is stored; the
    // devices may also first arrive with a later refresh, which picks it then.
    refresh();
    Lifetime::Token alive = lifetime_.token();
    // The original voice is lowered under whatever sounds in the virtual microphone.
    broadcast_->setSoundingObserver([this, alive](bool) {
        if (alive.alive()) routePassthrough();
    });
    routePassthrough();
    if (!devicesRead_) {
        firstReadingLimit_ = loop_.postDelayed(firstReadingWait, [this, alive] {
            if (!alive.alive() || devicesRead_) return;
            markDevicesRead();
            refresh();
        });
    }
    if (environment.observeDevices) {
        observedDevices_ = environment.observeDevices([this, alive] {
            loop_.post([this, alive] {
                if (alive.alive()) refresh();
            });
        });
    }
    if (environment.observeSleep) {
        observer_ = environment.observeSleep([this, alive] {
            loop_.post([this, alive] {
                if (!alive.alive()) return;
                asleep_ = true;
                stopAll(sleepNotice);
            });
        });
    }
}

Studio::~Studio() {
    firstReadingLimit_.cancel();
    observedDevices_.reset();
    observer_.reset();
    lifetime_.renew();
    if (worker_) worker_->cancel();
    if (outputTest_) outputTest_->cancel();
    if (translationTimeout_) translationTimeout_->cancel();
    broadcast_->setSoundingObserver(nullptr);
    if (keepMicrophoneReady_) keepMicrophoneReady_(std::nullopt);
    if (passthroughSink_) passthroughSink_(std::nullopt);
}

// ---------------------------------------------------------------- derived members

std::vector<SoundDevice> Studio::inputs() const {
    std::vector<SoundDevice> out;
    std::copy_if(devices_.begin(), devices_.end(), std::back_inserter(out),
                 [](const SoundDevice& d) { return d.isPhysicalMicrophone(); });
    return out;
}

std::vector<SoundDevice> Studio::outputs() const {
    std::vector<SoundDevice> out;
    std::copy_if(devices_.begin(), devices_.end(), std::back_inserter(out),
                 [](const SoundDevice& d) { return d.isVirtualMicrophone(); });
    return out;
}

std::vector<SpeechOutput> Studio::destinations() const {
    std::vector<SpeechOutput> out;
    if (broadcast_->host().obsWriter) out.push_back(SpeechOutput::obs());
    for (auto& device : outputs()) out.push_back(SpeechOutput::device(device));
    return out;
}

std::optional<SoundDevice> Studio::input() const {
    for (auto& device : inputs()) {
        if (device.id == inputID_) return device;
    }
    return std::nullopt;
}

std::optional<SpeechOutput> Studio::output() const {
    for (auto& destination : destinations()) {
        if (destination.id() == outputID_) return destination;
    }
    return std::nullopt;
}

std::size_t Studio::queueCount() const {
    return static_cast<std::size_t>(
        std::count_if(lines_.begin(), lines_.end(), [](const Line& line) { return isPending(line.state); }));
}

bool Studio::canChangePreferences() const {
    return !listening_ && !requesting_ && finishing_.empty() && !testingOutput_ && queueCount() == 0;
}

// ---------------------------------------------------------------- devices

void Studio::refresh() {
    // Asked before the list is read: a reading that ends in between is then in the list.
    if (!devicesRead_ && (!devicesReadQuery_ || devicesReadQuery_())) markDevicesRead();
    devices_ = availableDevices_ ? availableDevices_() : std::vector<SoundDevice>{};
    if (inputID_.empty()) {
        auto candidates = inputs();
        std::string systemDefault = defaultInputId_ ? defaultInputId_() : std::string();
        auto preferred = std::find_if(candidates.begin(), candidates.end(),
                                      [&](const SoundDevice& d) { return !systemDefault.empty() && d.id == systemDefault; });
        if (preferred != candidates.end()) {
            inputID_ = preferred->id;
        } else if (!candidates.empty()) {
            inputID_ = candidates.front().id;
        }
    }
    if (outputID_.empty()) {
        auto candidates = outputs();
        if (candidates.size() == 1) outputID_ = candidates.front().id;
    }
    if (activeInput_) {
        auto current = input();
        if (!current || *current != *activeInput_) {
            stopAll(deviceLostNotice);
            return;
        }
    }
    if (activeOutput_) {
        auto current = output();
        if (!current || *current != *activeOutput_) {
            stopAll(deviceLostNotice);
            return;
        }
    }
    readyMicrophone();
    routePassthrough();
}

bool Studio::devicesRead() {
    if (!devicesRead_ && devicesReadQuery_ && devicesReadQuery_()) refresh();
    return devicesRead_;
}

void Studio::whenDevicesRead(std::function<void()> ready) {
    whenDevicesRead_.push_back(std::move(ready));
    if (devicesRead_) markDevicesRead();
}

void Studio::markDevicesRead() {
    devicesRead_ = true;
    firstReadingLimit_.cancel();
    Lifetime::Token alive = lifetime_.token();
    for (auto& ready : std::exchange(whenDevicesRead_, {})) {
        loop_.post([alive, ready = std::move(ready)] {
            if (alive.alive()) ready();
        });
    }
}

void Studio::selectDevice(const std::string& id, bool isOutput) {
    stopAll("");
    if (!isOutput) {
        inputID_ = id;
        defaults_->setText(keyInput, id);
        asleep_ = false;
        readyMicrophone();
        routePassthrough();
        return;
    }
    if (outputID_ == SpeechOutput::obsId && id != outputID_ && broadcast_->host().releaseObs) broadcast_->host().releaseObs();
    outputID_ = id;
    defaults_->setText(keyOutput, id);
    routePassthrough();
    prepareObsEndpoint();
}

void Studio::attachHost(BroadcastHost host) {
    broadcast_->setHost(std::move(host));
    auto stored = defaults_->text(keyOutput);
    if (!stored || stored->empty()) outputID_ = SpeechOutput::obsId;
    routePassthrough();
    prepareObsEndpoint();
}

void Studio::prepareObsEndpoint() {
    auto chosen = output();
    if (chosen && chosen->isObs() && broadcast_->host().obsWriter) {
        // Lets the host open its link early so the OBS source can connect; the answer
        // does not matter here.
        (void)broadcast_->host().obsWriter(nullptr, 0, 48000);
    }
}

// ---------------------------------------------------------------- capture

bool Studio::toggleCapture() {
    if (testingOutput_) return false;
    asleep_ = false;
    if (listening_ || requesting_) {
        stopAll("");
        return true;
    }
    return startCapture();
}

bool Studio::pushToTalkDown() {
    if (preferences_.talkMode != TalkMode::hold) return false;
    if (holdActive_) return true;
    if (listening_ || requesting_ || testingOutput_) return false;
    if (asleep_) {
        asleep_ = false;
        readyMicrophone();
    }
    holdActive_ = startCapture();
    routePassthrough();  // the original pauses while the person speaks to the translator
    return holdActive_;
}

void Studio::pushToTalkUp() {
    if (!holdActive_) return;
    holdActive_ = false;
    Uuid old = microphoneToken_;
    microphoneToken_ = Uuid::make();
    if (listening_) {
        auto finishing = capture_;
        finishing_[old] = finishing;
        capture_ = makeCapture_();
        finishing->endInput();
    }
    requesting_ = false;
    listening_ = false;
    activeInput_.reset();
    draft_.clear();
    level_ = 0;
    routePassthrough();
}

bool Studio::startCapture() {
    auto chosenInput = input();
    if (!chosenInput) {
        notice_ = "请在音频设备中选择可用的实体麦克风。";
        return false;
    }
    auto chosenOutput = output();
    if (!chosenOutput) {
        notice_ = "请在音频设备中选择译音输出。";
        return false;
    }
    microphoneToken_ = Uuid::make();
    requesting_ = true;
    notice_.clear();
    spawn(loop_, startTask(this, microphoneToken_, *chosenOutput, *chosenInput, lifetime_.token()));
    return true;
}

Task<void> Studio::startTask(Studio* self, Uuid token, SpeechOutput output, SoundDevice input,
                             Lifetime::Token alive) {
    auto current = [self, token, alive] { return alive.alive() && self->microphoneToken_ == token; };
    std::optional<StudioError> failure;
    if (!self->manuallyMuted_) {
        auto prepared = co_await self->broadcast_->prepare(output, current);
        if (!current()) co_return;
        if (!prepared) failure = prepared.error();
    }
    if (!failure) {
        auto authorized = co_await self->capture_->authorize(current);
        if (!current()) co_return;
        if (!authorized) failure = authorized.error();
    }
    if (!failure && self->input() != input) failure = StudioError::failure("麦克风已断开，请重新选择输入设备。");
    if (!failure && self->output() != output) failure = StudioError::failure("虚拟麦克风已断开，请重新选择输出设备。");
    if (!failure) {
        if (!self->manuallyMuted_) {
            self->activeOutput_ = output;
            self->muted_ = false;
        }
        self->activeInput_ = input;
        self->listening_ = true;
        self->readyMicrophone();  // continuous listening records every phrase on one stream
        auto started = self->nextPhrase(input, token);
        if (!started) failure = started.error();
    }
    if (failure && current()) self->stopAll(shownMessage(*failure));
    if (current()) self->requesting_ = false;
}

Result<void> Studio::nextPhrase(const SoundDevice& input, const Uuid& token) {
    Lifetime::Token alive = lifetime_.token();
    return capture_->listen(
        input, preferences_.sourceLanguage,
        [this, alive, token](const std::string& text) {
            if (alive.alive() && microphoneToken_ == token) draft_ = text;
        },
        [this, alive, token](double value) {
            if (alive.alive() && microphoneToken_ == token) level_ = value;
        },
        [this, alive, token, input](Result<std::string> result) {
            if (alive.alive()) phraseCompleted(input, token, std::move(result));
        });
}

void Studio::phraseCompleted(const SoundDevice& input, const Uuid& token, Result<std::string> result) {
    if (auto it = finishing_.find(token); it != finishing_.end()) {
        finishing_.erase(it);
        if (!result) {
            if (!result.error().isCancellation()) notice_ = result.error().message();
        } else if (!result->empty()) {
            submit(*result);
        }
        return;
    }
    if (microphoneToken_ != token) return;
    draft_.clear();
    level_ = 0;
    if (!result && result.error().isInterruption()) {
        // Only this utterance is lost: the person is told, and listening goes on.
        notice_ = result.error().message();
    } else if (!result) {
        stopAll(shownMessage(result.error()));
        return;
    }
    if (result && !result->empty()) submit(*result);
    if (listening_) {
        auto next = nextPhrase(input, token);
        if (!next) stopAll(shownMessage(next.error()));
    }
}

// ---------------------------------------------------------------- output route

void Studio::setMuted(bool mute) {
    if (mute) {
        routeToken_ = Uuid::make();
        if (!testingOutput_) manuallyMuted_ = true;
        bool wasTesting = testingOutput_;
        muted_ = true;
        activeOutput_.reset();
        invalidateWork();
        if (wasTesting) notice_ = "已停止测试音。";
        routePassthrough();
        return;
    }
    if (testingOutput_) return;
    routeToken_ = Uuid::make();
    if (auto chosen = output()) {
        manuallyMuted_ = false;
        activeOutput_ = *chosen;
        muted_ = false;
        notice_.clear();
    } else {
        notice_ = "请先在音频设备中选择虚拟麦克风。";
    }
    routePassthrough();
}

bool Studio::testOutput() {
    if (!canChangePreferences() || !muted_) {
        notice_ = "请先停止收音、静音并等待队列清空。";
        return false;
    }
    auto chosen = output();
    if (!chosen) {
        notice_ = "请选择可用的虚拟麦克风。";
        return false;
    }
    routeToken_ = Uuid::make();
    activeOutput_ = *chosen;
    testingOutput_ = true;
    notice_.clear();
    outputTest_ = spawn(loop_, testToneTask(this, routeToken_, *chosen, lifetime_.token()));
    return true;
}

Task<void> Studio::testToneTask(Studio* self, Uuid token, SpeechOutput output, Lifetime::Token alive) {
    auto played = co_await self->broadcast_->playTestTone(output);
    if (!alive.alive() || self->routeToken_ != token) co_return;
    self->outputTest_.reset();
    self->testingOutput_ = false;
    self->activeOutput_.reset();
    self->notice_ = played ? "测试音已送至 " + output.name() + "。" : shownMessage(played.error());
}

// ---------------------------------------------------------------- stopping

void Studio::stopAll(const std::string& notice) {
    microphoneToken_ = Uuid::make();
    routeToken_ = Uuid::make();
    capture_->stop();
    for (auto& [token, finishing] : finishing_) finishing->stop();
    finishing_.clear();
    holdActive_ = false;
    manuallyMuted_ = false;
    listening_ = false;
    requesting_ = false;
    muted_ = true;
    level_ = 0;
    draft_.clear();
    activeInput_.reset();
    activeOutput_.reset();
    invalidateWork();
    notice_ = notice;
    readyMicrophone();
    routePassthrough();
}

void Studio::readyMicrophone() {
    if (!keepMicrophoneReady_) return;
    std::optional<SoundDevice> ready;
    if ((preferences_.talkMode == TalkMode::hold || listening_) && !asleep_) ready = input();
    keepMicrophoneReady_(ready);
}

std::optional<PassthroughRoute> Studio::passthroughRoute() const {
    if (!passthrough_) return std::nullopt;
    auto microphone = input();
    auto chosen = output();
    // Never to OBS (it records the microphone itself), and never a device into itself.
    const SoundDevice* target = chosen ? chosen->soundDevice() : nullptr;
    if (!microphone || !target || !microphone->isPhysicalMicrophone() || microphone->id == target->id) {
        return std::nullopt;
    }
    PassthroughGain gain = PassthroughGain::unity;
    if (manuallyMuted_ || holdActive_) {
        gain = PassthroughGain::muted;
    } else if (broadcast_->sounding()) {
        gain = PassthroughGain::ducked;
    }
    return PassthroughRoute{*microphone, *target, gain};
}

void Studio::routePassthrough() {
    if (passthroughSink_) passthroughSink_(passthroughRoute());
}

bool Studio::setPassthrough(bool on) {
    if (on && outputID_ == SpeechOutput::obsId) {
        notice_ = passthroughObsNotice;
        return false;
    }
    passthrough_ = on;
    defaults_->setText(keyPassthrough, on ? "true" : "false");
    if (notice_ == passthroughObsNotice) notice_.clear();
    routePassthrough();
    return true;
}

void Studio::invalidateWork() {
    workToken_ = Uuid::make();
    if (worker_) {
        worker_->cancel();
        worker_.reset();
    }
    if (translationJob_) resolve(translationJob_->id, cancelledError());
    if (outputTest_) {
        outputTest_->cancel();
        outputTest_.reset();
    }
    testingOutput_ = false;
    broadcast_->stop();
    for (auto& line : lines_) {
        if (isPending(line.state)) line.state = Delivery::cancelled;
    }
}

// ---------------------------------------------------------------- preferences

Result<void> Studio::savePreferences(const StudioPreferences& preferences) {
    if (!canChangePreferences()) return fail("请先停止收音，并等待当前片段处理完成。");
    auto valid = validated(preferences);
    if (!valid) return fail(valid.error());
    defaults_->setText(keyPreferences, encodePreferences(*valid));
    preferences_ = std::move(*valid);
    notice_.clear();
    asleep_ = false;
    readyMicrophone();
    return {};
}

// ---------------------------------------------------------------- line pipeline

bool Studio::submit(const std::string& text) {
    if (testingOutput_) {
        notice_ = "请等待测试音结束后再提交。";
        return false;
    }
    std::string trimmed = text::trim(text);
    if (trimmed.empty()) return false;
    // Bytes first: one user-perceived character may carry any number of combining marks,
    // and the line is copied into every snapshot.
    if (trimmed.size() > maxLineBytes || text::characterCount(trimmed) > maxLineCharacters) {
        notice_ = "每段最多 500 个字符，请拆成短句。";
        return false;
    }
    if (queueCount() >= maxPendingLines) {
        notice_ = "待播队列已满，此句未加入播出。";
        return false;
    }
    if (lines_.size() >= maxKeptLines) lines_.erase(lines_.begin());
    Line line;
    line.id = Uuid::make();
    line.created = loop_.wallNow();
    line.source = std::move(trimmed);
    line.sourceLanguage = preferences_.sourceLanguage;
    line.targetLanguage = preferences_.targetLanguage;
    if (!muted_) line.playbackDevice = activeOutput_;
    lines_.push_back(std::move(line));
    notice_.clear();
    if (!worker_) worker_ = spawn(loop_, run(this, workToken_, lifetime_.token()));
    return true;
}

Line* Studio::findLine(const Uuid& id) {
    auto it = std::find_if(lines_.begin(), lines_.end(), [&](const Line& line) { return line.id == id; });
    return it == lines_.end() ? nullptr : &*it;
}

Task<void> Studio::run(Studio* self, Uuid token, Lifetime::Token alive) {
    auto current = [&] { return alive.alive() && self->workToken_ == token; };
    while (current()) {
        auto next = std::find_if(self->lines_.begin(), self->lines_.end(),
                                 [](const Line& line) { return line.state == Delivery::waiting; });
        if (next == self->lines_.end()) break;
        const Uuid id = next->id;
        next->state = Delivery::translating;
        auto translated = co_await translate(self, next->source, next->sourceLanguage, next->targetLanguage,
                                             self->preferences_.glossary);
        if (!alive.alive()) co_return;

        std::optional<StudioError> failure;
        if (!translated) {
            failure = translated.error();
        } else if (text::trim(*translated).empty()) {
            failure = StudioError::failure("未收到译文。");
        } else if (co_await cancellationRequested()) {
            failure = StudioError::cancelled();
        } else if (Line* line = self->findLine(id)) {
            line->target = *translated;
            const bool speak = !self->muted_ && line->playbackDevice && self->activeOutput_ &&
                               *self->activeOutput_ == *line->playbackDevice;
            if (speak) {
                line->state = Delivery::synthesizing;
                auto started = [self, id, token, alive] {
                    if (!alive.alive() || self->workToken_ != token) return;
                    if (Line* playing = self->findLine(id)) playing->state = Delivery::playing;
                };
                auto played = co_await self->broadcast_->play(*translated, line->targetLanguage,
                                                              self->preferences_.voiceId, *line->playbackDevice, started);
                if (!alive.alive()) co_return;
                if (co_await cancellationRequested()) {
                    failure = StudioError::cancelled();
                } else if (!played) {
                    failure = played.error();
                } else if (Line* done = self->findLine(id)) {
                    done->state = Delivery::played;
                }
            } else {
                line->state = Delivery::subtitle;
            }
        }
        if (failure && current()) {
            if (Line* line = self->findLine(id)) {
                line->state = Delivery::held;
                line->reason = failure->message();
            }
            self->notice_ = failure->message();
            if (failure->isKeyRefusal() && (self->listening_ || self->requesting_)) {
                // Every further line would be refused too: listening stops, as when the
                // recognition refuses the key. Not from inside this worker, which the stop
                // cancels.
                self->loop_.post([self, token, alive, notice = failure->message()] {
                    if (alive.alive() && self->workToken_ == token) self->stopAll(notice);
                });
            }
        }
    }
    if (current()) self->worker_.reset();
}

void Studio::setTranslationJob(std::optional<TranslationJob> job) {
    translationJob_ = std::move(job);
    if (jobObserver_) jobObserver_();
}

Task<Result<std::string>> Studio::translate(Studio* self, std::string text, std::string from, std::string to,
                                            std::vector<GlossaryEntry> glossary) {
    if (co_await cancellationRequested()) co_return cancelledError();
    TranslationJob job{Uuid::make(), std::move(text), std::move(from), std::move(to), std::move(glossary)};
    // Made apart from the co_await expression: GCC 12 destroys a capturing lambda that is
    // a temporary of that expression twice (here: a double free of the job's texts).
    auto reply = awaitCallback<std::string>(
        [self, job](MainLoop& loop, Completion<std::string> done) -> std::function<void()> {
            self->translationReply_ = std::move(done);
            if (self->translationTimeout_) self->translationTimeout_->cancel();
            self->translationTimeout_ = spawn(loop, translationGuard(self, job.id));
            self->setTranslationJob(job);
            return {};
        });
    Result<std::string> answered = co_await reply;
    co_return answered;
}

Task<void> Studio::translationGuard(Studio* self, Uuid jobId) {
    auto slept = co_await sleepFor(translationWait);
    if (!slept) co_return;  // cancelled: the answer came first
    self->resolve(jobId, fail("语言资源准备超时，请检查系统翻译语言下载后重试。"));
}

void Studio::resolve(const Uuid& id, Result<std::string> outcome) {
    if (!translationJob_ || translationJob_->id != id) return;
    if (translationTimeout_) {
        translationTimeout_->cancel();
        translationTimeout_.reset();
    }
    setTranslationJob(std::nullopt);
    if (translationReply_) {
        auto reply = std::move(translationReply_);
        translationReply_ = nullptr;
        reply(std::move(outcome));
    }
}

}  // namespace corvantine
