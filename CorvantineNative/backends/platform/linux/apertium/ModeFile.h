#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Result.h"

namespace corvantine::apertium {

/// One installed translation direction: a mode file named "<source>-<target>.mode".
struct PairMode {
    std::string sourceCode;  ///< Apertium's code as written in the file name ("eng")
    std::string targetCode;  ///< ("spa")
    std::string source;      ///< minimal BCP-47 tag of sourceCode ("en")
    std::string target;      ///< ("es")
    std::filesystem::path file;

    bool operator==(const PairMode&) const = default;
};

/// The translation modes in `directory`, sorted by file name. Only plain pair modes
/// count: variants ("eng-cat_valencia", "spa-eng_US") and helper modes
/// ("eng-spa-tagger") are skipped, so each direction has one pipeline. A missing or
/// unreadable directory has no modes. Blocking file-system reads: workers only.
std::vector<PairMode> listPairModes(const std::filesystem::path& directory);

/// The mode for translating `source` into `target` (tags compared by minimal
/// identifier), or null.
const PairMode* findMode(const std::vector<PairMode>& modes, std::string_view source, std::string_view target);

/// One program of a pipeline: argv, program name first.
using Stage = std::vector<std::string>;

/// Turns a mode file's command line into the stages of a null-flush pipeline.
///
/// The line is read as the simple shell pipeline Apertium writes: words separated by
/// blanks, single quotes, double quotes and backslashes, stages separated by "|". "$1"
/// (the generator's mark option) becomes "-n", so unknown words carry no marks; "$2"
/// (an optional tagger option) is dropped. Every program gets "-z" right after its name
/// unless it already has it, as Apertium itself does for null-flush mode. Anything else a
/// shell would interpret (redirections, ";", "&", other expansions, command
/// substitution) makes the mode unusable: fails with a Chinese message.
Result<std::vector<Stage>> nullFlushStages(std::string_view commandLine);

/// Reads `file` and returns `nullFlushStages` of its content. Blocking: workers only.
Result<std::vector<Stage>> readNullFlushStages(const std::filesystem::path& file);

}  // namespace corvantine::apertium
