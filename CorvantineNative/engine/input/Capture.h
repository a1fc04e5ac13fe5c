#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/SoundDevice.h"
#include "runtime/Result.h"
#include "runtime/Task.h"

namespace corvantine {

/// Speech capture of one microphone, utterance by utterance, as the studio drives it.
/// Main thread only; every callback arrives on the main thread.
class Capture {
public:
    using Partial = std::function<void(const std::string& text)>;
    using Level = std::function<void(double level)>;
    using Completed = std::function<void(Result<std::string> finalText)>;

    virtual ~Capture() = default;

    /// Obtains what capturing needs (permissions). `whileCurrent` tells whether the caller
    /// still wants the capture; when it stops wanting it, the wait ends with the
    /// cancellation error.
    virtual Task<Result<void>> authorize(std::function<bool()> whileCurrent) = 0;

    /// Starts one utterance on `device` in `language`. Fails at once when it cannot be set
    /// up; otherwise `completed` is called later at most once (never after `stop`).
    virtual Result<void> listen(const SoundDevice& device, const std::string& language, Partial partial, Level level,
                                Completed completed) = 0;

    /// Closes the current utterance's input; its final text then arrives via `completed`.
    virtual void endInput() = 0;

    /// Abandons everything at once: no further callback of the current utterance.
    virtual void stop() = 0;
};

using CaptureFactory = std::function<std::shared_ptr<Capture>()>;

}  // namespace corvantine
