#pragma once

#include <filesystem>
#include <memory>

#include "output/Broadcast.h"
#include "platform/DevicePlayback.h"
#include "platform/SystemVoices.h"
#include "runtime/MainLoop.h"

namespace corvantine {

/// Speaks translated lines: renders each with a cloud voice (the host's renderer), a
/// system voice or the default English voice into a private working folder, then
/// delivers the file to a virtual microphone or, paced in real time, to the OBS link.
/// A cloud voice whose host streams is played while it arrives instead: the line holds
/// with the host's reason when it fails before any audio; after audio began, what
/// arrived is played to a short fade and the line still fails with the reason.
/// Main thread only; the voices and the playback outlive it.
class SpeechBroadcast final : public Broadcast {
public:
    static constexpr const char* textRefused = VoiceMessages::textRefused;
    static constexpr const char* cloudUnavailable = "云端音色服务不可用。";
    static constexpr const char* systemVoiceUnavailable = VoiceMessages::voiceUnavailable;
    static constexpr const char* obsUnavailable = "OBS 输出不可用。";
    static constexpr const char* obsNotReady = "请在 OBS 场景中添加并启用「TAVQ 译文」音频源，再重试。";
    static constexpr const char* invalidFormat = "合成音频格式无效。";
    static constexpr const char* unreadable = "无法读取合成音频。";
    static constexpr const char* obsDisconnected = "OBS 译文源已断开。";

    /// Working folders are made inside `temporaryFolder`; empty means the system's
    /// temporary folder, looked up for each line, so that a missing one fails only the
    /// lines (and the test tone) with the file system's message.
    SpeechBroadcast(MainLoop& loop, SystemVoices& voices, DevicePlayback& playback,
                    std::filesystem::path temporaryFolder = {});

    Task<Result<void>> prepare(SpeechOutput output, std::function<bool()> whileCurrent) override;
    Task<Result<void>> play(std::string text, std::string language, std::string voiceId, SpeechOutput output,
                            std::function<void()> started) override;
    Task<Result<void>> playTestTone(SpeechOutput output) override;
    void stop() override;

    /// Delivers a rendered file on the output's route.
    Task<Result<void>> sendAudio(std::string path, SpeechOutput output, std::function<void()> started);

private:
    static Task<Result<void>> prepareTask(SpeechBroadcast* self, SpeechOutput output, std::function<bool()> whileCurrent);
    static Task<Result<void>> playTask(SpeechBroadcast* self, std::string text, std::string language,
                                       std::string voiceId, SpeechOutput output, std::function<void()> started);
    static Task<Result<std::string>> render(SpeechBroadcast* self, std::string text, std::string language,
                                            std::string voiceId, std::shared_ptr<void> folderKeeper,
                                            std::string folder);
    static Task<Result<void>> testToneTask(SpeechBroadcast* self, SpeechOutput output);
    static Task<Result<void>> sendTask(SpeechBroadcast* self, std::string path, SpeechOutput output,
                                       std::function<void()> started);
    static Task<Result<void>> streamToObs(SpeechBroadcast* self, std::string path, std::function<void()> started);
    static Task<Result<void>> speakStreamed(SpeechBroadcast* self, std::unique_ptr<CloudSpeechStream> stream,
                                            SpeechOutput output, std::function<void()> started);
    static Task<Result<void>> streamedToObs(SpeechBroadcast* self, std::shared_ptr<StreamedAudio> audio,
                                            std::function<void()> started);

    MainLoop& loop_;
    SystemVoices& voices_;
    DevicePlayback& playback_;
    std::filesystem::path temporaryFolder_;
    /// The rate of the last streamed cloud line; the kept stream is opened in it as the
    /// next one starts (both cloud vendors speak 24 kHz).
    int cloudRate_ = 24000;
};

}  // namespace corvantine
