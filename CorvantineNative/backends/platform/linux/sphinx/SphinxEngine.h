#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/sphinx/DecoderPool.h"
#include "platform/linux/sphinx/SphinxOptions.h"
#include "runtime/MainLoop.h"

namespace corvantine::sphinx {

/// True when `tag` is a valid language tag whose minimal identifier's language is
/// English ("en", "en-US", "en-GB", "eng", "EN-au").
bool isEnglish(std::string_view tag);

/// What the recognizers and their sessions share: the decoder pool of each model and
/// the threads that load decoders and decode.
///
/// Owned by `SphinxRecognizers`; sessions hold it weakly and only use it on the main
/// thread, where it is also destroyed. The threads get plain references: they are all
/// joined before the engine goes.
class SphinxEngine {
public:
    /// `loop` outlives the engine.
    SphinxEngine(MainLoop& loop, SphinxOptions options);
    /// Same as `shutDown`.
    ~SphinxEngine();
    SphinxEngine(const SphinxEngine&) = delete;
    SphinxEngine& operator=(const SphinxEngine&) = delete;

    MainLoop& loop() const { return loop_; }
    const SphinxOptions& options() const { return options_; }

    /// The pool whose model recognises `language`; null when no model is meant for it
    /// (whether the model is installed is the pool's model's `installed`). Any thread.
    DecoderPool* poolFor(std::string_view language);

    /// Main thread: runs `job` on a thread of its own, joined by `shutDown`; the token
    /// is stopped at shutdown. False, without running it, after shutdown. Threads that
    /// have finished are joined here, so they never pile up.
    bool spawn(std::function<void(std::stop_token)> job);

    /// Main thread: asks every thread to stop and joins them all. A thread blocks for at
    /// most one step of pocketsphinx (loading a model, ending an utterance: under a
    /// second or so). Afterwards `spawn` refuses.
    void shutDown();

    /// Main thread; tests and benchmarks: blocks at most `limit` until every thread has
    /// finished its job (all its events are posted). False when the time runs out.
    bool waitForThreads(std::chrono::steady_clock::duration limit);

private:
    void reapFinished();

    MainLoop& loop_;
    const SphinxOptions options_;
    DecoderPool english_;

    std::mutex mutex_;
    std::condition_variable threadFinished_;
    std::list<std::jthread> threads_;         // main thread only
    std::vector<std::thread::id> finished_;   // guarded by mutex_
    bool shutDown_ = false;                   // main thread only
};

}  // namespace corvantine::sphinx
