#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "runtime/Lifetime.h"
#include "runtime/MainLoop.h"
#include "runtime/Uuid.h"

namespace corvantine {

/// Lets exactly one microphone capture at a time own a running recognition.
///
/// Several captures may record at once (push-to-talk hands a finishing capture over to a
/// fresh one), but their recognitions must not overlap: each capture enqueues the
/// generation of its utterance and starts recognising when its `start` is called. The
/// slot passes on when the holder calls `remove`, always in a later main-loop turn, so
/// the next capture's `start` never runs inside the previous capture's `stop`.
///
/// Main thread only. The platform factory makes one and hands it to every microphone
/// capture it makes; tests make their own.
class MicrophoneRecognitionQueue {
public:
    explicit MicrophoneRecognitionQueue(MainLoop& loop);
    ~MicrophoneRecognitionQueue();

    MicrophoneRecognitionQueue(const MicrophoneRecognitionQueue&) = delete;
    MicrophoneRecognitionQueue& operator=(const MicrophoneRecognitionQueue&) = delete;

    /// Appends (`id`, `start`) to the waiting list, then `startNext`. `start` may run
    /// inside this call when the slot is free.
    void enqueue(const Uuid& id, std::function<void()> start);

    /// When the slot is free and someone waits: the oldest waiting entry takes the slot
    /// and its `start` runs now.
    void startNext();

    /// Forgets every waiting entry of `id` (the others keep their order). When `id` holds
    /// the slot, a later main-loop turn frees it (if `id` still holds it then) and starts
    /// the next waiting entry. Otherwise nothing else happens.
    void remove(const Uuid& id);

    /// The generation holding the slot, if any.
    const std::optional<Uuid>& active() const { return active_; }
    /// Entries still waiting for the slot.
    std::size_t waitingCount() const { return waiting_.size(); }

private:
    struct Waiting {
        Uuid id;
        std::function<void()> start;
    };

    MainLoop& loop_;
    std::optional<Uuid> active_;
    std::deque<Waiting> waiting_;
    /// Expires with the queue; the posted hand-over checks it first.
    Lifetime lifetime_;
};

}  // namespace corvantine
