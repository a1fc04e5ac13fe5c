#include "speech/CloudRecognizers.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/LanguageTag.h"

namespace corvantine {

namespace {

std::string joinSentences(const std::vector<std::string>& sentences, const std::string& running,
                          const std::string& separator) {
    std::string text;
    auto add = [&](const std::string& piece) {
        if (piece.empty()) return;
        if (!text.empty()) text += separator;
        text += piece;
    };
    for (const auto& sentence : sentences) add(sentence);
    add(running);
    return text;
}

/// Events cross from the host's thread to the main thread through this; it outlives
/// the session for as long as posted events need it.
struct EventRelay {
    std::mutex mutex;
    bool open = true;
};

class CloudRecognitionSession final : public RecognitionSession,
                                      public std::enable_shared_from_this<CloudRecognitionSession> {
public:
    CloudRecognitionSession(MainLoop& loop, std::string separator)
        : loop_(loop), separator_(std::move(separator)), relay_(std::make_shared<EventRelay>()) {}

    ~CloudRecognitionSession() override { close(); }

    /// Opens the cloud task; false when the host cannot.
    bool open(CloudSpeech& cloud, const std::string& language) {
        std::weak_ptr<CloudRecognitionSession> weak = weak_from_this();
        MainLoop* loop = &loop_;
        auto relay = relay_;
        task_ = cloud.openRecognition(language, [loop, relay, weak](CloudRecognitionEvent event) {
            {
                std::lock_guard lock(relay->mutex);
                if (!relay->open) return;
            }
            loop->post([weak, event = std::move(event)]() mutable {
                if (auto self = weak.lock()) self->received(std::move(event));
            });
        });
        return task_ != nullptr;
    }

    void append(const std::int16_t* samples, std::size_t count) override {
        std::lock_guard lock(audioMutex_);
        if (task_ && !audioEnded_) task_->append(samples, count);
    }

    void start(std::function<void(RecognitionEvent)> handler) override {
        handler_ = std::move(handler);
        // What arrived before the start is handed over in order, in later turns.
        auto early = std::move(early_);
        early_.clear();
        for (auto& event : early) received(std::move(event));
    }

    void endAudio() override {
        {
            std::lock_guard lock(audioMutex_);
            if (audioEnded_ || !task_) return;
            audioEnded_ = true;
        }
        task_->finish();
    }

    void cancel() override {
        handler_ = nullptr;
        close();
    }

private:
    void close() {
        {
            std::lock_guard lock(relay_->mutex);
            relay_->open = false;
        }
        std::unique_ptr<CloudRecognitionTask> task;
        {
            std::lock_guard lock(audioMutex_);
            audioEnded_ = true;
            task = std::move(task_);
        }
        task.reset();  // no event of it after this
        finished_ = true;
    }

    void received(CloudRecognitionEvent event) {
        if (finished_ && handler_ == nullptr) return;
        if (!handler_) {
            early_.push_back(std::move(event));
            return;
        }
        using Kind = CloudRecognitionEvent::Kind;
        switch (event.kind) {
            case Kind::partial:
                running_ = std::move(event.text);
                deliver(RecognitionPartial{joinSentences(sentences_, running_, separator_)});
                break;
            case Kind::sentence:
                running_.clear();
                sentences_.push_back(std::move(event.text));
                deliver(RecognitionPartial{joinSentences(sentences_, running_, separator_)});
                break;
            case Kind::done: {
                std::string text = joinSentences(sentences_, running_, separator_);
                end(text.empty() ? RecognitionEvent(RecognitionError{RecognitionError::noSpeech, ""})
                                 : RecognitionEvent(RecognitionFinal{std::move(text)}));
                break;
            }
            case Kind::failed:
                end(RecognitionError{RecognitionError::interrupted, std::move(event.text)});
                break;
            case Kind::unauthorized:
                end(RecognitionError{RecognitionError::refused, std::move(event.text)});
                break;
        }
    }

    void deliver(RecognitionEvent event) {
        auto handler = handler_;
        if (handler) handler(std::move(event));
    }

    /// The last event: the task is closed first, so nothing follows it.
    void end(RecognitionEvent event) {
        auto handler = std::move(handler_);
        handler_ = nullptr;
        close();
        if (handler) handler(std::move(event));
    }

    MainLoop& loop_;
    const std::string separator_;
    std::shared_ptr<EventRelay> relay_;
    std::mutex audioMutex_;
    std::unique_ptr<CloudRecognitionTask> task_;
    bool audioEnded_ = false;
    bool finished_ = false;
    std::function<void(RecognitionEvent)> handler_;
    std::vector<CloudRecognitionEvent> early_;
    std::vector<std::string> sentences_;
    std::string running_;
};

}  // namespace

CloudRecognizers::CloudRecognizers(MainLoop& loop, std::shared_ptr<CloudSpeech> cloud)
    : loop_(loop), cloud_(std::move(cloud)) {}

bool CloudRecognizers::supports(const std::string& language) {
    const auto languages = cloud_->languages().recognition;
    const std::string tag = language::minimalIdentifier(language);
    return std::find(languages.begin(), languages.end(), tag) != languages.end();
}

std::shared_ptr<RecognitionSession> CloudRecognizers::makeSession(const std::string& language) {
    if (!supports(language)) return nullptr;
    auto session =
        std::make_shared<CloudRecognitionSession>(loop_, language::writtenWithoutSpaces(language) ? "" : " ");
    if (!session->open(*cloud_, language::minimalIdentifier(language))) return nullptr;
    return session;
}

}  // namespace corvantine
