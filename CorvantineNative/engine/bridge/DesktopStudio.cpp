#include "bridge/DesktopStudio.h"

#include <algorithm>
#include <cstring>

#include "bridge/MuteShortcut.h"
#include "bridge/TranslationHost.h"
#include "runtime/Collation.h"
#include "runtime/LanguageTag.h"
#include "runtime/Text.h"

namespace corvantine {

namespace {
constexpr const char* obsUnusable = "无法连接 OBS 译文源，请检查是否有其他枢澜客户端占用。";
constexpr std::size_t renderErrorCapacity = 2048;

std::string_view statusText(PairStatus status) {
    switch (status) {
        case PairStatus::installed:
            return "已安装";
        case PairStatus::supported:
            return "可下载";
        case PairStatus::unsupported:
            return "此设备不支持";
        case PairStatus::unknown:
            break;
    }
    return "状态未知";
}
}  // namespace

DesktopStudio::DesktopStudio(MainLoop& loop, Platform platform)
    : loop_(loop), platform_(std::move(platform)), actions_(makeStudioActions()) {
    studio_ = std::make_unique<Studio>(loop_, std::move(platform_.studio));
    if (platform_.translation) {
        warmth_ = std::make_unique<EngineWarmth>(loop_, platform_.recognizers.get(), *platform_.translation, [this] {
            return !studio_->canChangePreferences() || !platform_.peer->appId().empty() ||
                   platform_.peer->job().has_value() || preparation_.has_value();
        });
    }
}

void DesktopStudio::warmForListening(bool peer) {
    if (!warmth_) return;
    const auto& chosen = studio_->preferences();
    // The other party speaks the target language, translated into the source.
    if (peer) {
        warmth_->listening(chosen.targetLanguage, chosen.sourceLanguage);
    } else {
        warmth_->listening(chosen.sourceLanguage, chosen.targetLanguage);
    }
}

void DesktopStudio::warmForLine() {
    if (!warmth_) return;
    const auto& chosen = studio_->preferences();
    warmth_->translating(chosen.sourceLanguage, chosen.targetLanguage);
}

DesktopStudio::~DesktopStudio() {
    lifetime_.renew();
    if (virtualMicrophoneTask_) virtualMicrophoneTask_->cancel();
}

// ---------------------------------------------------------------- the program's own virtual microphone

namespace {
constexpr const char* virtualMicrophoneCreated = "已创建虚拟麦克风「枢澜虚拟麦克风」，请在会议软件中选择它作为麦克风。";
constexpr const char* virtualMicrophoneWhileListening = "请先停止收音，再创建虚拟麦克风。";
constexpr const char* virtualMicrophoneWhileTesting = "请先停止测试音，再创建虚拟麦克风。";
constexpr const char* virtualMicrophoneWhilePending = "请等待待播的译文播完，再创建虚拟麦克风。";
constexpr const char* virtualMicrophoneInProgress = "正在创建虚拟麦克风，请稍候。";
constexpr const char* virtualMicrophoneUnavailable = "本机无法创建虚拟麦克风。";
}  // namespace

std::string DesktopStudio::virtualMicrophoneRefusal() const {
    if (studio_->listening() || studio_->requesting()) return virtualMicrophoneWhileListening;
    if (studio_->testingOutput()) return virtualMicrophoneWhileTesting;
    if (studio_->queueCount() > 0) return virtualMicrophoneWhilePending;
    return {};
}

bool DesktopStudio::createVirtualMicrophone() {
    std::string refusal = virtualMicrophoneRefusal();
    if (refusal.empty() && virtualMicrophoneTask_ && !virtualMicrophoneTask_->finished()) {
        refusal = virtualMicrophoneInProgress;
    }
    if (refusal.empty() && !platform_.virtualMicrophones) refusal = virtualMicrophoneUnavailable;
    if (!refusal.empty()) {
        studio_->setNotice(refusal);
        return false;
    }
    const auto outputs = studio_->outputs();
    const bool listed = std::any_of(outputs.begin(), outputs.end(), [](const SoundDevice& device) {
        return device.id == VirtualMicrophones::deviceId;
    });
    if (listed) {
        selectVirtualMicrophone();
    } else {
        virtualMicrophoneTask_ = spawn(loop_, createVirtualMicrophoneTask(this, lifetime_.token()));
    }
    return true;
}

Task<void> DesktopStudio::createVirtualMicrophoneTask(DesktopStudio* self, Lifetime::Token alive) {
    auto creating = self->platform_.virtualMicrophones->create();
    auto created = co_await creating;
    if (!alive.alive()) co_return;
    if (!created) {
        if (!created.error().isCancellation()) self->studio_->setNotice(created.error().message());
        co_return;
    }
    // The device list the studio holds may not have caught up with the server yet.
    self->studio_->refresh();
    self->selectVirtualMicrophone();
}

void DesktopStudio::selectVirtualMicrophone() {
    // Choosing an output stops everything: work begun while the device was being made is
    // left alone, and the user chooses it himself.
    if (virtualMicrophoneRefusal().empty() && studio_->outputID() != VirtualMicrophones::deviceId) {
        studio_->selectDevice(VirtualMicrophones::deviceId, true);
    }
    studio_->setNotice(virtualMicrophoneCreated);
}

void DesktopStudio::installHostCallbacks(HostCallbacks callbacks) {
    callbacks_ = callbacks;
    BroadcastHost host;
    if (callbacks.obsWrite != nullptr) {
        host.obsWriter = [write = callbacks.obsWrite](const std::int16_t* samples, std::size_t count,
                                              std::uint32_t rate) -> Result<bool> {
            std::int32_t answer = write(samples, static_cast<std::int64_t>(count), rate);
            if (answer < 0) return fail(obsUnusable);
            return answer > 0;
        };
    }
    if (callbacks.obsRelease != nullptr) host.releaseObs = [release = callbacks.obsRelease] { release(); };
    if (callbacks.render != nullptr) {
        host.cloudRenderer = [render = callbacks.render](const std::string& text, const std::string& language,
                                               const std::string& voice, const std::string& destination) -> Result<void> {
            std::vector<char> error(renderErrorCapacity, '\0');
            std::int32_t status = render(text.c_str(), language.c_str(), voice.c_str(), destination.c_str(),
                                         error.data(), static_cast<std::int64_t>(error.size()));
            if (status == 0) return {};
            std::size_t length = strnlen(error.data(), error.size());
            return fail(text::toValidUtf8(std::string_view(error.data(), length)));
        };
    }
    if (platform_.cloud) {
        // Asked at each line: the host's streaming members come with its cloud services,
        // which it may install before or after this attach.
        host.cloudStreamer = [cloud = platform_.cloud, loop = &loop_](const std::string& text, const std::string& language,
                                                                      const std::string& voice) {
            return cloud->openSpeech(*loop, text, language, voice);
        };
    }
    studio_->attachHost(std::move(host));
}

void DesktopStudio::attachCloud(const CorvantineCloudSpeech* cloud) {
    if (!platform_.cloud) return;
    platform_.cloud->install(cloud);
    // Listed languages change with the cloud's.
    languageOptions_.clear();
    startLanguageCheck();
}

bool DesktopStudio::cloudKeyReady(const std::string& source, const std::string& target) {
    if (!platform_.engines || !platform_.engines->missingKey(source, target)) return true;
    studio_->setNotice(SpeechEngines::keyMissingMessage);
    return false;
}

void DesktopStudio::attach(void* window, HostCallbacks callbacks) {
    installHostCallbacks(callbacks);
    if (host_ || window == nullptr) return;
    host_ = std::make_unique<TranslationHost>(*this, *platform_.translation, *studio_, *platform_.peer);
    spawn(loop_, loadLanguageOptions());
    // The recognizer and the translation engine are not loaded here: they start when
    // listening starts or a line comes (see EngineWarmth), so a program left open holds
    // neither.
    host_->shown();
    if (platform_.shortcuts) {
        // The shortcut is owned by this bridge and unregistered before it goes, so its
        // action never outlives the studio.
        muteShortcut_ = std::make_unique<MuteShortcut>(platform_.shortcuts, [this] { studio_->setMuted(true); });
    }
}

std::optional<std::string> DesktopStudio::command(std::string_view json) {
    auto decoded = decodeCommand(json);
    ActionReply reply;
    if (decoded) {
        if (const auto* handler = actions_.find(decoded->action)) {
            if (waitsForDevices(*decoded)) {
                if (held_.empty()) studio_->whenDevicesRead([this] { runHeldCommands(); });
                held_.push_back(std::move(*decoded));
                reply = ActionReply::accept(true);
            } else {
                reply = (*handler)(*this, *decoded);
            }
        }
    }
    if (reply.array) return std::move(reply.array);
    return encodeSnapshot(snapshot(reply.accepted), &lineJson_);
}

bool DesktopStudio::waitsForDevices(const DesktopCommand& command) {
    const ActionUse use = actions_.use(command.action);
    if (use == ActionUse::reads) return false;
    // Behind a held command every changing one waits too, so that they run in order.
    if (!held_.empty()) return true;
    return use == ActionUse::devices && !studio_->devicesRead();
}

void DesktopStudio::runHeldCommands() {
    while (!held_.empty()) {
        DesktopCommand next = std::move(held_.front());
        held_.pop_front();
        if (const auto* handler = actions_.find(next.action)) (*handler)(*this, next);
    }
}

namespace {
std::vector<DeviceSnapshot> deviceSnapshots(const std::vector<SoundDevice>& devices) {
    std::vector<DeviceSnapshot> out;
    out.reserve(devices.size());
    for (const auto& d : devices) out.push_back({d.id, d.name});
    return out;
}

LineSnapshot lineSnapshot(const Line& line, Speaker speaker) {
    return LineSnapshot{line.id,     line.created, line.source,         line.target,        line.state,
                        line.reason, speaker,      line.sourceLanguage, line.targetLanguage};
}
}  // namespace

Snapshot DesktopStudio::snapshot(bool accepted) const {
    const Studio& studio = *studio_;
    const PeerListener& peer = *platform_.peer;
    Snapshot s;
    s.preferences = studio.preferences();
    s.peerAppId = peer.appId();
    s.peerStatus = peer.status();
    s.peerDraft = peer.draft();
    s.inputs = deviceSnapshots(studio.inputs());
    for (const auto& destination : studio.destinations()) s.outputs.push_back({destination.id(), destination.name()});
    s.inputId = studio.inputID();
    s.outputId = studio.outputID();
    s.lines.reserve(studio.lines().size() + peer.lines().size());
    for (const auto& line : studio.lines()) s.lines.push_back(lineSnapshot(line, Speaker::me));
    for (const auto& line : peer.lines()) s.lines.push_back(lineSnapshot(line, Speaker::peer));
    // Stable: at the same instant the user's own line comes before the other party's.
    std::stable_sort(s.lines.begin(), s.lines.end(),
                     [](const LineSnapshot& a, const LineSnapshot& b) { return a.created < b.created; });
    s.listening = studio.listening();
    s.requesting = studio.requesting();
    s.muted = studio.muted();
    s.manuallyMuted = studio.manuallyMuted();
    s.testingOutput = studio.testingOutput();
    s.draft = studio.draft();
    s.level = studio.level();
    s.notice = studio.notice();
    s.queueCount = static_cast<std::int64_t>(studio.queueCount());
    s.languageStatus = languageStatus_;
    if (platform_.engines) {
        // A direction served by the cloud says whether its key is there, which may change
        // at any moment (the program saves keys): read at every snapshot.
        const auto& chosen = studio.preferences();
        if (auto cloud = platform_.engines->cloudStatus(chosen.sourceLanguage, chosen.targetLanguage)) {
            s.languageStatus = std::move(*cloud);
        }
    }
    s.preparing = preparation_.has_value();
    s.globalMute = muteShortcut_ != nullptr && muteShortcut_->registered();
    s.passthrough = studio.passthrough();
    s.accepted = accepted;
    return s;
}

// ---------------------------------------------------------------- preferences

bool DesktopStudio::applyPreferences(const std::optional<StudioPreferences>& preferences) {
    auto refuse = [this](const char* message) {
        studio_->setNotice(message);
        return false;
    };
    if (!preferences || !platform_.peer->appId().empty() || preparation_) {
        return refuse("请先停止听译，并等待语言准备完成。");
    }
    auto offered = [this](const std::string& code) {
        return std::any_of(languageOptions_.begin(), languageOptions_.end(),
                           [&](const LanguageOption& option) { return option.code == code; });
    };
    if (!offered(preferences->sourceLanguage) || !offered(preferences->targetLanguage)) {
        return refuse("请选择本机支持的翻译语言。");
    }
    const std::string_view systemPrefix = SystemVoices::idPrefix;
    if (preferences->voiceId.starts_with(systemPrefix)) {
        const SystemVoice* voice = platform_.voices->find(std::string_view(preferences->voiceId).substr(systemPrefix.size()));
        if (voice == nullptr || !SystemVoices::matches(*voice, preferences->targetLanguage)) {
            return refuse("所选系统音色不支持目标语言。");
        }
    }
    const StudioPreferences before = studio_->preferences();
    auto saved = studio_->savePreferences(*preferences);
    if (!saved) {
        studio_->setNotice(saved.error().message());
        return false;
    }
    languageStatus_ = statusChecking;
    const auto& chosen = studio_->preferences();
    // Engines loaded for other languages are of no use now; the new ones load when
    // listening starts.
    if (warmth_ && (chosen.sourceLanguage != before.sourceLanguage || chosen.targetLanguage != before.targetLanguage)) {
        warmth_->languagesChanged();
    }
    startLanguageCheck();
    return true;
}

void DesktopStudio::requestPreparation() {
    if (preparation_ || !studio_->canChangePreferences()) return;
    const auto& preferences = studio_->preferences();
    preparation_ = Preparation{preferences.sourceLanguage, preferences.targetLanguage};
    // The preparation warms the pair itself; it is released like any other use.
    if (warmth_) warmth_->used();
    if (host_) host_->preparationChanged();
}

void DesktopStudio::finishPreparation() { preparation_.reset(); }

// ---------------------------------------------------------------- languages

Task<std::vector<LanguageOption>> DesktopStudio::loadLanguageOptions() { return loadLanguageOptionsTask(this); }

Task<std::vector<LanguageOption>> DesktopStudio::loadLanguageOptionsTask(DesktopStudio* self) {
    if (!self->languageOptions_.empty()) co_return self->languageOptions_;
    std::vector<std::string> languages;
    auto supported = co_await self->platform_.translation->supportedLanguages();
    if (supported) languages = std::move(*supported);
    // Another load may have filled the cache while this one waited.
    if (!self->languageOptions_.empty()) co_return self->languageOptions_;
    std::vector<std::string> codes;
    for (const auto& language : languages) {
        std::string code = language::minimalIdentifier(language);
        std::replace(code.begin(), code.end(), '_', '-');
        if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
    }
    std::vector<LanguageOption> options;
    options.reserve(codes.size());
    for (const auto& code : codes) {
        std::string name = language::chineseDisplayName(code);
        const bool cloud = self->platform_.engines && self->platform_.engines->cloudOnly(code);
        options.push_back({code, name.empty() ? code : name, cloud});
    }
    collation::stableSortLocalized(options, [](const LanguageOption& o) -> const std::string& { return o.name; });
    self->languageOptions_ = options;
    co_return options;
}

void DesktopStudio::languageOptions(std::function<void(std::optional<std::string>)> done) {
    spawn(loop_, reportLanguageOptions(this, std::move(done)));
}

Task<void> DesktopStudio::reportLanguageOptions(DesktopStudio* self,
                                                std::function<void(std::optional<std::string>)> done) {
    auto options = co_await self->loadLanguageOptions();
    done(encodeLanguageOptions(options));
}

Task<void> DesktopStudio::checkLanguages() { return checkLanguagesTask(this); }

void DesktopStudio::startLanguageCheck() { spawn(loop_, checkLanguages()); }

Task<void> DesktopStudio::checkLanguagesTask(DesktopStudio* self) {
    const std::string source = self->studio_->preferences().sourceLanguage;
    const std::string target = self->studio_->preferences().targetLanguage;
    auto status = co_await self->platform_.translation->status(source, target);
    if (!status && status.error().isCancellation()) co_return;
    const auto& now = self->studio_->preferences();
    if (now.sourceLanguage != source || now.targetLanguage != target) co_return;
    self->languageStatus_ = std::string(statusText(status ? *status : PairStatus::unknown));
}

}  // namespace corvantine
