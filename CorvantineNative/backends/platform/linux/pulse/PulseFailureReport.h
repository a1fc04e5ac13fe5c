#pragma once

#include <memory>

#include "platform/AudioInputs.h"
#include "runtime/MainLoop.h"

namespace corvantine {

/// Carries a recording's failure from the pulse thread to the main thread, once.
///
/// `report` runs on the pulse thread (with the connection's lock held), `withdraw` on
/// the main thread; a report still on its way when the recording is withdrawn is
/// dropped there, so the failure callback never runs after `withdraw`. The loop
/// outlives the object.
class PulseFailureReport {
public:
    PulseFailureReport(MainLoop& loop, AudioInputs::FailureSink failed)
        : loop_(loop), target_(std::make_shared<Target>(Target{std::move(failed)})), weak_(target_) {}

    /// Posts `error` to the main thread, the first time only. Pulse thread.
    void report(StudioError error) {
        if (reported_) return;
        reported_ = true;
        loop_.post([weak = weak_, error = std::move(error)] {
            auto target = weak.lock();
            if (!target || !target->failed) return;
            // Taken out first: the callback may well stop the recording.
            auto failed = std::move(target->failed);
            target->failed = nullptr;
            failed(error);
        });
    }

    /// No report reaches the callback from now on. Main thread.
    void withdraw() { target_.reset(); }

private:
    struct Target {
        AudioInputs::FailureSink failed;  ///< main thread only
    };

    MainLoop& loop_;
    std::shared_ptr<Target> target_;  ///< main thread only
    std::weak_ptr<Target> weak_;      ///< pulse thread only
    bool reported_ = false;           ///< pulse thread only
};

}  // namespace corvantine
