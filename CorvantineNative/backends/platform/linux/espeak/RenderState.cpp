#include "platform/linux/espeak/RenderState.h"

#include <sndfile.h>

#include <algorithm>
#include <vector>

#include "platform/SystemVoices.h"

namespace corvantine::espeak {
namespace {

bool validRate(int rate) { return rate >= 8000 && rate <= 192000; }

}  // namespace

RenderState::RenderState(std::string path) : path_(std::move(path)) {}

RenderState::~RenderState() {
    if (file_) sf_close(file_);
}

bool RenderState::append(const short* samples, int count, int sampleRate) {
    std::lock_guard lock(mutex_);
    if (result_) return false;
    if (count < 0 || (samples == nullptr && count > 0) || !validRate(sampleRate)) {
        settleLocked(fail(VoiceMessages::invalidAudio));
        return false;
    }
    if (count == 0) return true;

    if (!file_) {
        if (std::all_of(samples, samples + count, [](short s) { return s == 0; })) {
            pendingSilence_ += count;
            return true;
        }
        SF_INFO info{};
        info.samplerate = sampleRate;
        info.channels = 1;
        info.format = SF_FORMAT_CAF | SF_FORMAT_PCM_16;
        file_ = sf_open(path_.c_str(), SFM_WRITE, &info);
        if (!file_) {
            settleLocked(fail(std::string("无法创建合成音频文件：") + sf_strerror(nullptr)));
            return false;
        }
        if (pendingSilence_ > 0) {
            std::vector<short> silence(static_cast<std::size_t>(std::min<std::int64_t>(pendingSilence_, 8192)), 0);
            while (pendingSilence_ > 0) {
                std::int64_t n = std::min<std::int64_t>(pendingSilence_, static_cast<std::int64_t>(silence.size()));
                if (!writeLocked(silence.data(), n)) return false;
                pendingSilence_ -= n;
            }
        }
    }
    return writeLocked(samples, count);
}

bool RenderState::writeLocked(const short* samples, std::int64_t count) {
    sf_count_t written = sf_write_short(file_, samples, count);
    if (written != count) {
        std::string detail = sf_strerror(file_);
        settleLocked(fail("无法写入合成音频文件：" + detail));
        return false;
    }
    framesWritten_ += count;
    return true;
}

void RenderState::finish(Engine::Outcome outcome) {
    std::lock_guard lock(mutex_);
    if (result_) return;
    switch (outcome) {
    case Engine::Outcome::finished:
        settleLocked(file_ ? Result<void>() : Result<void>(fail(VoiceMessages::emptyAudio)));
        break;
    case Engine::Outcome::voiceMissing:
    case Engine::Outcome::unavailable:
        settleLocked(fail(VoiceMessages::voiceUnavailable));
        break;
    case Engine::Outcome::failed:
        settleLocked(fail("系统语音合成失败。"));
        break;
    }
}

bool RenderState::settle(Result<void> outcome) {
    std::lock_guard lock(mutex_);
    if (result_) return false;
    settleLocked(std::move(outcome));
    return true;
}

void RenderState::settleLocked(Result<void> outcome) {
    result_ = std::move(outcome);
    if (file_) {
        if (sf_close(file_) != 0 && *result_) {
            result_ = fail("无法写入合成音频文件：" + std::string(sf_strerror(nullptr)));
        }
        file_ = nullptr;
    }
}

Result<void> RenderState::outcome() const {
    std::lock_guard lock(mutex_);
    return result_ ? *result_ : Result<void>(cancelledError());
}

bool RenderState::settled() const {
    std::lock_guard lock(mutex_);
    return result_.has_value();
}

std::int64_t RenderState::framesWritten() const {
    std::lock_guard lock(mutex_);
    return framesWritten_;
}

}  // namespace corvantine::espeak
