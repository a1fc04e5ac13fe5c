#pragma once

#include <functional>
#include <string>
#include <vector>

#include "records/StudioPreferences.h"
#include "runtime/Result.h"
#include "runtime/Task.h"
#include "runtime/Uuid.h"

namespace corvantine {

/// One text to translate, with its languages and the glossary it must respect.
struct TranslationJob {
    /// Identity of the request; the answer carries it back.
    Uuid id;
    /// The text to translate (UTF-8).
    std::string source;
    /// BCP-47 tags.
    std::string sourceLanguage;
    std::string targetLanguage;
    /// Terms whose rendering is fixed, in the user's order.
    std::vector<GlossaryEntry> glossary;

    bool operator==(const TranslationJob&) const = default;
};

/// Translates one whole text from the job's source language into its target language,
/// or fails with the engine's message. Called on the main thread, possibly several times
/// for one job, never concurrently; each returned task must be awaitable while `render`
/// runs. `render` requires a non-empty function.
using TranslateFunction = std::function<Task<Result<std::string>>(std::string)>;

/// Translates `job.source` so that every glossary term found in it comes out exactly as
/// the glossary's `target` says, whatever the engine would have made of it.
///
/// Terms are found case-insensitively, longest source first; a term that begins or ends
/// with a Latin, Greek or Cyrillic letter or a decimal digit matches only where no such
/// character touches it from outside ("cat" is not found in "category", but "OBS" is
/// found between Chinese characters). Found terms are sent to the engine as placeholders
/// and put back afterwards; when the engine drops, alters or repeats a placeholder, the
/// text between the terms is translated piece by piece and the pieces are joined around
/// the terms (with no separator for Chinese and Japanese targets, one space otherwise).
/// A text that is one term alone is answered without the engine. Entries with an empty
/// source are ignored.
///
/// The expression that finds the terms is compiled on a worker the first time a glossary
/// is seen and kept for the next few glossaries, so that a glossary change costs the
/// main thread nothing and later lines only the matching.
///
/// Fails with `translate`'s own failure (unchanged, so cancellation stays cancellation),
/// or with "术语表无法编译：" and the expression compiler's error name. Main thread.
Task<Result<std::string>> render(TranslationJob job, TranslateFunction translate);

}  // namespace corvantine
