#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/TranslationService.h"

namespace corvantine::testing {

/// A translation service whose answers a test sets. Calls are counted; answers arrive in a
/// later turn of the loop like a real backend's.
class FakeTranslationService final : public TranslationService {
public:
    std::vector<std::string> languages;
    std::optional<StudioError> languagesFailure;
    PairStatus pairStatus = PairStatus::installed;
    int supportedLanguagesCalls = 0;
    std::vector<std::pair<std::string, std::string>> chosenPairs;
    /// text → translation; texts not listed come back prefixed with "译:".
    std::map<std::string, std::string> translations;
    std::optional<StudioError> translateFailure;

    Task<Result<std::vector<std::string>>> supportedLanguages() override { return supported(this); }
    Task<Result<PairStatus>> status(std::string, std::string) override { return statusTask(this); }
    Task<Result<void>> prepare(std::string, std::string, std::function<void(double)>) override { return prepared(); }
    Task<Result<std::string>> translate(std::string text, std::string, std::string) override {
        return translated(this, std::move(text));
    }
    void pairChosen(const std::string& source, const std::string& target) override {
        chosenPairs.emplace_back(source, target);
    }

private:
    static Task<Result<std::vector<std::string>>> supported(FakeTranslationService* self) {
        ++self->supportedLanguagesCalls;
        auto turn = co_await sleepFor(MainLoop::Duration::zero());
        if (!turn) co_return fail(turn.error());
        if (self->languagesFailure) co_return fail(*self->languagesFailure);
        co_return self->languages;
    }
    static Task<Result<PairStatus>> statusTask(FakeTranslationService* self) {
        auto turn = co_await sleepFor(MainLoop::Duration::zero());
        if (!turn) co_return fail(turn.error());
        co_return self->pairStatus;
    }
    static Task<Result<void>> prepared() { co_return Result<void>(); }
    static Task<Result<std::string>> translated(FakeTranslationService* self, std::string text) {
        auto turn = co_await sleepFor(MainLoop::Duration::zero());
        if (!turn) co_return fail(turn.error());
        if (self->translateFailure) co_return fail(*self->translateFailure);
        auto it = self->translations.find(text);
        co_return it != self->translations.end() ? it->second : "译:" + text;
    }
};

}  // namespace corvantine::testing
