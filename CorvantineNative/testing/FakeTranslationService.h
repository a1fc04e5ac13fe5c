#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/TranslationService.h"
#include "testing/PendingReplies.h"

namespace corvantine::testing {

/// A translation service whose answers a test sets. Calls are counted and recorded;
/// answers are decided when the call is made and arrive in a later turn of the loop like
/// a real backend's. With `holdTranslations`, `holdStatus` or an empty `prepareAnswer`
/// those calls hang until the test answers them; a hanging call whose task is cancelled
/// ends with the cancellation error. Main thread only.
class FakeTranslationService final : public TranslationService {
public:
    struct TranslateCall {
        std::string text;
        std::string source;
        std::string target;
    };
    using Pair = std::pair<std::string, std::string>;

    std::vector<std::string> languages;
    std::optional<StudioError> languagesFailure;
    PairStatus pairStatus = PairStatus::installed;
    int supportedLanguagesCalls = 0;
    std::vector<Pair> chosenPairs;
    /// How many times `release` was called.
    int released = 0;
    /// text → translation; texts not listed come back prefixed with "译:".
    std::map<std::string, std::string> translations;
    std::optional<StudioError> translateFailure;

    /// Translations hang until `answerTranslation`.
    bool holdTranslations = false;
    /// Status queries hang until `answerStatus`.
    bool holdStatus = false;
    /// The answer every preparation gets at once; none: it hangs until `answerPrepare`.
    std::optional<Result<void>> prepareAnswer = Result<void>();

    std::vector<TranslateCall> translateCalls;
    std::vector<Pair> statusCalls;
    std::vector<Pair> prepareCalls;

    Task<Result<std::vector<std::string>>> supportedLanguages() override {
        ++supportedLanguagesCalls;
        if (languagesFailure) return languageWaits_.wait(Result<std::vector<std::string>>(fail(*languagesFailure)));
        return languageWaits_.wait(Result<std::vector<std::string>>(languages));
    }
    Task<Result<PairStatus>> status(std::string source, std::string target) override {
        statusCalls.emplace_back(std::move(source), std::move(target));
        if (holdStatus) return statusWaits_.wait(std::nullopt);
        return statusWaits_.wait(Result<PairStatus>(pairStatus));
    }
    Task<Result<void>> prepare(std::string source, std::string target, std::function<void(double)>) override {
        prepareCalls.emplace_back(std::move(source), std::move(target));
        return prepareWaits_.wait(prepareAnswer);
    }
    Task<Result<std::string>> translate(std::string text, std::string source, std::string target) override {
        translateCalls.push_back({text, std::move(source), std::move(target)});
        if (holdTranslations) return translateWaits_.wait(std::nullopt);
        if (translateFailure) return translateWaits_.wait(Result<std::string>(fail(*translateFailure)));
        auto it = translations.find(text);
        return translateWaits_.wait(Result<std::string>(it != translations.end() ? it->second : "译:" + text));
    }
    void pairChosen(const std::string& source, const std::string& target) override {
        chosenPairs.emplace_back(source, target);
    }
    void release() override { ++released; }

    /// Answer the oldest hanging call of each kind; false when none hangs.
    bool answerTranslation(Result<std::string> outcome) { return translateWaits_.resolve(std::move(outcome)); }
    bool answerStatus(Result<PairStatus> outcome) { return statusWaits_.resolve(std::move(outcome)); }
    bool answerPrepare(Result<void> outcome) { return prepareWaits_.resolve(std::move(outcome)); }
    std::size_t translationsHanging() const { return translateWaits_.hanging(); }
    std::size_t translationsAbandoned() const { return translateWaits_.abandoned(); }
    std::size_t statusHanging() const { return statusWaits_.hanging(); }
    std::size_t preparesHanging() const { return prepareWaits_.hanging(); }

    /// Ends every hanging wait with the cancellation error; returns how many there were.
    std::size_t cancelHanging() {
        return languageWaits_.cancelAll() + statusWaits_.cancelAll() + prepareWaits_.cancelAll() +
               translateWaits_.cancelAll();
    }

private:
    PendingReplies<std::vector<std::string>> languageWaits_;
    PendingReplies<PairStatus> statusWaits_;
    PendingReplies<void> prepareWaits_;
    PendingReplies<std::string> translateWaits_;
};

}  // namespace corvantine::testing
