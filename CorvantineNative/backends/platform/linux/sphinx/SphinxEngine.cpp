#include "platform/linux/sphinx/SphinxEngine.h"

#include <pthread.h>

#include <algorithm>
#include <string>

#include "runtime/LanguageTag.h"

namespace corvantine::sphinx {

bool isEnglish(std::string_view tag) {
    if (!language::matchesTagPattern(tag)) return false;
    std::string minimal = language::minimalIdentifier(tag);
    return minimal.substr(0, minimal.find('-')) == "en";
}

SphinxEngine::SphinxEngine(MainLoop& loop, SphinxOptions options)
    : loop_(loop), options_(std::move(options)), english_(options_.englishModel, options_.decoder) {}

SphinxEngine::~SphinxEngine() { shutDown(); }

DecoderPool* SphinxEngine::poolFor(std::string_view language) { return isEnglish(language) ? &english_ : nullptr; }

bool SphinxEngine::spawn(std::function<void(std::stop_token)> job) {
    if (shutDown_) return false;
    reapFinished();
    threads_.emplace_back([this, job = std::move(job)](std::stop_token stop) {
        pthread_setname_np(pthread_self(), "sphinx-decode");
        job(stop);
        {
            std::lock_guard lock(mutex_);
            finished_.push_back(std::this_thread::get_id());
        }
        threadFinished_.notify_all();
    });
    return true;
}

void SphinxEngine::shutDown() {
    shutDown_ = true;
    for (auto& thread : threads_) thread.request_stop();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    threads_.clear();
    std::lock_guard lock(mutex_);
    finished_.clear();
}

bool SphinxEngine::waitForThreads(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    // threads_ changes only on this (the main) thread; finished_ keeps every finished
    // thread until the next spawn reaps it.
    return threadFinished_.wait_for(lock, limit, [&] { return finished_.size() == threads_.size(); });
}

void SphinxEngine::reapFinished() {
    std::vector<std::thread::id> finished;
    {
        std::lock_guard lock(mutex_);
        finished.swap(finished_);
    }
    // A finished thread has only its return left to run: joining it is immediate.
    threads_.remove_if([&](std::jthread& thread) {
        if (std::find(finished.begin(), finished.end(), thread.get_id()) == finished.end()) return false;
        thread.join();
        return true;
    });
}

}  // namespace corvantine::sphinx
