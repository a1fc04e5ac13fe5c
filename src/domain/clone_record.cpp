#include "domain/clone_record.h"

#include <array>
#include <chrono>
#include <utility>

namespace tavq_lib::domain {
namespace {

constexpr std::array<std::pair<CloneStatus, std::string_view>, 4> kStatuses = {{
    {CloneStatus::pending, "pending"},
    {CloneStatus::active, "active"},
    {CloneStatus::failed, "failed"},
    {CloneStatus::deleted, "deleted"},
}};
constexpr std::array<std::pair<CloneMode, std::string_view>, 2> kModes = {{
    {CloneMode::similarity, "similarity"},
    {CloneMode::stability, "stability"},
}};

template <typename Table, typename Enum>
std::string_view name_of(const Table& table, Enum value) {
    for (const auto& [entry, name] : table)
        if (entry == value) return name;
    return {};
}

// The reader's messages name the key, so a hand-edited file says what to mend.
using Fail = tl::unexpected<std::string>;

tl::expected<const nlohmann::json*, std::string> member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return Fail(std::string("缺少字段 \"") + key + "\"");
    return &*it;
}

tl::expected<std::string, std::string> string_field(const nlohmann::json& object, const char* key) {
    auto value = member(object, key);
    if (!value) return Fail(value.error());
    if (!(*value)->is_string()) return Fail(std::string("字段 \"") + key + "\" 应为字符串");
    return (*value)->get<std::string>();
}

bool fits_int64(const nlohmann::json& value) {
    return value.is_number_integer() &&
           !(value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX));
}

tl::expected<std::int64_t, std::string> int_field(const nlohmann::json& object, const char* key) {
    auto value = member(object, key);
    if (!value) return Fail(value.error());
    if (!fits_int64(**value)) return Fail(std::string("字段 \"") + key + "\" 应为整数");
    return (*value)->get<std::int64_t>();
}

// Absent or null → nothing.
tl::expected<const nlohmann::json*, std::string> nullable(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

template <typename Table>
auto enum_field(const nlohmann::json& object, const char* key, const Table& table)
    -> tl::expected<typename Table::value_type::first_type, std::string> {
    auto text = string_field(object, key);
    if (!text) return Fail(text.error());
    for (const auto& [entry, name] : table)
        if (name == *text) return entry;
    return Fail(std::string("字段 \"") + key + "\" 的值 \"" + *text + "\" 无效");
}

}  // namespace

std::string_view to_string(CloneStatus status) { return name_of(kStatuses, status); }
std::string_view to_string(CloneMode mode) { return name_of(kModes, mode); }

std::int64_t now_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

CloneRecord CloneRecord::pending(std::string voice_id, std::string consent_version, std::int64_t now,
                                 std::string sample_sha256, CloneMode mode) {
    CloneRecord record;
    record.voice_id = std::move(voice_id);
    record.consent_version = std::move(consent_version);
    record.consented_at = now;
    record.created_at = now;
    record.sample_sha256 = std::move(sample_sha256);
    record.mode = mode;
    return record;
}

nlohmann::ordered_json CloneRecord::to_json() const {
    nlohmann::ordered_json json;
    json["voiceId"] = voice_id;
    json["provider"] = provider;
    json["source"] = source;
    json["name"] = name;
    json["language"] = language;
    json["status"] = to_string(status);
    json["mode"] = to_string(mode);
    json["consentVersion"] = consent_version;
    json["consentedAt"] = consented_at;
    json["sampleSha256"] = sample_sha256;
    json["failureReason"] = failure_reason ? nlohmann::ordered_json(*failure_reason) : nullptr;
    json["isPublic"] = is_public;
    json["createdAt"] = created_at;
    json["lastUsedAt"] = last_used_at ? nlohmann::ordered_json(*last_used_at) : nullptr;
    return json;
}

tl::expected<CloneRecord, std::string> CloneRecord::from_json(const nlohmann::json& value) {
    if (!value.is_object()) return Fail(std::string("克隆记录应为对象"));
    CloneRecord record;
#define TAVQ_TAKE(target, expr)                       \
    if (auto taken = (expr); !taken)                  \
        return Fail(taken.error());                   \
    else                                              \
        target = std::move(*taken)
    TAVQ_TAKE(record.voice_id, string_field(value, "voiceId"));
    TAVQ_TAKE(record.provider, string_field(value, "provider"));
    TAVQ_TAKE(record.source, string_field(value, "source"));
    TAVQ_TAKE(record.name, string_field(value, "name"));
    TAVQ_TAKE(record.language, string_field(value, "language"));
    TAVQ_TAKE(record.status, enum_field(value, "status", kStatuses));
    TAVQ_TAKE(record.mode, enum_field(value, "mode", kModes));
    TAVQ_TAKE(record.consent_version, string_field(value, "consentVersion"));
    TAVQ_TAKE(record.consented_at, int_field(value, "consentedAt"));
    TAVQ_TAKE(record.sample_sha256, string_field(value, "sampleSha256"));
    TAVQ_TAKE(record.created_at, int_field(value, "createdAt"));
#undef TAVQ_TAKE
    auto is_public = member(value, "isPublic");
    if (!is_public) return Fail(is_public.error());
    if (!(*is_public)->is_boolean()) return Fail(std::string("字段 \"isPublic\" 应为布尔值"));
    record.is_public = (*is_public)->get<bool>();

    auto reason = nullable(value, "failureReason");
    if (*reason) {
        if (!(*reason)->is_string()) return Fail(std::string("字段 \"failureReason\" 应为字符串或 null"));
        record.failure_reason = (*reason)->get<std::string>();
    }
    auto used = nullable(value, "lastUsedAt");
    if (*used) {
        if (!fits_int64(**used)) return Fail(std::string("字段 \"lastUsedAt\" 应为整数或 null"));
        record.last_used_at = (*used)->get<std::int64_t>();
    }
    return record;
}

}  // namespace tavq_lib::domain
