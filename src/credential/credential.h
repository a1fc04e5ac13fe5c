// Which MiniMax key a cloud operation uses, and saving a key the user typed.
//
// Synchronous (the key store may block); runs on the calling operation's thread. Keys are
// returned to the caller only; no text produced here ever contains one.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "config/app_config.h"
#include "config/model_studio.h"
#include "credential/key_store.h"
#include "credential/purpose.h"

namespace tavq_lib::credential {

inline constexpr std::string_view kCloneAccount = "TAVQ/tts/minimax-clone/api_key";

// The store account of a purpose's own key ("speech" uses the minimax-speech registry
// row's account, "recognition" the fun-asr row's: "TAVQ/stt/fun-asr/api_key").
std::string_view account_for(Purpose purpose);

// The Model Studio key (Fun-ASR and Qwen-MT share it): the store item
// "TAVQ/stt/fun-asr/api_key" as stored, else config.json's key of "fun-asr" (which falls
// back to "qwen-mt-plus") for recognition, of "qwen-mt-plus" then "fun-asr" for
// translation, trimmed. Without a key: the store failure's text when the store failed,
// else kNoModelStudioKey.
inline constexpr std::string_view kNoModelStudioKey =
    "此语言对需要云端引擎：请先在设置中保存阿里云百炼 API Key。";
// `in_store`, when given, is set to whether the store held the key (false when its read
// failed).
tl::expected<std::string, std::string> model_studio_key(const config::AppConfig& config,
                                                        config::ModelStudioEngine engine, KeyStore& store,
                                                        bool* in_store = nullptr);

// Whether config.json holds a Model Studio key for either engine (no store access).
bool config_has_model_studio_key(const config::AppConfig& config);

// The MiniMax key for `purpose` (speech or clone; recognition is model_studio_key), from four sources in order: the store item of the purpose, the
// file's key of the purpose's engine, the store item of the other purpose, the file's key
// of the other engine. Store keys come back as stored, file keys trimmed. Without a key:
// the text of the last store failure, else "请先保存 MiniMax 合成 API Key" (speech) or
// "请先保存 MiniMax 按量付费 API Key" (clone).
tl::expected<std::string, std::string> credential(const config::AppConfig& config,
                                                  Purpose purpose, KeyStore& store);

// Validates the typed key (trimmed: 1 to 4096 bytes, every byte printable ASCII other than
// space, else "请输入有效的 MiniMax API Key") and stores it under the purpose's account.
tl::expected<void, std::string> save_key(std::string_view key, Purpose purpose,
                                         KeyStore& store);

}  // namespace tavq_lib::credential
