#include "voice_clone.h"

#include <array>
#include <cerrno>

#include <sys/random.h>

#include "adapters/tts/voices/mime.h"
#include "clone_guard.h"
#include "domain/clone_store.h"
#include "voice_consent.h"
#include "voice_sample.h"
#include "util/text.h"

namespace desktop::voice {
namespace {

using Fail = tl::unexpected<std::string>;
using tavq_lib::domain::CloneMode;
using tavq_lib::domain::CloneRecord;
using tavq_lib::domain::CloneStatus;
using tavq_lib::domain::CloneStore;
using tavq_lib::tts::voices::Clock;
using tavq_lib::tts::voices::CloneRequest;
using tavq_lib::tts::voices::ErrorKind;
using tavq_lib::tts::voices::VoiceError;

constexpr std::string_view kUploadName = "sample.wav";
constexpr std::string_view kCloneTimedOut = "MiniMax 克隆响应超时，请刷新音色库确认结果";

std::string error_text(const VoiceError& error) {
    return error.kind == ErrorKind::timed_out ? std::string(kCloneTimedOut) : error.message;
}

// Upload and clone within one deadline; the clone's voice on success, else the text that
// goes into the record.
tl::expected<void, std::string> run_clone(const VoiceManager& manager, const std::string& voice_id,
                                          const std::string& sample, Clock::time_point deadline) {
    auto file_id = manager.upload_sample(sample, kUploadName, tavq_lib::tts::voices::guess_mime(kUploadName),
                                         deadline);
    if (!file_id) return Fail(error_text(file_id.error()));
    auto result = manager.clone_voice(CloneRequest::for_sample(voice_id, *file_id), deadline);
    if (!result) return Fail(error_text(result.error()));
    if (result->input_sensitive) return Fail(std::string("MiniMax 未通过录音审核"));
    return {};
}

}  // namespace

std::string new_clone_voice_id() {
    std::array<unsigned char, 16> bits{};
    std::size_t filled = 0;
    while (filled < bits.size()) {
        const ssize_t n = ::getrandom(bits.data() + filled, bits.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::abort();  // no secure random source: never fall back to a guessable id
        }
        filled += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id = "corvantine-";
    for (unsigned char b : bits) {
        id += kHex[b >> 4];
        id += kHex[b & 0xF];
    }
    return id;
}

tl::expected<nlohmann::ordered_json, std::string> voice_clone(std::string_view consent_version,
                                                              const VoiceEnvironment& env,
                                                              SampleChooser& chooser) {
    if (auto consent = check_consent(consent_version); !consent) return Fail(consent.error());
    auto permit = ClonePermit::try_take();
    if (!permit) return Fail(permit.error());

    auto chosen = chooser.choose_sample();
    if (!chosen) return nlohmann::ordered_json(nullptr);

    if (auto consent = check_consent(consent_version); !consent) return Fail(consent.error());
    auto sample = read_sample(*chosen);
    if (!sample) return Fail(sample.error());

    auto lock = CloneLock::try_take(env.folder);
    if (!lock) return Fail(lock.error());

    const std::string hash = fingerprint_bytes(*sample);
    const CloneStore store(env.folder);
    auto records = store.try_load();
    if (!records) return Fail(records.error());

    std::string voice_id;
    for (const auto& record : *records) {
        if (record.sample_sha256 != hash) continue;
        if (record.status == CloneStatus::active) {
            auto voice = Voice::create(record.voice_id, record.name);
            if (!voice) return Fail(std::string("音色 ID 无效"));
            return voice->to_json();
        }
        voice_id = record.voice_id;
        break;
    }
    if (voice_id.empty()) voice_id = new_clone_voice_id();

    const std::string stem = chosen->stem().string();
    const std::string name = tavq_lib::util::valid_utf8(stem) ? stem : std::string("我的声音");
    auto voice = Voice::create(voice_id, name);
    if (!voice) return Fail(std::string("音色 ID 无效"));

    auto manager = env.manager(KeyPurpose::clone);
    if (!manager) return Fail(manager.error());

    auto record = CloneRecord::pending(voice_id, std::string(kConsentVersion), tavq_lib::domain::now_ms(), hash,
                                       CloneMode::stability);
    record.name = name;
    if (auto saved = store.upsert(record); !saved) return Fail(saved.error());

    auto cloned = run_clone(*manager, voice_id, *sample, Clock::now() + env.clone_limit);
    if (cloned) {
        record.status = CloneStatus::active;
        if (auto saved = store.upsert(record); !saved) return Fail(saved.error());
        return voice->to_json();
    }
    record.status = CloneStatus::failed;
    record.failure_reason = cloned.error();
    if (auto saved = store.upsert(record); !saved) return Fail(saved.error());
    return Fail(cloned.error());
}

}  // namespace desktop::voice
