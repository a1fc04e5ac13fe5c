#include "testing/FakePeerListener.h"

namespace corvantine::testing {

void FakePeerListener::start(const std::string& id, const StudioPreferences& preferences,
                             std::function<void(const std::string&)> onError) {
    starts.push_back({id, preferences});
    currentApp = id;
    currentStatus = "连接中";
    onError_ = std::move(onError);
}

void FakePeerListener::stop() {
    ++stopCalls;
    currentApp.clear();
    currentStatus.clear();
    currentDraft.clear();
    onError_ = nullptr;
    if (job_) setJob(std::nullopt);
}

void FakePeerListener::resolve(const Uuid& id, const std::string& target, const std::string& error) {
    answers.push_back({id, target, error});
    if (job_ && job_->id == id) setJob(std::nullopt);
}

TranslationJob FakePeerListener::ask(std::string text, std::string from, std::string to,
                                     std::vector<GlossaryEntry> glossary) {
    TranslationJob job{Uuid::make(), std::move(text), std::move(from), std::move(to), std::move(glossary)};
    setJob(job);
    return job;
}

bool FakePeerListener::reportError(const std::string& message) {
    if (!onError_) return false;
    auto report = onError_;
    report(message);
    return true;
}

void FakePeerListener::setJob(std::optional<TranslationJob> job) {
    job_ = std::move(job);
    if (observer_) observer_();
}

}  // namespace corvantine::testing
