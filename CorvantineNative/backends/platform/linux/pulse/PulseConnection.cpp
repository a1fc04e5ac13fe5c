#include "platform/linux/pulse/PulseConnection.h"

#include <sys/time.h>

#include <algorithm>
#include <cassert>
#include <vector>

namespace corvantine {
namespace {

/// The application as the sound server lists it.
constexpr const char* kApplicationName = "枢澜";
constexpr const char* kApplicationId = "com.corvantine.app";

struct TimerData {
    PulseConnection::TimerCallback callback;
    void* userdata;
};

void fireTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata) {
    auto* data = static_cast<TimerData*>(userdata);
    const auto callback = data->callback;
    void* target = data->userdata;
    api->time_free(event);  // deletes `data` through the destroy callback
    callback(target);
}

void destroyTimer(pa_mainloop_api*, pa_time_event*, void* userdata) { delete static_cast<TimerData*>(userdata); }

}  // namespace

std::shared_ptr<PulseConnection> PulseConnection::start(Options options) {
    std::shared_ptr<PulseConnection> connection(new PulseConnection(std::move(options)));
    if (!connection->loop_) return nullptr;
    if (pa_threaded_mainloop_start(connection->loop_) < 0) {
        pa_threaded_mainloop_free(connection->loop_);
        connection->loop_ = nullptr;
        return nullptr;
    }
    Lock lock(*connection);
    connection->connect();
    return connection;
}

PulseConnection::PulseConnection(Options options) : options_(std::move(options)) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_) pa_threaded_mainloop_set_name(loop_, "corvantine-pulse");
}

PulseConnection::~PulseConnection() {
    if (!loop_) return;
    assert(!onPulseThread());
    {
        Lock lock(*this);
        listeners_.clear();
        if (retry_) {
            cancelTimer(retry_);
            retry_ = nullptr;
        }
        dropContext();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

PulseConnection::Lock::Lock(PulseConnection& connection) : connection_(connection) {
    if (!connection_.onPulseThread()) {
        pa_threaded_mainloop_lock(connection_.loop_);
        locked_ = true;
    }
}

PulseConnection::Lock::~Lock() {
    if (locked_) pa_threaded_mainloop_unlock(connection_.loop_);
}

bool PulseConnection::onPulseThread() const { return loop_ && pa_threaded_mainloop_in_thread(loop_); }

void PulseConnection::connect() {
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, kApplicationName);
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, kApplicationId);
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), kApplicationName, properties);
    pa_proplist_free(properties);
    if (!context_) {
        scheduleRetry();
        return;
    }
    connecting_ = true;
    pa_context_set_state_callback(context_, &PulseConnection::onContextState, this);
    pa_context_set_subscribe_callback(context_, &PulseConnection::onSubscription, this);
    const char* server = options_.server.empty() ? nullptr : options_.server.c_str();
    // A refused connection reports FAILED through the state callback, which retries.
    pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr);
}

void PulseConnection::dropContext() {
    if (!context_) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
    ready_ = false;
    connecting_ = false;
}

void PulseConnection::scheduleRetry() {
    if (retry_) return;
    retryDelay_ = retryDelay_.count() == 0 ? options_.retryInterval : std::min(retryDelay_ * 2, options_.longestRetry);
    retry_ = startTimer(
        retryDelay_,
        [](void* userdata) {
            auto* self = static_cast<PulseConnection*>(userdata);
            self->retry_ = nullptr;
            // The failed context is dropped here, outside its own state callback.
            self->dropContext();
            self->connect();
        },
        this);
}

void PulseConnection::onContextState(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseConnection*>(userdata);
    switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            self->connecting_ = false;
            self->ready_ = true;
            self->retryDelay_ = std::chrono::milliseconds(0);
            const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                                  PA_SUBSCRIPTION_MASK_SERVER |
                                                                  PA_SUBSCRIPTION_MASK_SINK_INPUT);
            if (pa_operation* op = pa_context_subscribe(context, mask, nullptr, nullptr)) pa_operation_unref(op);
            self->notify(Event::connected);
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: {
            const bool wasReady = self->ready_;
            self->ready_ = false;
            self->connecting_ = false;
            if (wasReady) self->notify(Event::disconnected);
            self->scheduleRetry();
            break;
        }
        default:
            break;
    }
    self->signal();
}

void PulseConnection::onSubscription(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* userdata) {
    auto* self = static_cast<PulseConnection*>(userdata);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
        self->notify(Event::devicesChanged);
        return;
    }
    // Changes count as well: a stream that moves to another sink only changes, and a
    // PipeWire server announces a new stream before it is linked to any sink, telling of
    // its sink only in a later change. Listeners read the lists again, coalescing bursts.
    self->notify(Event::playbackChanged);
}

void PulseConnection::notify(Event event) {
    // Copied: a listener may remove itself.
    std::vector<Listener> listeners;
    for (const auto& [key, registration] : listeners_) {
        if (event != Event::playbackChanged || registration.playback) listeners.push_back(registration.listener);
    }
    for (const auto& listener : listeners) listener(event);
}

pa_context* PulseConnection::awaitContext(std::chrono::milliseconds limit) {
    if (connecting_) wait([this] { return !connecting_; }, limit);
    return context();
}

bool PulseConnection::wait(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    assert(!onPulseThread());
    struct Expiry {
        PulseConnection* self;
        bool expired = false;
    } expiry{this};
    pa_time_event* timer = startTimer(
        limit,
        [](void* userdata) {
            auto* e = static_cast<Expiry*>(userdata);
            e->expired = true;
            e->self->signal();
        },
        &expiry);
    pa_context* const original = context();
    const bool followsContext = original != nullptr;
    while (!done() && !expiry.expired && !(followsContext && context() != original)) {
        pa_threaded_mainloop_wait(loop_);
    }
    if (!expiry.expired) cancelTimer(timer);
    return done();
}

void PulseConnection::signal() { pa_threaded_mainloop_signal(loop_, 0); }

int PulseConnection::addListener(Listener listener, bool playback) {
    const int key = nextListener_++;
    listeners_.emplace(key, Registration{std::move(listener), playback});
    return key;
}

void PulseConnection::removeListener(int key) { listeners_.erase(key); }

pa_time_event* PulseConnection::startTimer(std::chrono::milliseconds delay, TimerCallback callback, void* userdata) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    struct timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(delay).count()));
    auto* data = new TimerData{callback, userdata};
    pa_time_event* event = api->time_new(api, &when, &fireTimer, data);
    api->time_set_destroy(event, &destroyTimer);
    return event;
}

void PulseConnection::cancelTimer(pa_time_event* timer) {
    if (!timer) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    api->time_free(timer);
}

}  // namespace corvantine
