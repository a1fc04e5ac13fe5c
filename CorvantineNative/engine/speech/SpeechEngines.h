#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CloudSpeech.h"
#include "platform/SpeechRecognizer.h"
#include "platform/TranslationService.h"
#include "runtime/MainLoop.h"

namespace corvantine {

/// Chooses, stage by stage, between the device's engines and the cloud's: recognition on
/// the device where it has the language, translation on the device where it has the
/// pair, the cloud otherwise — or the cloud for everything it serves when the user chose
/// the cloud first and a key is saved.
///
/// The studio sees only the two routed services it hands out (`recognizers`,
/// `translation`). Main thread only, like the services it routes.
class SpeechEngines {
public:
    static constexpr const char* statusCloudReady = "云端可用";
    static constexpr const char* statusKeyMissing = "需保存百炼 API Key";
    static constexpr const char* keyMissingMessage = "此语言对需要云端引擎：请先在设置中保存阿里云百炼 API Key。";

    /// `cloudFirst` tells the user's choice at every decision (empty: the device first).
    SpeechEngines(MainLoop& loop, std::shared_ptr<SpeechRecognizers> deviceRecognizers,
                  std::unique_ptr<TranslationService> deviceTranslation, std::shared_ptr<CloudSpeech> cloud,
                  std::function<bool()> cloudFirst);
    ~SpeechEngines();

    SpeechEngines(const SpeechEngines&) = delete;
    SpeechEngines& operator=(const SpeechEngines&) = delete;

    /// The routed recognizers; they live as long as this object's shared state.
    std::shared_ptr<SpeechRecognizers> recognizers();
    /// The routed translation service (made once; the caller owns it and must not let it
    /// outlive this object).
    std::unique_ptr<TranslationService> takeTranslation();

    /// Whether recognising `language`, or translating `source` → `target`, goes to the
    /// cloud now. The device's translation languages count once they have been read
    /// (`TranslationService::supportedLanguages` of the routed service); before that a
    /// pair counts as the device's.
    bool usesCloud(const std::string& source, const std::string& target);
    /// Whether the cloud is needed and no key is saved: work in that direction is refused.
    bool missingKey(const std::string& source, const std::string& target);
    /// `statusCloudReady` or `statusKeyMissing` for a direction that uses the cloud; none
    /// otherwise (the device's status applies).
    std::optional<std::string> cloudStatus(const std::string& source, const std::string& target);
    /// True for a language only the cloud serves: neither the device's recognition nor
    /// its translation has it.
    bool cloudOnly(const std::string& language);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<TranslationService> translation_;
};

}  // namespace corvantine
