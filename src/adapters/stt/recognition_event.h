// What a cloud recognition task reports to its owner. Values only.
#pragma once

#include <functional>
#include <string>

namespace tavq_lib::stt {

enum class RecognitionEventKind {
    partial,       // the running text of the sentence being spoken
    sentence,      // a finished sentence
    done,          // after the end of the audio: every sentence has been reported
    failed,        // the task failed; `text` is the message for the user; nothing follows
    unauthorized,  // the service refused the key; `text` is the message; nothing follows
};

struct RecognitionEvent {
    RecognitionEventKind kind = RecognitionEventKind::partial;
    std::string text;  // empty for done

    bool final() const { return kind != RecognitionEventKind::partial && kind != RecognitionEventKind::sentence; }
};

using RecognitionSink = std::function<void(RecognitionEvent)>;

// The texts a recognition task reports.
inline constexpr const char* kUnauthorizedText = "百炼 API Key 无效或无权使用，请在设置中检查。";
inline constexpr const char* kConnectionLostText = "云端识别连接中断，请重新陈述。";

}  // namespace tavq_lib::stt
