// Settings of the Alibaba Cloud Model Studio engines (Fun-ASR realtime recognition,
// Qwen-MT translation) read from config.json. Values only; any thread.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "config/app_config.h"

namespace tavq_lib::config {

// Which Model Studio engine an operation uses.
enum class ModelStudioEngine { recognition, translation };

inline constexpr std::string_view kModelStudioHost = "dashscope.aliyuncs.com";
inline constexpr std::string_view kModelStudioIntlHost = "dashscope-intl.aliyuncs.com";
inline constexpr std::string_view kFunAsrEngine = "fun-asr";
inline constexpr std::string_view kQwenMtEngine = "qwen-mt-plus";

// The host: credentials."fun-asr"."host" for recognition; "qwen-mt-plus", then "fun-asr"
// for translation; the Beijing host when none is set. Only the two official hosts are
// allowed; any other value fails with
// "百炼 host 只能是 dashscope.aliyuncs.com 或 dashscope-intl.aliyuncs.com".
tl::expected<std::string, std::string> model_studio_host(const AppConfig& config, ModelStudioEngine engine);

// The Qwen-MT model: "mt"."engine" when it names a Qwen-MT model ("qwen-mt…", letters,
// digits, "-", "." and "_" only), else "qwen-mt-plus".
std::string qwen_mt_model(const AppConfig& config);

}  // namespace tavq_lib::config
