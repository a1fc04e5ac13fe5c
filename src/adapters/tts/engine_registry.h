// The static registries of cloud engines: speech synthesis (TtsEngineSpec, which `build`
// turns into sessions) and speech recognition (SttEngineSpec, consulted only for the
// API-key fallback of the configuration file). Immutable; any thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace tavq_lib::tts {

// One keychain account and the config.json `extra` field that would also hold it.
struct AdditionalCredential {
    std::string_view account;
    std::string_view extra_field;
};

struct TtsEngineSpec {
    std::string_view id;
    std::string_view display_name;
    std::string_view keychain_account;  // where the engine's API key is kept
    std::span<const AdditionalCredential> additional_credentials;  // descriptive only
    std::string_view notes;
    unsigned default_sample_rate = 0;  // Hz

    // The row whose id equals `id` exactly (case-sensitive), or nothing.
    static std::optional<TtsEngineSpec> find(std::string_view id);
    static std::span<const TtsEngineSpec> all();
};

struct SttEngineSpec {
    std::string_view id;
    std::string_view display_name;
    std::string_view keychain_account;
    std::string_view notes;
    std::optional<std::string_view> paired_translation_engine;
    bool transcription_only = false;

    static std::optional<SttEngineSpec> find(std::string_view id);
    static std::span<const SttEngineSpec> all();
};

inline constexpr std::string_view kMiniMaxSpeechEngine = "minimax-speech";
inline constexpr std::string_view kMiniMaxCloneEngine = "minimax-clone";
inline constexpr std::string_view kCartesiaEngine = "cartesia-sonic";

}  // namespace tavq_lib::tts
