// Turns an engine id of the registry, an API key and build options into an idle (not yet
// connected) session. Any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "adapters/tts/session_limits.h"
#include "adapters/tts/tts_build_options.h"
#include "adapters/tts/tts_session.h"

namespace tavq_lib::tts {

// Fails with "未注册的 TTS 引擎：{id}", "尚未配置 {display name} 的 API Key" (blank key) or
// "TTS 引擎 {id} 尚未接线".
tl::expected<std::unique_ptr<TtsSession>, std::string> build(std::string_view engine_id,
                                                             std::string_view api_key,
                                                             const TtsBuildOptions& options,
                                                             const SessionLimits& limits = {});

}  // namespace tavq_lib::tts
