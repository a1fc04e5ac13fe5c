#include "translation_source.h"

#include <util/platform.h>

#include <atomic>
#include <memory>

#include "link/audio_clock.h"
#include "link/endpoint.h"
#include "link/link_client.h"

namespace tavq_obs {
namespace {

constexpr const char* kStatusConnected = "已连接枢澜";
constexpr const char* kStatusWaiting = "等待枢澜…";

struct TranslationSource {
    explicit TranslationSource(obs_source_t* source_) : source(source_) {}

    obs_source_t* source;     // owned by OBS; outlives this object
    AudioClock clock;         // link thread only
    std::unique_ptr<LinkClient> link;

    void output(PcmFrame&& frame) {
        obs_source_audio audio{};
        audio.data[0] = reinterpret_cast<const std::uint8_t*>(frame.samples.data());
        audio.frames = static_cast<std::uint32_t>(frame.samples.size());
        audio.speakers = SPEAKERS_MONO;
        audio.format = AUDIO_FORMAT_16BIT;
        audio.samples_per_sec = frame.sample_rate;  // OBS resamples to its own rate
        audio.timestamp = clock.stamp(os_gettime_ns(), audio.frames, frame.sample_rate);
        obs_source_output_audio(source, &audio);
    }
};

const char* get_name(void*) noexcept { return "TAVQ 译文"; }

// OBS calls these from C: no exception may leave them. A source that cannot be made
// (no memory) is reported to OBS as a failed creation.
void* create(obs_data_t*, obs_source_t* source) {
    try {
        auto self = std::make_unique<TranslationSource>(source);
        TranslationSource* raw = self.get();
        auto on_frame = [raw](PcmFrame&& frame) { raw->output(std::move(frame)); };
        self->link = std::make_unique<LinkClient>(audio_socket_path, LinkEvents{on_frame, nullptr});
        return self.release();
    } catch (...) {
        return nullptr;
    }
}

void destroy(void* data) {
    auto* self = static_cast<TranslationSource*>(data);
    if (self == nullptr) return;
    self->link.reset();  // joins the link thread: no more output after this
    delete self;
}

obs_properties_t* get_properties(void* data) noexcept {
    auto* self = static_cast<TranslationSource*>(data);
    obs_properties_t* props = obs_properties_create();
    const bool connected = self != nullptr && self->link && self->link->connected();
    obs_properties_add_text(props, "status", connected ? kStatusConnected : kStatusWaiting,
                            OBS_TEXT_INFO);
    return props;
}

obs_source_info make_info() {
    obs_source_info info{};
    info.id = "tavq_translation";
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_AUDIO | OBS_SOURCE_DO_NOT_DUPLICATE;
    info.get_name = get_name;
    info.create = create;
    info.destroy = destroy;
    info.get_properties = get_properties;
    info.icon_type = OBS_ICON_TYPE_AUDIO_OUTPUT;
    return info;
}

}  // namespace

const obs_source_info& translation_source_info() {
    static const obs_source_info info = make_info();
    return info;
}

}  // namespace tavq_obs
