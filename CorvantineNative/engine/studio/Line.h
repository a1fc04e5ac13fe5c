#pragma once

#include <optional>
#include <string>

#include "output/SpeechOutput.h"
#include "records/Delivery.h"
#include "runtime/MainLoop.h"
#include "runtime/Uuid.h"

namespace corvantine {

/// One utterance of the user (or of the other party) and its delivery.
struct Line {
    Uuid id;
    MainLoop::WallTime created;
    /// The recognised or typed text, trimmed.
    std::string source;
    std::string sourceLanguage;
    std::string targetLanguage;
    /// The studio's active output when the line was made; none when muted.
    std::optional<SpeechOutput> playbackDevice;
    /// The translation; empty until translated.
    std::string target;
    Delivery state = Delivery::waiting;
    /// Why the line was held; empty otherwise.
    std::string reason;
};

}  // namespace corvantine
