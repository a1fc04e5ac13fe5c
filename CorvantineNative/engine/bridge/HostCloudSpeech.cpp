#include "bridge/HostCloudSpeech.h"

#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/LanguageTag.h"
#include "runtime/Text.h"

namespace corvantine {

namespace {

/// The host's task and where its events go. The host calls `received` on its own
/// threads until `recognition_close` has returned; the task is freed only after that.
class HostRecognitionTask final : public CloudRecognitionTask {
public:
    HostRecognitionTask(CorvantineCloudSpeech callbacks, CloudSpeech::EventSink events)
        : callbacks_(callbacks), events_(std::move(events)) {}

    ~HostRecognitionTask() override {
        if (task_ != nullptr && callbacks_.recognition_close != nullptr) callbacks_.recognition_close(task_);
    }

    bool open(const std::string& language) {
        task_ = callbacks_.recognition_open(language.c_str(), &HostRecognitionTask::received, this);
        return task_ != nullptr;
    }

    void append(const std::int16_t* samples, std::size_t count) override {
        if (callbacks_.recognition_audio != nullptr && count > 0) {
            callbacks_.recognition_audio(task_, samples, static_cast<std::int64_t>(count));
        }
    }

    void finish() override {
        if (callbacks_.recognition_finish != nullptr) callbacks_.recognition_finish(task_);
    }

private:
    static void received(void* context, std::int32_t kind, const char* text) noexcept {
        try {
            CloudRecognitionEvent event;
            switch (kind) {
                case CORVANTINE_RECOGNITION_PARTIAL: event.kind = CloudRecognitionEvent::Kind::partial; break;
                case CORVANTINE_RECOGNITION_SENTENCE: event.kind = CloudRecognitionEvent::Kind::sentence; break;
                case CORVANTINE_RECOGNITION_DONE: event.kind = CloudRecognitionEvent::Kind::done; break;
                case CORVANTINE_RECOGNITION_FAILED: event.kind = CloudRecognitionEvent::Kind::failed; break;
                case CORVANTINE_RECOGNITION_UNAUTHORIZED: event.kind = CloudRecognitionEvent::Kind::unauthorized; break;
                default: return;  // a kind this library does not know
            }
            if (text != nullptr) event.text = text::toValidUtf8(text);
            static_cast<HostRecognitionTask*>(context)->events_(std::move(event));
        } catch (...) {
            // Out of memory: the event is lost; the utterance's time limits end it.
        }
    }

    CorvantineCloudSpeech callbacks_;
    CloudSpeech::EventSink events_;
    void* task_ = nullptr;
};

/// What the host's speech events reach: the feed. Owned by the stream's close, which
/// frees it once the host has promised no further event.
struct SpeechContext {
    std::shared_ptr<CloudSpeechFeed> feed;

    static void received(void* context, std::int32_t kind, const std::int16_t* samples, std::int64_t count,
                         std::uint32_t rate, const char* message) noexcept {
        try {
            auto& feed = *static_cast<SpeechContext*>(context)->feed;
            switch (kind) {
                case CORVANTINE_SPEECH_AUDIO:
                    if (count > 0) feed.audio(samples, static_cast<std::size_t>(count), rate);
                    break;
                case CORVANTINE_SPEECH_DONE: feed.done(); break;
                case CORVANTINE_SPEECH_FAILED:
                    feed.failed(message != nullptr ? text::toValidUtf8(message) : std::string(HostCloudSpeech::unavailableMessage));
                    break;
                default: break;  // a kind this library does not know
            }
        } catch (...) {
            // Out of memory: the event is lost; the host's own time limit ends the line.
        }
    }
};

bool recognitionComplete(const CorvantineCloudSpeech& c) {
    return c.recognition_open != nullptr && c.recognition_audio != nullptr && c.recognition_finish != nullptr &&
           c.recognition_close != nullptr;
}

std::vector<std::string> tagList(const nlohmann::json& value) {
    std::vector<std::string> tags;
    if (!value.is_array()) return tags;
    for (const auto& entry : value) {
        if (!entry.is_string()) continue;
        std::string tag = language::minimalIdentifier(entry.get<std::string>());
        if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
    }
    return tags;
}

std::string glossaryJson(const std::vector<GlossaryEntry>& glossary) {
    nlohmann::json terms = nlohmann::json::array();
    for (const auto& entry : glossary) terms.push_back({{"source", entry.source}, {"target", entry.target}});
    return terms.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void HostCloudSpeech::install(const CorvantineCloudSpeech* given) {
    CorvantineCloudSpeech copy{};
    if (given != nullptr) {
        // Only the members the host knows of: an older host's struct ends earlier.
        std::size_t size = std::min<std::size_t>(given->size, sizeof(CorvantineCloudSpeech));
        std::memcpy(&copy, given, size);
        copy.size = static_cast<std::uint32_t>(size);
    }
    std::lock_guard lock(mutex_);
    callbacks_ = copy;
    languagesText_ = nullptr;
    languages_ = {};
}

CorvantineCloudSpeech HostCloudSpeech::callbacks() {
    std::lock_guard lock(mutex_);
    return callbacks_;
}

bool HostCloudSpeech::cloudFirst() {
    auto c = callbacks();
    return c.cloud_first != nullptr && c.cloud_first() == 1;
}

CloudLanguages HostCloudSpeech::languages() {
    auto c = callbacks();
    if (c.languages == nullptr) return {};
    const char* text = c.languages();
    std::lock_guard lock(mutex_);
    if (text == nullptr) return {};
    if (text != languagesText_) {
        // The host's text lives as long as the process; parsed once.
        languages_ = {};
        auto value = nlohmann::json::parse(text, nullptr, false);
        if (value.is_object()) {
            if (auto it = value.find("recognition"); it != value.end()) languages_.recognition = tagList(*it);
            if (auto it = value.find("translation"); it != value.end()) languages_.translation = tagList(*it);
        }
        languagesText_ = text;
    }
    return languages_;
}

bool HostCloudSpeech::keyAvailable() {
    auto c = callbacks();
    return c.key_state != nullptr && c.key_state() == 1;
}

std::unique_ptr<CloudRecognitionTask> HostCloudSpeech::openRecognition(const std::string& language,
                                                                       EventSink events) {
    auto c = callbacks();
    if (!recognitionComplete(c)) return nullptr;
    auto task = std::make_unique<HostRecognitionTask>(c, std::move(events));
    if (!task->open(language)) return nullptr;
    return task;
}

std::unique_ptr<CloudSpeechStream> HostCloudSpeech::openSpeech(MainLoop& loop, const std::string& text,
                                                               const std::string& language, const std::string& voice) {
    auto c = callbacks();
    if (c.render_stream_open == nullptr || c.render_stream_close == nullptr) return nullptr;
    auto context = std::make_unique<SpeechContext>();
    context->feed = std::make_shared<CloudSpeechFeed>(loop);
    void* task = c.render_stream_open(text.c_str(), language.c_str(), voice.c_str(), &SpeechContext::received,
                                      context.get());
    if (task == nullptr) return nullptr;
    auto feed = context->feed;
    auto close = [close = c.render_stream_close, task, context = std::shared_ptr<SpeechContext>(std::move(context))] {
        close(task);
    };
    return std::make_unique<CloudSpeechStream>(std::move(feed), std::move(close));
}

Result<std::string> HostCloudSpeech::translate(const std::string& text, const std::string& source,
                                               const std::string& target, const std::vector<GlossaryEntry>& glossary) {
    auto c = callbacks();
    if (c.translate == nullptr) return fail(unavailableMessage);
    std::vector<char> output(outputCapacity, '\0');
    std::vector<char> error(errorCapacity, '\0');
    const std::string terms = glossaryJson(glossary);
    std::int32_t status = c.translate(text.c_str(), source.c_str(), target.c_str(), terms.c_str(), output.data(),
                                      static_cast<std::int64_t>(output.size()), error.data(),
                                      static_cast<std::int64_t>(error.size()));
    if (status != 0) {
        std::string message = text::toValidUtf8(std::string_view(error.data(), strnlen(error.data(), error.size())));
        if (message.empty()) message = unavailableMessage;
        if (status == CORVANTINE_TRANSLATION_UNAUTHORIZED) return fail(StudioError::keyRefusal(std::move(message)));
        return fail(std::move(message));
    }
    return text::toValidUtf8(std::string_view(output.data(), strnlen(output.data(), output.size())));
}

}  // namespace corvantine
