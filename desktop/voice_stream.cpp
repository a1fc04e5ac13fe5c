#include "voice_stream.h"

#include <memory>
#include <mutex>
#include <thread>

namespace desktop::voice_stream {

// What the render's thread and the library share. The lock is recursive so that a
// library closing the task from inside an event does not wait for itself.
struct Shared {
    std::recursive_mutex mutex;
    bool closed = false;
    CorvantineSpeechEvents events = nullptr;
    void* context = nullptr;
    voice::RenderStop stop;

    void deliver(std::int32_t kind, const std::vector<std::int16_t>* samples, std::uint32_t rate,
                 const char* message) {
        std::lock_guard lock(mutex);
        if (closed || events == nullptr) return;
        try {
            events(context, kind, samples != nullptr ? samples->data() : nullptr,
                   samples != nullptr ? static_cast<std::int64_t>(samples->size()) : 0, rate, message);
        } catch (...) {
            // The library's callback is C; nothing is expected, nothing may pass.
        }
    }
};

class Task {
public:
    std::shared_ptr<Shared> shared;
};

Task* open(std::string text, std::string language, std::string voice, std::optional<std::string> refusal,
           CorvantineSpeechEvents events, void* context, voice::RenderOptions options) {
    try {
        auto task = std::make_unique<Task>();
        task->shared = std::make_shared<Shared>();
        task->shared->events = events;
        task->shared->context = context;
        std::thread([shared = task->shared, text = std::move(text), language = std::move(language),
                     voice = std::move(voice), refusal = std::move(refusal), options]() {
            auto sink = [&](const std::vector<std::int16_t>& samples, std::uint32_t rate) {
                shared->deliver(CORVANTINE_SPEECH_AUDIO, &samples, rate, nullptr);
            };
            auto spoken = refusal ? voice::Status(tl::unexpect, *refusal)
                                  : voice::stream_speech(text, language, voice, sink, options, &shared->stop);
            if (spoken) {
                shared->deliver(CORVANTINE_SPEECH_DONE, nullptr, 0, nullptr);
            } else {
                shared->deliver(CORVANTINE_SPEECH_FAILED, nullptr, 0, spoken.error().c_str());
            }
        }).detach();
        return task.release();
    } catch (...) {
        return nullptr;
    }
}

void close(Task* task) {
    if (task == nullptr) return;
    {
        std::lock_guard lock(task->shared->mutex);
        task->shared->closed = true;
    }
    task->shared->stop.stop();
    delete task;
}

}  // namespace desktop::voice_stream
