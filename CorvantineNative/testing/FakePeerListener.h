#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "input/PeerListener.h"

namespace corvantine::testing {

/// Listening to another application, as the test plays it. `start` and `stop` are
/// recorded and change the application id and status as a real listener would at once;
/// the test sets the draft, the lines and the application list, asks for translations
/// with `ask` and reports failures with `reportError`. Main thread only.
class FakePeerListener final : public PeerListener {
public:
    struct StartCall {
        std::string id;
        StudioPreferences preferences;
    };
    /// One answer the translation host gave.
    struct Answer {
        Uuid id;
        std::string target;
        std::string error;
    };

    std::string currentApp;
    std::string currentStatus;
    std::string currentDraft;
    std::vector<Line> peerLines;
    std::vector<IdName> applications;

    std::vector<StartCall> starts;
    int stopCalls = 0;
    std::vector<Answer> answers;

    const std::string& appId() const override { return currentApp; }
    const std::string& status() const override { return currentStatus; }
    const std::string& draft() const override { return currentDraft; }
    const std::vector<Line>& lines() const override { return peerLines; }
    std::vector<IdName> apps() override { return applications; }
    void start(const std::string& id, const StudioPreferences& preferences,
               std::function<void(const std::string&)> onError) override;
    void stop() override;
    const std::optional<TranslationJob>& job() const override { return job_; }
    void setJobObserver(std::function<void()> observer) override { observer_ = std::move(observer); }
    void resolve(const Uuid& id, const std::string& target, const std::string& error) override;

    /// Makes a translation of `text` pending and tells the observer; returns the job.
    TranslationJob ask(std::string text, std::string from = "en", std::string to = "zh",
                       std::vector<GlossaryEntry> glossary = {});
    /// Reports a failure the way the running session would; false when none runs.
    bool reportError(const std::string& message);

private:
    void setJob(std::optional<TranslationJob> job);

    std::optional<TranslationJob> job_;
    std::function<void()> observer_;
    std::function<void(const std::string&)> onError_;
};

}  // namespace corvantine::testing
