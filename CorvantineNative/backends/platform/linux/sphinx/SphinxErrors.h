#pragma once

namespace corvantine::sphinx {

/// The codes and user texts of the recognition errors this backend reports, besides
/// `RecognitionError::noSpeech`. The codes only tell the failures apart; the capture
/// shows the message of any code but "no speech" as it is.
struct SphinxErrors {
    /// The model could not be loaded (missing or damaged files).
    static constexpr int modelUnavailable = 1201;
    /// The decoder refused the utterance or its audio.
    static constexpr int decodingFailed = 1202;
    /// A started recognition received neither audio nor its end for `audioWaitLimit`.
    static constexpr int audioTimeout = 1203;
    /// The recognizers were shut down before the recognition could start.
    static constexpr int closed = 1204;

    static constexpr const char* noSpeechMessage = "没有听到可识别的语音。";
    static constexpr const char* modelUnavailableMessage = "无法加载语音识别模型，请重新安装该语言的语音识别模型。";
    static constexpr const char* decodingFailedMessage = "语音识别出错，请重新开始收音。";
    static constexpr const char* audioTimeoutMessage = "长时间没有收到音频，语音识别已停止。";
    static constexpr const char* closedMessage = "语音识别已关闭。";
};

}  // namespace corvantine::sphinx
