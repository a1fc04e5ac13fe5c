// MiniMax's voice list, sample upload and voice clone over HTTPS.
//
// Every call tries the manager's hosts in order: a host that cannot be reached, or that
// answers with an HTTP status outside 200–299, makes the call try the next one, and only
// the last such failure is reported. An answer whose "base_resp" is missing or carries an
// error code ends the call at once with its explanation (see check_base_resp).
//
// Each call takes a deadline covering all its hosts (the callers' limits: 45 s for a
// refresh, 120 s for upload and clone together); a call that reaches it fails with
// ErrorKind::timed_out and the caller says what the limit means to the user.
//
// Blocking: a call holds its calling thread until the answer, a failure or the deadline;
// run it on a blocking pool, never on the async runtime's threads. A manager may be used
// from several threads at once. The API key is sent only as the bearer header and never
// appears in a result or an error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "adapters/tts/voices/clone_request.h"
#include "adapters/tts/voices/voice_info.h"

namespace tavq_lib::net {
class HttpClient;
}

namespace tavq_lib::tts::voices {

inline constexpr std::size_t kMaxUploadBytes = 20 * 1024 * 1024;

using Clock = std::chrono::steady_clock;

enum class ErrorKind {
    failed,     // `message` is the user's text
    timed_out,  // the deadline passed; the caller words it
};

struct VoiceError {
    ErrorKind kind = ErrorKind::failed;
    std::string message;
};

template <typename T>
using VoiceResult = tl::expected<T, VoiceError>;

class VoiceManager {
public:
    // A manager for this key and these hosts, tried in order; no hosts means MiniMax's
    // official hosts in their fixed order.
    static VoiceManager with_hosts(std::string api_key, std::vector<std::string> hosts);

    // POST /v1/get_voice {"voice_type": "all"} → parse_voice_list of the answer.
    VoiceResult<std::vector<VoiceInfo>> list_voices(Clock::time_point deadline) const;

    // POST /v1/files/upload, a multipart form with "purpose" = "voice_clone" and the file
    // part "file" (the bytes, `file_name`, `mime`) → "file"."file_id". More than 20 MiB
    // fails before any host is contacted with "音频文件过大（{size} MB），上限 20 MB".
    VoiceResult<std::int64_t> upload_sample(std::string_view bytes, std::string_view file_name,
                                            std::string_view mime, Clock::time_point deadline) const;

    // POST /v1/voice_clone with the request as JSON → the service's verdict.
    VoiceResult<CloneResult> clone_voice(const CloneRequest& request, Clock::time_point deadline) const;

    const std::vector<std::string>& hosts() const { return hosts_; }

private:
    VoiceManager(std::string api_key, std::vector<std::string> hosts);

    std::string api_key_;
    std::vector<std::string> hosts_;
    std::shared_ptr<const net::HttpClient> client_;  // null when libcurl failed to start
    std::string client_error_;
};

}  // namespace tavq_lib::tts::voices
