#include "bridge/EngineWarmth.h"

namespace corvantine {

EngineWarmth::EngineWarmth(MainLoop& loop, SpeechRecognizers* recognizers, TranslationService& translation,
                           std::function<bool()> inUse)
    : loop_(loop), recognizers_(recognizers), translation_(translation), inUse_(std::move(inUse)) {}

EngineWarmth::~EngineWarmth() {
    lifetime_.renew();
    timer_.cancel();
}

void EngineWarmth::listening(const std::string& heard, const std::string& into) {
    if (recognizers_) recognizers_->warmUp(heard);
    translation_.pairChosen(heard, into);
    used();
}

void EngineWarmth::translating(const std::string& from, const std::string& to) {
    translation_.pairChosen(from, to);
    used();
}

void EngineWarmth::used() {
    warm_ = true;
    lastUse_ = loop_.now();
    // One timer at a time: it looks at the last use when it fires.
    if (!armed_) arm(idleRelease);
}

void EngineWarmth::languagesChanged() {
    if (!warm_ || inUse_()) return;
    release();
}

void EngineWarmth::arm(MainLoop::Duration delay) {
    armed_ = true;
    timer_ = loop_.postDelayed(delay, [this, alive = lifetime_.token()] {
        if (!alive.alive()) return;
        armed_ = false;
        check();
    });
}

void EngineWarmth::check() {
    if (!warm_) return;
    // Listening, a pending line or a preparation counts as use for as long as it lasts.
    if (inUse_()) {
        lastUse_ = loop_.now();
        arm(inUseCheck);
        return;
    }
    const MainLoop::Duration idle = loop_.now() - lastUse_;
    if (idle < idleRelease) {
        arm(idleRelease - idle);
        return;
    }
    release();
}

void EngineWarmth::release() {
    timer_.cancel();
    armed_ = false;
    warm_ = false;
    if (recognizers_) recognizers_->release();
    translation_.release();
}

}  // namespace corvantine
