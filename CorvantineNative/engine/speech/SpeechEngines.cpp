#include "speech/SpeechEngines.h"

#include <algorithm>

#include "runtime/LanguageTag.h"
#include "speech/CloudRecognizers.h"

namespace corvantine {

namespace {
bool contains(const std::vector<std::string>& tags, const std::string& tag) {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}
}  // namespace

struct SpeechEngines::Shared {
    MainLoop& loop;
    std::shared_ptr<SpeechRecognizers> deviceRecognizers;
    std::shared_ptr<CloudSpeech> cloud;
    std::shared_ptr<CloudRecognizers> cloudRecognizers;
    std::function<bool()> cloudFirst;
    /// The device's translation languages (minimal tags), once read.
    std::optional<std::vector<std::string>> deviceLanguages;

    bool cloudPreferred() { return cloudFirst && cloudFirst() && cloud->keyAvailable(); }

    bool cloudRecognizes(const std::string& language) { return cloudRecognizers->supports(language); }

    bool cloudTranslates(const std::string& source, const std::string& target) {
        const auto languages = cloud->languages().translation;
        return contains(languages, language::minimalIdentifier(source)) &&
               contains(languages, language::minimalIdentifier(target));
    }

    /// The device may have the pair: both languages are among its translation languages
    /// (or they have not been read yet).
    bool deviceMayTranslate(const std::string& source, const std::string& target) {
        if (!deviceLanguages) return true;
        return contains(*deviceLanguages, language::minimalIdentifier(source)) &&
               contains(*deviceLanguages, language::minimalIdentifier(target));
    }

    bool recognitionInCloud(const std::string& language) {
        if (!cloudRecognizes(language)) return false;
        return cloudPreferred() || !deviceRecognizers || !deviceRecognizers->supports(language);
    }

    /// The route as far as it can be told at once (the device's own pair check is a task).
    bool translationInCloud(const std::string& source, const std::string& target) {
        if (!cloudTranslates(source, target)) return false;
        return cloudPreferred() || !deviceMayTranslate(source, target);
    }
};

namespace {

/// Recognition by route: each utterance goes where the language is served now.
class RoutedRecognizers final : public SpeechRecognizers {
public:
    explicit RoutedRecognizers(std::shared_ptr<SpeechEngines::Shared> shared) : shared_(std::move(shared)) {}

    bool supports(const std::string& language) override {
        return shared_->cloudRecognizes(language) ||
               (shared_->deviceRecognizers && shared_->deviceRecognizers->supports(language));
    }

    std::shared_ptr<RecognitionSession> makeSession(const std::string& language) override {
        if (shared_->recognitionInCloud(language)) return shared_->cloudRecognizers->makeSession(language);
        return shared_->deviceRecognizers ? shared_->deviceRecognizers->makeSession(language) : nullptr;
    }

    void warmUp(const std::string& language) override {
        if (!shared_->recognitionInCloud(language) && shared_->deviceRecognizers) {
            shared_->deviceRecognizers->warmUp(language);
        }
    }

    void release() override {
        if (shared_->deviceRecognizers) shared_->deviceRecognizers->release();
    }

private:
    std::shared_ptr<SpeechEngines::Shared> shared_;
};

/// Translation by route. The device's pair check decides between the two only where
/// both could serve and the device comes first.
class RoutedTranslation final : public TranslationService {
public:
    RoutedTranslation(std::shared_ptr<SpeechEngines::Shared> shared, std::unique_ptr<TranslationService> device)
        : shared_(std::move(shared)), device_(std::move(device)) {}

    Task<Result<std::vector<std::string>>> supportedLanguages() override { return languagesTask(this); }

    Task<Result<PairStatus>> status(std::string source, std::string target) override {
        return statusTask(this, std::move(source), std::move(target));
    }

    Task<Result<void>> prepare(std::string source, std::string target, std::function<void(double)> progress) override {
        return prepareTask(this, std::move(source), std::move(target), std::move(progress));
    }

    Task<Result<std::string>> translate(std::string text, std::string source, std::string target) override {
        return translateTask(this, std::move(text), std::move(source), std::move(target), {});
    }

    Task<Result<std::string>> translateWithTerms(std::string text, std::string source, std::string target,
                                                 std::vector<GlossaryEntry> glossary) override {
        return translateTask(this, std::move(text), std::move(source), std::move(target), std::move(glossary));
    }

    void pairChosen(const std::string& source, const std::string& target) override {
        if (!shared_->translationInCloud(source, target)) device_->pairChosen(source, target);
    }

    void release() override { device_->release(); }

private:
    static Task<Result<std::vector<std::string>>> languagesTask(RoutedTranslation* self) {
        auto device = co_await self->device_->supportedLanguages();
        std::vector<std::string> languages;
        if (device) {
            std::vector<std::string> minimal;
            for (const auto& language : *device) minimal.push_back(language::minimalIdentifier(language));
            self->shared_->deviceLanguages = minimal;
            languages = *device;
        }
        const auto cloud = self->shared_->cloud->languages();
        // Listed for the cloud: what it can both hear and translate.
        for (const auto& language : cloud.translation) {
            if (contains(cloud.recognition, language) && !contains(languages, language)) languages.push_back(language);
        }
        if (!device && languages.empty()) co_return tl::unexpected(device.error());
        co_return languages;
    }

    /// True when the cloud serves the pair now.
    static Task<bool> routeToCloud(RoutedTranslation* self, std::string source, std::string target) {
        auto& shared = *self->shared_;
        if (!shared.cloudTranslates(source, target)) co_return false;
        if (shared.cloudPreferred() || !shared.deviceMayTranslate(source, target)) co_return true;
        auto status = co_await self->device_->status(source, target);
        co_return !status || *status != PairStatus::installed;
    }

    static Task<Result<PairStatus>> statusTask(RoutedTranslation* self, std::string source, std::string target) {
        auto toCloud = routeToCloud(self, source, target);
        if (co_await toCloud) co_return PairStatus::installed;
        co_return co_await self->device_->status(std::move(source), std::move(target));
    }

    static Task<Result<void>> prepareTask(RoutedTranslation* self, std::string source, std::string target,
                                          std::function<void(double)> progress) {
        auto toCloud = routeToCloud(self, source, target);
        if (co_await toCloud) {
            if (progress) progress(1.0);
            co_return Result<void>();
        }
        co_return co_await self->device_->prepare(std::move(source), std::move(target), std::move(progress));
    }

    static Task<Result<std::string>> translateTask(RoutedTranslation* self, std::string text, std::string source,
                                                   std::string target, std::vector<GlossaryEntry> glossary) {
        auto toCloud = routeToCloud(self, source, target);
        if (!co_await toCloud) {
            co_return co_await self->device_->translateWithTerms(std::move(text), std::move(source),
                                                                 std::move(target), std::move(glossary));
        }
        std::shared_ptr<CloudSpeech> cloud = self->shared_->cloud;
        auto job = [cloud, text = std::move(text), source = std::move(source), target = std::move(target),
                    glossary = std::move(glossary)]() { return cloud->translate(text, source, target, glossary); };
        auto translating = onWorker(std::move(job), WorkLane::cloudTranslation);
        co_return co_await translating;
    }

    std::shared_ptr<SpeechEngines::Shared> shared_;
    std::unique_ptr<TranslationService> device_;
};

}  // namespace

SpeechEngines::SpeechEngines(MainLoop& loop, std::shared_ptr<SpeechRecognizers> deviceRecognizers,
                             std::unique_ptr<TranslationService> deviceTranslation, std::shared_ptr<CloudSpeech> cloud,
                             std::function<bool()> cloudFirst)
    : shared_(std::make_shared<Shared>(Shared{loop, std::move(deviceRecognizers), cloud,
                                              std::make_shared<CloudRecognizers>(loop, cloud), std::move(cloudFirst),
                                              std::nullopt})),
      translation_(std::make_unique<RoutedTranslation>(shared_, std::move(deviceTranslation))) {}

SpeechEngines::~SpeechEngines() = default;

std::shared_ptr<SpeechRecognizers> SpeechEngines::recognizers() { return std::make_shared<RoutedRecognizers>(shared_); }

std::unique_ptr<TranslationService> SpeechEngines::takeTranslation() { return std::move(translation_); }

bool SpeechEngines::usesCloud(const std::string& source, const std::string& target) {
    return shared_->recognitionInCloud(source) || shared_->translationInCloud(source, target);
}

bool SpeechEngines::missingKey(const std::string& source, const std::string& target) {
    return usesCloud(source, target) && !shared_->cloud->keyAvailable();
}

std::optional<std::string> SpeechEngines::cloudStatus(const std::string& source, const std::string& target) {
    if (!usesCloud(source, target)) return std::nullopt;
    return std::string(shared_->cloud->keyAvailable() ? statusCloudReady : statusKeyMissing);
}

bool SpeechEngines::cloudOnly(const std::string& language) {
    const std::string tag = language::minimalIdentifier(language);
    if (shared_->deviceRecognizers && shared_->deviceRecognizers->supports(tag)) return false;
    if (shared_->deviceLanguages && contains(*shared_->deviceLanguages, tag)) return false;
    return shared_->cloudRecognizes(tag);
}

}  // namespace corvantine
