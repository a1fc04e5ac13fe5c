#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/linux/espeak/EspeakCatalog.h"

using namespace corvantine;
using namespace corvantine::espeak;

namespace {

struct TagCase {
    const char* espeak;
    std::optional<std::string> tag;
};

// espeak-ng's language names, as its voices list them, and the tags they become.
const TagCase tagCases[] = {
    {"en-us", "en-US"},
    {"en-gb", "en-GB"},
    {"es-419", "es-419"},
    {"fr-fr", "fr-FR"},
    {"pt-br", "pt-BR"},
    {"fa-latn", "fa-Latn"},
    {"en-gb-scotland", "en-GB-scotland"},
    {"en-gb-x-rp", "en-GB-x-rp"},
    {"vi-vn-x-central", "vi-VN-x-central"},
    {"chr-US-Qaaa-x-west", "chr-Qaaa-US-x-west"},  // script written after the region
    {"en-us-nyc", "en-US-x-nyc"},                  // "nyc" fits no public subtag
    {"cmn", "zh"},                                 // canonical code for Mandarin
    {"cmn-latn-pinyin", "zh"},                     // reads Han text; Latin only for pinyin
    {"yue", "yue"},
    {"hyw", "hyw"},
    {"EN-US", "en-US"},
    {"piqd", std::nullopt},  // four letters: not a language code
    {"", std::nullopt},
    {"x-west", std::nullopt},
    {"en-!!", std::nullopt},
};

class EspeakLanguageTag : public ::testing::TestWithParam<TagCase> {};

TEST_P(EspeakLanguageTag, BecomesProperBcp47) {
    const TagCase& c = GetParam();
    EXPECT_EQ(languageTag(c.espeak), c.tag) << c.espeak;
}

INSTANTIATE_TEST_SUITE_P(Table, EspeakLanguageTag, ::testing::ValuesIn(tagCases));

// A slice of espeak-ng's own list, in its order and with its priorities.
std::vector<RawVoice> listed() {
    return {
        {"sit/cmn", "Chinese (Mandarin, latin as English)", {{"cmn", 5}, {"zh-cmn", 5}, {"zh", 5}}},
        {"sit/cmn-Latn-pinyin", "Chinese (Mandarin, latin as Pinyin)", {{"cmn-latn-pinyin", 5}, {"zh-cmn", 5}, {"zh", 5}}},
        {"iro/chr", "Cherokee ", {{"chr-US-Qaaa-x-west", 5}}},
        {"gmw/en-029", "English (Caribbean)", {{"en-029", 5}, {"en", 10}}},
        {"gmw/en", "English (Great Britain)", {{"en-gb", 2}, {"en", 2}}},
        {"gmw/en-US", "English (America)", {{"en-us", 2}, {"en", 3}}},
        {"roa/es", "Spanish (Spain)", {{"es", 5}}},
        {"roa/es-419", "Spanish (Latin America)", {{"es-419", 5}, {"es-mx", 6}, {"es", 6}}},
        {"roa/fr-BE", "French (Belgium)", {{"fr-be", 5}, {"fr", 8}}},
        {"roa/fr", "French (France)", {{"fr-fr", 5}, {"fr", 5}}},
        {"art/piqd", "Klingon", {{"piqd", 5}}},
        {"sit/yue", "Chinese (Cantonese)", {{"yue", 5}, {"zh-yue", 5}, {"zh", 8}}},
        {"", "Nameless", {{"de", 5}}},
        {"gmw/none", "No languages", {}},
    };
}

TEST(EspeakCatalog, OffersVoicesThatCanSpeakTheirLanguage) {
    Catalog catalog(listed());
    std::vector<SystemVoice> expected = {
        {"sit/cmn-Latn-pinyin", "Chinese (Mandarin, latin as Pinyin)", "zh"},
        {"iro/chr", "Cherokee", "chr-Qaaa-US-x-west"},
        {"gmw/en-029", "English (Caribbean)", "en-029"},
        {"gmw/en", "English (Great Britain)", "en-GB"},
        {"gmw/en-US", "English (America)", "en-US"},
        {"roa/es", "Spanish (Spain)", "es"},
        {"roa/es-419", "Spanish (Latin America)", "es-419"},
        {"roa/fr-BE", "French (Belgium)", "fr-BE"},
        {"roa/fr", "French (France)", "fr-FR"},
        {"sit/yue", "Chinese (Cantonese)", "yue"},
    };
    EXPECT_EQ(catalog.voices(), expected);
}

TEST(EspeakCatalog, DefaultVoiceFollowsEspeakPreferences) {
    Catalog catalog(listed());
    struct Case {
        const char* language;
        const char* voice;  // null: none
    };
    const Case cases[] = {
        {"en-US", "gmw/en-US"},   // tagged exactly so
        {"en_us", "gmw/en-US"},
        {"en", "gmw/en"},         // "en" listed with priority 2 beats 3 and 10
        {"es", "roa/es"},
        {"es-MX", "roa/es-419"},  // listed as "es-mx"
        {"fr", "roa/fr"},         // priority 5 beats 8
        {"fr-CA", "roa/fr"},      // by the language code
        {"zh", "sit/cmn-Latn-pinyin"},
        {"zh-Hans", "sit/cmn-Latn-pinyin"},  // by the code; the rule rejects it later
        {"yue-HK", "sit/yue"},
        {"de", nullptr},          // the only German voice had no identifier
        {"ja", nullptr},
    };
    for (const Case& c : cases) {
        const SystemVoice* voice = catalog.defaultVoice(c.language);
        if (c.voice == nullptr) {
            EXPECT_EQ(voice, nullptr) << c.language;
        } else {
            ASSERT_NE(voice, nullptr) << c.language;
            EXPECT_EQ(voice->id, c.voice) << c.language;
        }
    }
}

}  // namespace
