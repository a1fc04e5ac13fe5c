#include "platform/linux/pulse/PulseVirtualMicrophones.h"

#include <algorithm>
#include <utility>

#include "platform/linux/pulse/PulseDeviceRecording.h"

namespace corvantine {
namespace {

/// What one module load leaves behind until the server has answered. Owned by the
/// operation: deleted when it is done or cancelled (the connection went).
struct LoadRequest {
    Completion<std::uint32_t> done;
    bool answered = false;
};

void onLoaded(pa_context* context, std::uint32_t index, void* userdata) {
    auto* request = static_cast<LoadRequest*>(userdata);
    request->answered = true;
    if (index == PA_INVALID_INDEX) {
        request->done(fail(PulseVirtualMicrophones::loadFailureMessage(pa_context_errno(context))));
    } else {
        request->done(index);
    }
}

void onLoadState(pa_operation* operation, void* userdata) {
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) return;
    auto* request = static_cast<LoadRequest*>(userdata);
    if (!request->answered) request->done(fail(kPulseServiceMessage));
    delete request;
}

/// What a wait leaves to be withdrawn once it has ended, however it ended.
struct WaitResources {
    MainLoop::Timer limit;
    Subscription observation;
    void release() {
        limit.cancel();
        observation.reset();
    }
};

/// Loads module `name` with `arguments`; answers its index, or fails after `limit`.
CallbackAwaiter<std::uint32_t> loadModule(std::shared_ptr<PulseConnection> connection, std::string name,
                                          std::string arguments, std::shared_ptr<WaitResources> resources,
                                          MainLoop::Duration limit) {
    return awaitCallback<std::uint32_t>(
        [connection, name, arguments, resources, limit](MainLoop& loop,
                                                        Completion<std::uint32_t> done) -> std::function<void()> {
            resources->limit = loop.postDelayed(limit, [done] { done(fail(PulseVirtualMicrophones::kTimeoutMessage)); });
            PulseConnection::Lock lock(*connection);
            pa_context* context = connection->context();
            if (!context) {
                done(fail(kPulseServiceMessage));
                return {};
            }
            auto* request = new LoadRequest{done};
            pa_operation* operation = pa_context_load_module(context, name.c_str(), arguments.c_str(), &onLoaded, request);
            if (!operation) {
                delete request;
                done(fail(PulseVirtualMicrophones::loadFailureMessage(pa_context_errno(context))));
                return {};
            }
            pa_operation_set_state_callback(operation, &onLoadState, request);
            pa_operation_unref(operation);
            return {};
        });
}

/// Answers once `listed` holds for the device list, or fails after `limit`.
CallbackAwaiter<void> untilListed(AudioDevices& devices, std::function<bool()> listed,
                                  std::shared_ptr<WaitResources> resources, MainLoop::Duration limit) {
    return awaitCallback<void>(
        [&devices, listed, resources, limit](MainLoop& loop, Completion<void> done) -> std::function<void()> {
            resources->limit = loop.postDelayed(limit, [done] { done(fail(PulseVirtualMicrophones::kTimeoutMessage)); });
            resources->observation = devices.observe([listed, done] {
                if (listed()) done({});
            });
            if (listed()) done({});
            return {};
        });
}

/// A property list value as the module argument parser reads it inside single quotes.
std::string quoted(const std::string& value) { return "\"" + value + "\""; }

}  // namespace

PulseVirtualMicrophones::PulseVirtualMicrophones(MainLoop& loop, std::shared_ptr<PulseConnection> connection,
                                                 AudioDevices& devices, std::chrono::milliseconds limit)
    : loop_(loop), connection_(std::move(connection)), devices_(devices), limit_(limit) {}

std::string PulseVirtualMicrophones::loadFailureMessage(int error) {
    return "无法创建虚拟麦克风（PulseAudio " + std::to_string(error) + "）。";
}

std::string PulseVirtualMicrophones::sinkArguments(const std::string& sink) {
    // The class "abstract" is what PulseAudio gives a null sink by itself; pipewire-pulse
    // gives none, so it is set here for the device list to recognise the sink on both.
    return "sink_name=" + sink + " sink_properties='device.description=" + quoted(outputName) +
           " device.class=abstract media.class=Audio/Sink'";
}

std::string PulseVirtualMicrophones::sourceArguments(const std::string& sink) {
    // A remap source reading the sink's monitor, named for the meeting programs' lists.
    // Its master is stated too, since not every server notes it by itself.
    return "source_name=" + sink + "_source master=" + sink + ".monitor source_properties='device.description=" +
           quoted(inputName) + " device.class=filter device.master_device=" + sink + ".monitor'";
}

bool PulseVirtualMicrophones::listed() const {
    const auto devices = devices_.all();
    return std::any_of(devices.begin(), devices.end(), [](const SoundDevice& device) {
        return device.id == deviceId && device.isVirtualMicrophone();
    });
}

Task<Result<std::string>> PulseVirtualMicrophones::create() {
    if (listed()) co_return std::string(deviceId);
    if (!connection_) co_return fail(kPulseServiceMessage);

    // Awaiters are named: GCC 12 may destroy temporaries of a co_await expression twice.
    auto sinkResources = std::make_shared<WaitResources>();
    auto sinkLoad = loadModule(connection_, "module-null-sink", sinkArguments(deviceId), sinkResources, limit_);
    auto sink = co_await sinkLoad;
    sinkResources->release();
    if (!sink) co_return fail(sink.error());

    auto sourceResources = std::make_shared<WaitResources>();
    auto sourceLoad = loadModule(connection_, "module-remap-source", sourceArguments(deviceId), sourceResources, limit_);
    auto source = co_await sourceLoad;
    sourceResources->release();
    if (!source) co_return fail(source.error());

    auto listingResources = std::make_shared<WaitResources>();
    auto listing = untilListed(devices_, [this] { return listed(); }, listingResources, limit_);
    auto shown = co_await listing;
    listingResources->release();
    if (!shown) co_return fail(shown.error());
    co_return std::string(deviceId);
}

}  // namespace corvantine
