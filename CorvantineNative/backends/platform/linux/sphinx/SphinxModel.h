#pragma once

#include <filesystem>

namespace corvantine::sphinx {

/// The files of one pocketsphinx model: an acoustic model folder, an n-gram language
/// model and a pronunciation dictionary.
struct SphinxModel {
    std::filesystem::path acousticModel;
    std::filesystem::path languageModel;
    std::filesystem::path dictionary;

    /// US English as Debian's pocketsphinx-en-us package installs it.
    static SphinxModel debianEnglish();

    /// True when all three are present (the package may be missing or half removed).
    /// A few file-system checks; any thread.
    bool installed() const;
};

}  // namespace corvantine::sphinx
