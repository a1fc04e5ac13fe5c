// The languages the Model Studio cloud engines serve for Corvantine: each row names a
// language by its minimal BCP-47 tag, the language hint Fun-ASR realtime takes for it and
// the language name Qwen-MT takes in `translation_options`. Only languages that both
// services document are listed, so every row serves recognition and translation alike.
// Immutable; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavq_lib::domain {

struct CloudLanguage {
    std::string_view tag;          // minimal BCP-47 tag: "zh", "en", …
    std::string_view asr_hint;     // Fun-ASR `language_hints` value
    std::string_view mt_name;      // Qwen-MT `source_lang` / `target_lang` value
};

std::span<const CloudLanguage> cloud_languages();

// The row of a BCP-47 tag. Only the language subtag decides (case-insensitive; "-" or
// "_" separate subtags), so "en-US" finds "en" and "zh-Hans-CN" finds "zh". Nothing for
// a language the cloud does not serve.
std::optional<CloudLanguage> cloud_language(std::string_view tag);

// The Qwen-MT language name for a tag: "Traditional Chinese" for Chinese in the Hant
// script or the regions TW, HK and MO, else the row's name. Nothing for a language the
// cloud does not serve.
std::optional<std::string> qwen_mt_language(std::string_view tag);

// {"recognition":[tags],"translation":[tags]}, compact, in the table's order.
std::string cloud_languages_json();

}  // namespace tavq_lib::domain
