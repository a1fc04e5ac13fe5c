// What the program relies on from the MiniMax speech service: its official API hosts and
// the calls made to them. Every MiniMax client (streaming synthesis, voice list, sample
// upload, voice clone) takes its hosts and paths from here, so no other host is ever
// reachable from product code.
//
// Every call authenticates with "Authorization: Bearer {API key}". A configured host
// narrows the list to that host, and must be one of these. A host that cannot be reached
// makes a call try the next one; only the last failure is reported.
#pragma once

#include <array>
#include <string_view>

namespace tavq_lib::tts::minimax {

// Tried in this order: Beijing region, mainland, older mainland, international.
inline constexpr std::array<std::string_view, 4> kOfficialHosts = {
    "api-bj.minimaxi.com",
    "api.minimaxi.com",
    "api.minimax.chat",
    "api.minimax.io",
};

// The host used when the configuration names none.
inline constexpr std::string_view kMainlandHost = "api.minimaxi.com";

inline constexpr bool is_official_host(std::string_view host) {
    for (auto official : kOfficialHosts)
        if (official == host) return true;
    return false;
}

enum class Call { streaming_synthesis, voice_list, sample_upload, voice_clone };

struct CallSpec {
    Call call;
    std::string_view scheme;  // "wss" or "https"
    std::string_view path;
    std::string_view method;  // HTTP method; the WebSocket upgrade is a GET
};

inline constexpr std::array<CallSpec, 4> kCalls = {{
    // Text frames task_start / task_continue / task_finish; events connected_success,
    // task_started, task_continued (hex PCM in data.audio, 24 kHz mono s16le),
    // task_finished, task_failed. "?GroupId={group id}" when one is configured.
    {Call::streaming_synthesis, "wss", "/ws/v1/t2a_v2", "GET"},
    // JSON {"voice_type": "all"}; arrays system_voice, voice_cloning, voice_generation,
    // voices of objects with voice_id and a name.
    {Call::voice_list, "https", "/v1/get_voice", "POST"},
    // Multipart form: purpose "voice_clone", file part "file"; answers file.file_id.
    {Call::sample_upload, "https", "/v1/files/upload", "POST"},
    // JSON with file_id, voice_id and the clone options; answers input_sensitive,
    // demo_audio.
    {Call::voice_clone, "https", "/v1/voice_clone", "POST"},
}};

inline constexpr const CallSpec& call_spec(Call call) {
    for (const auto& spec : kCalls)
        if (spec.call == call) return spec;
    return kCalls[0];
}

// Every answer carries base_resp.status_code, 0 on success.
inline constexpr std::string_view kStatusCodeField = "status_code";
inline constexpr std::string_view kStatusMessageField = "status_msg";

}  // namespace tavq_lib::tts::minimax
