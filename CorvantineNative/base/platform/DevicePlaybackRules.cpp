#include "platform/DevicePlaybackRules.h"

#include <cmath>

namespace corvantine {

const char* playbackMessage(PlaybackFailure failure) {
    switch (failure) {
        case PlaybackFailure::deviceGone: return "虚拟音频设备已断开。";
        case PlaybackFailure::invalidLength: return "合成音频长度无效。";
        case PlaybackFailure::emptyAudio: return "合成音频为空。";
        case PlaybackFailure::noChannel: return "无法打开虚拟音频通道。";
        case PlaybackFailure::noBuffer: return "无法分配播出缓冲区。";
        case PlaybackFailure::deviceTimeout: return "播出设备超时。";
        case PlaybackFailure::toneUnavailable: return "无法创建测试音。";
    }
    return "";
}

StudioError playbackError(PlaybackFailure failure) { return StudioError::failure(playbackMessage(failure)); }

bool isPlayableLength(std::int64_t frames, double sampleRate) {
    if (!(sampleRate > 0) || !std::isfinite(sampleRate)) return false;
    const double limit = std::floor(sampleRate * kMaxPlaybackSeconds);
    return frames >= 1 && static_cast<double>(frames) <= limit;
}

MainLoop::Duration playbackAllowance(std::int64_t frames, double sampleRate) {
    const std::chrono::duration<double> audio(static_cast<double>(frames) / sampleRate);
    return std::chrono::duration_cast<MainLoop::Duration>(audio) + kPlaybackGrace;
}

}  // namespace corvantine
