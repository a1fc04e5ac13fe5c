#pragma once

#include <string>
#include <vector>

#include "records/StudioPreferences.h"
#include "runtime/Result.h"
#include "runtime/Task.h"

namespace corvantine {

/// Availability of a language pair on this machine.
enum class PairStatus {
    installed,    ///< translation works now
    supported,    ///< the machine can get the pair (a package to install)
    unsupported,  ///< no way to translate the pair here
    unknown,      ///< the backend cannot tell
};

/// The machine's on-device translation engine.
///
/// Every operation is a main-thread task; blocking work happens on workers. Failures
/// carry a user-facing message (the engine's own description, without any prefix: the
/// callers add theirs). The service outlives every task it returns.
class TranslationService {
public:
    virtual ~TranslationService() = default;

    /// The languages this machine can translate between, as BCP-47 tags.
    virtual Task<Result<std::vector<std::string>>> supportedLanguages() = 0;

    /// The status of translating from `source` to `target` (tags compared by their
    /// minimal identifiers).
    virtual Task<Result<PairStatus>> status(std::string source, std::string target) = 0;

    /// Makes the pair's resources available (installing them, with the user's consent,
    /// where the machine allows it); for an installed pair, warms it up so that the first
    /// line is not slow. `progress` (may be empty) receives 0–1 on the main thread.
    virtual Task<Result<void>> prepare(std::string source, std::string target,
                                       std::function<void(double)> progress) = 0;

    /// Translates the whole `text`.
    virtual Task<Result<std::string>> translate(std::string text, std::string source, std::string target) = 0;

    /// Translates the whole `text`, handing the glossary to engines that can keep terms
    /// themselves. The glossary procedure protects the terms in any case, so an engine
    /// without such a feature ignores it (the default).
    virtual Task<Result<std::string>> translateWithTerms(std::string text, std::string source, std::string target,
                                                         std::vector<GlossaryEntry> glossary) {
        (void)glossary;
        return translate(std::move(text), std::move(source), std::move(target));
    }

    /// The user chose this pair (saved preferences): start what the first request needs.
    /// Returns at once.
    virtual void pairChosen(const std::string& source, const std::string& target) = 0;

    /// Ends what `pairChosen` or earlier requests started and nothing uses now (engine
    /// processes, loaded dictionaries), in the background. A request under way is never
    /// broken off; the next request starts the engine again. Returns at once. The default
    /// holds nothing.
    virtual void release() {}
};

}  // namespace corvantine
