// The local record of one voice-clone attempt, as kept in "clones.json".
//
// Values only; any thread. JSON keys appear in the order of the fields below; a status
// or mode other than the listed ones makes the record (and so the whole file)
// unreadable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace tavq_lib::domain {

// pending: written before the upload; active: MiniMax accepted the clone; failed: with a
// reason; deleted: kept for the record, never offered.
enum class CloneStatus { pending, active, failed, deleted };
enum class CloneMode { similarity, stability };

std::string_view to_string(CloneStatus status);
std::string_view to_string(CloneMode mode);

// Milliseconds since the Unix epoch by the system clock; 0 before the epoch.
std::int64_t now_ms();

struct CloneRecord {
    std::string voice_id;             // "voiceId"
    std::string provider = "minimax";  // "provider"
    std::string source = "user-clone";  // "source"
    std::string name = "我的声音";      // "name"
    std::string language = "zh";       // "language"
    CloneStatus status = CloneStatus::pending;
    CloneMode mode = CloneMode::stability;
    std::string consent_version;       // "consentVersion"
    std::int64_t consented_at = 0;     // "consentedAt", ms since the epoch
    std::string sample_sha256;         // "sampleSha256", 64 lowercase hex digits
    std::optional<std::string> failure_reason;  // "failureReason", null unless failed
    bool is_public = false;            // "isPublic"
    std::int64_t created_at = 0;       // "createdAt", ms since the epoch
    std::optional<std::int64_t> last_used_at;   // "lastUsedAt"

    // A new attempt: status pending, both times `now`, the default name.
    static CloneRecord pending(std::string voice_id, std::string consent_version, std::int64_t now,
                               std::string sample_sha256, CloneMode mode);

    nlohmann::ordered_json to_json() const;
    // The record of a JSON object, or the JSON reader's text for what is wrong.
    static tl::expected<CloneRecord, std::string> from_json(const nlohmann::json& value);

    bool operator==(const CloneRecord&) const = default;
};

}  // namespace tavq_lib::domain
