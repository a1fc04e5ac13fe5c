#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/AudioDevices.h"
#include "platform/VirtualMicrophones.h"
#include "platform/linux/pulse/PulseConnection.h"
#include "runtime/MainLoop.h"

namespace corvantine {

/// The program's own virtual microphone on PulseAudio (and pipewire-pulse): a null sink
/// named `deviceId` that the program plays into, and a remap source on its monitor that
/// meeting programs record from. Both are loaded through the client API
/// (`pa_context_load_module`), never by running a tool, and both carry the properties the
/// device classification reads on either server (the sink's class "abstract", the remap
/// source's class "filter" and its master, the monitor), so the pair is listed as one
/// virtual microphone.
///
/// The modules live as long as the sound server (or until the user unloads them); a
/// second `create` finds the device listed and only answers its id. Nothing waits on the
/// main thread: each load is a step of the task, answered by the server's callback.
/// Main thread only; `loop`, `connection` (null: no sound server could be started) and
/// `devices` outlive the object and its tasks.
class PulseVirtualMicrophones final : public VirtualMicrophones {
public:
    PulseVirtualMicrophones(MainLoop& loop, std::shared_ptr<PulseConnection> connection, AudioDevices& devices,
                            std::chrono::milliseconds limit = std::chrono::seconds(5));

    Task<Result<std::string>> create() override;

    /// The module arguments, as sent (any server). `sink` is the null sink's name.
    static std::string sinkArguments(const std::string& sink);
    static std::string sourceArguments(const std::string& sink);

    /// "无法创建虚拟麦克风（PulseAudio n）。", for a libpulse error number.
    static std::string loadFailureMessage(int error);
    static constexpr const char* kTimeoutMessage = "创建虚拟麦克风超时，请检查本机音频服务后重试。";

private:
    bool listed() const;

    MainLoop& loop_;
    std::shared_ptr<PulseConnection> connection_;
    AudioDevices& devices_;
    std::chrono::milliseconds limit_;
};

}  // namespace corvantine
