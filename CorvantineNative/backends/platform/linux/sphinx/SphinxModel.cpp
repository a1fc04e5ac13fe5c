#include "platform/linux/sphinx/SphinxModel.h"

#include <system_error>

namespace corvantine::sphinx {

SphinxModel SphinxModel::debianEnglish() {
    const std::filesystem::path root = "/usr/share/pocketsphinx/model/en-us";
    return {root / "en-us", root / "en-us.lm.bin", root / "cmudict-en-us.dict"};
}

bool SphinxModel::installed() const {
    std::error_code error;
    // mdef names the acoustic model's units: without it the folder is no model.
    return std::filesystem::is_regular_file(acousticModel / "mdef", error) &&
           std::filesystem::is_regular_file(languageModel, error) &&
           std::filesystem::is_regular_file(dictionary, error);
}

}  // namespace corvantine::sphinx
