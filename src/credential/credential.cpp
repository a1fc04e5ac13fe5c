#include "credential/credential.h"

#include "adapters/tts/engine_registry.h"
#include "util/text.h"

namespace tavq_lib::credential {
namespace {

using config::kFunAsrEngine;
using config::kQwenMtEngine;
using config::ModelStudioEngine;

std::string_view speech_account() {
    // The registry row always exists; the account is taken from it so both stay one.
    return tts::TtsEngineSpec::find(tts::kMiniMaxSpeechEngine)->keychain_account;
}

std::string_view recognition_account() {
    return tts::SttEngineSpec::find(kFunAsrEngine)->keychain_account;
}

std::string_view engine_for(Purpose purpose) {
    return purpose == Purpose::speech ? tts::kMiniMaxSpeechEngine : tts::kMiniMaxCloneEngine;
}

Purpose other(Purpose purpose) {
    return purpose == Purpose::speech ? Purpose::clone : Purpose::speech;
}

}  // namespace

std::string_view to_string(Purpose purpose) {
    switch (purpose) {
        case Purpose::speech:
            return "speech";
        case Purpose::clone:
            return "clone";
        case Purpose::recognition:
            return "recognition";
    }
    return "speech";
}

std::optional<Purpose> purpose_from_string(std::string_view text) {
    if (text == "speech") return Purpose::speech;
    if (text == "clone") return Purpose::clone;
    if (text == "recognition") return Purpose::recognition;
    return std::nullopt;
}

std::string_view account_for(Purpose purpose) {
    switch (purpose) {
        case Purpose::speech:
            return speech_account();
        case Purpose::clone:
            return kCloneAccount;
        case Purpose::recognition:
            return recognition_account();
    }
    return speech_account();
}

tl::expected<std::string, std::string> model_studio_key(const config::AppConfig& config, ModelStudioEngine engine,
                                                        KeyStore& store, bool* in_store) {
    std::optional<CredentialError> failure;
    auto stored = store.read_key(recognition_account());
    if (in_store != nullptr) *in_store = stored && stored->has_value();
    if (stored && *stored) return std::move(**stored);
    if (!stored) failure = std::move(stored.error());
    auto from_file = engine == ModelStudioEngine::recognition ? config.api_key(kFunAsrEngine)
                                                              : config.api_key(kQwenMtEngine);
    if (!from_file && engine == ModelStudioEngine::translation) from_file = config.api_key(kFunAsrEngine);
    if (from_file) return std::move(*from_file);
    if (failure) return tl::unexpected(failure->message());
    return tl::unexpected(std::string(kNoModelStudioKey));
}

bool config_has_model_studio_key(const config::AppConfig& config) {
    return config.api_key(kFunAsrEngine).has_value() || config.api_key(kQwenMtEngine).has_value();
}

tl::expected<std::string, std::string> credential(const config::AppConfig& config,
                                                  Purpose purpose, KeyStore& store) {
    if (purpose == Purpose::recognition) return model_studio_key(config, ModelStudioEngine::recognition, store);
    std::optional<CredentialError> last_failure;
    auto from_store = [&](Purpose which) -> std::optional<std::string> {
        auto read = store.read_key(account_for(which));
        if (!read) {
            last_failure = std::move(read.error());
            return std::nullopt;
        }
        return std::move(*read);
    };
    auto from_file = [&](Purpose which) { return config.api_key(engine_for(which)); };

    if (auto key = from_store(purpose)) return std::move(*key);
    if (auto key = from_file(purpose)) return std::move(*key);
    if (auto key = from_store(other(purpose))) return std::move(*key);
    if (auto key = from_file(other(purpose))) return std::move(*key);
    if (last_failure) return tl::unexpected(last_failure->message());
    return tl::unexpected(std::string(purpose == Purpose::speech
                                          ? "请先保存 MiniMax 合成 API Key"
                                          : "请先保存 MiniMax 按量付费 API Key"));
}

tl::expected<void, std::string> save_key(std::string_view key, Purpose purpose,
                                         KeyStore& store) {
    auto trimmed = util::trim(key);
    bool valid = !trimmed.empty() && trimmed.size() <= 4096;
    for (unsigned char c : trimmed)
        if (c < 33 || c > 126) valid = false;
    if (!valid) return tl::unexpected(std::string("请输入有效的 MiniMax API Key"));
    if (auto stored = store.set_key(account_for(purpose), trimmed); !stored)
        return tl::unexpected(stored.error().message());
    return {};
}

}  // namespace tavq_lib::credential
