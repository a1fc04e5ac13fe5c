#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/SpeechRecognizer.h"
#include "platform/TranslationService.h"
#include "runtime/Lifetime.h"
#include "runtime/MainLoop.h"

namespace corvantine {

/// When the on-device engines hold their memory. A recognition decoder (~90 MB) and a
/// running translation pipeline (~110 MB) are loaded from the moment they are about to be
/// needed — listening starts, the other party is heard, a line is typed — and released
/// once `idleRelease` has passed without anything using them, so a program left open
/// beside a game or a call does not keep them for hours.
///
/// Releasing never breaks off work: it is only asked while `inUse` is false, and the
/// engines themselves keep what a recognition or translation under way holds. The next
/// use loads them again. Time is the loop's, so tests drive it with virtual time.
///
/// Main thread only.
class EngineWarmth {
public:
    /// How long the engines stay loaded after their last use.
    static constexpr std::chrono::minutes idleRelease{3};
    /// While something uses them, how often it is asked whether that still holds: the
    /// release comes at most this much later than `idleRelease` after the use ended.
    static constexpr std::chrono::seconds inUseCheck{30};

    /// `recognizers` may be null (no recognition on this machine). `inUse` answers
    /// whether anything is listening, pending or being prepared now; while it does, the
    /// engines stay. All three outlive this object.
    EngineWarmth(MainLoop& loop, SpeechRecognizers* recognizers, TranslationService& translation,
                 std::function<bool()> inUse);
    ~EngineWarmth();

    EngineWarmth(const EngineWarmth&) = delete;
    EngineWarmth& operator=(const EngineWarmth&) = delete;

    /// Listening in `heard` begins, its lines translated into `into`: loads the recognizer
    /// and starts the pair's translation, both in the background.
    void listening(const std::string& heard, const std::string& into);
    /// A line from `from` into `to` is on its way: starts the pair's translation.
    void translating(const std::string& from, const std::string& to);
    /// The engines are being used by work that loads them itself (a preparation): the
    /// idle time runs from now.
    void used();
    /// The chosen languages changed: what is loaded is of no use now, released at once
    /// unless something uses it.
    void languagesChanged();

    /// Whether engines were loaded and not released since.
    bool warm() const { return warm_; }

private:
    void arm(MainLoop::Duration delay);
    void check();
    void release();

    MainLoop& loop_;
    SpeechRecognizers* recognizers_;
    TranslationService& translation_;
    std::function<bool()> inUse_;
    bool warm_ = false;
    MainLoop::TimePoint lastUse_{};
    MainLoop::Timer timer_;
    bool armed_ = false;
    Lifetime lifetime_;
};

}  // namespace corvantine
