// The program's cloud voice: rendering a translated line into a WAV file with a MiniMax
// voice, and the rules shared with the voice catalogue and cloning (voice ids, the
// configured host, the session and key for an operation).
//
// Every operation reads the configuration file and the key anew. render_wav blocks its
// calling thread (the native library's render worker) and runs its own single-threaded
// runtime, so several renders on different threads share nothing. Error texts are the
// user-facing Chinese messages, shown unchanged; none ever contains a key.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <tl/expected.hpp>

#include "adapters/tts/session_limits.h"
#include "adapters/tts/tts_session.h"
#include "config/app_config.h"
#include "credential/key_store.h"
#include "credential/purpose.h"

namespace desktop::voice {

using tavq_lib::config::AppConfig;
using Status = tl::expected<void, std::string>;

inline constexpr std::size_t kMaxSamples = 7'200'000;  // 300 s at 24 kHz
inline constexpr std::size_t kMaxTextScalars = 10'000;

// What a render may be given besides its four texts. The defaults are the product's;
// tests shorten the limits and pass their own key store.
struct RenderOptions {
    std::chrono::milliseconds overall{45000};
    tavq_lib::tts::SessionLimits session;
    tavq_lib::credential::KeyStore* store = nullptr;  // nullptr: the Secret Service
};

// The voice id without one leading "minimax:": 1 to 256 bytes of ASCII letters, digits,
// space, "(", ")", "-", "_", no white space at either end; else "MiniMax 音色 ID 无效".
tl::expected<std::string, std::string> provider_id(std::string_view voice_id);

// The configured MiniMax host ("minimax-speech" extra "host"), or the mainland host when
// none; anything but one of the official host names exactly is
// "MiniMax host 必须是官方 API 域名".
tl::expected<std::string, std::string> provider_host(const AppConfig& config);

// The language hint MiniMax gets for a language tag: "Chinese,Yue" for "yue…", a language
// table code as it is, else "auto". Only the part before the first "-" or "_" counts.
std::string language_hint(std::string_view language);

// The API key of a purpose, from the Secret Service and the configuration file.
tl::expected<std::string, std::string> credential(const AppConfig& config,
                                                  tavq_lib::credential::Purpose purpose,
                                                  tavq_lib::credential::KeyStore* store = nullptr);

// Validates and stores a key the user typed for a purpose.
Status voice_save_key(std::string_view key, tavq_lib::credential::Purpose purpose,
                      tavq_lib::credential::KeyStore* store = nullptr);

// An idle MiniMax session for a voice and language hint with the configured host, group id
// and key.
tl::expected<std::unique_ptr<tavq_lib::tts::TtsSession>, std::string> speech_session(
    const AppConfig& config, std::string_view voice_id, std::string_view language_hint,
    const RenderOptions& options = {});

// Renders `text` with the MiniMax voice `voice_id` into a new WAV file at `output_path`
// (absolute, ".wav", not yet existing). The file appears only once complete, and nothing
// that exists there is ever replaced; on failure no file is left behind.
Status render_wav(std::string_view text, std::string_view language, std::string_view voice_id,
                  std::string_view output_path);
Status render_wav(std::string_view text, std::string_view language, std::string_view voice_id,
                  std::string_view output_path, const RenderOptions& options);

// Receives a line's audio as it arrives: each non-empty piece of 16-bit mono samples at the
// session's rate. Called on the rendering thread.
using AudioSink = std::function<void(const std::vector<std::int16_t>& samples, std::uint32_t rate)>;

// What a stopped render reports (never shown: whoever stopped it no longer listens).
inline constexpr const char* kStopped = "合成已停止";

// Stops a streamed render from any thread: its runtime ends at once and stream_speech
// returns kStopped.
class RenderStop {
public:
    void stop();
    bool stopped() const;
    // The render's own: its runtime while it runs; false when stopped already.
    bool bind(boost::asio::io_context* runtime);
    void unbind();

private:
    mutable std::mutex mutex_;
    boost::asio::io_context* runtime_ = nullptr;
    bool stopped_ = false;
};

// Renders `text` with the MiniMax voice `voice_id` as render_wav does (the same checks in
// the same order, less the output path's; the same limits and messages), handing each
// piece of audio to `sink` as it arrives instead of writing a file. Blocks until the line
// is complete or failed, or until `stop` (when given) is asked.
Status stream_speech(std::string_view text, std::string_view language, std::string_view voice_id,
                     const AudioSink& sink, const RenderOptions& options = {}, RenderStop* stop = nullptr);

}  // namespace desktop::voice
