#pragma once

#include <string>

#include "platform/VirtualMicrophones.h"
#include "testing/FakeDevices.h"
#include "testing/PendingReplies.h"

namespace corvantine::testing {

/// Makes the virtual microphone in a `FakeDevices` list, as the test scripts it: each
/// `create` counts, and answers with `createAnswer` (none leaves it hanging until
/// `creations.resolve`). A successful answer adds the device to the list, tells the
/// list's observers, and answers its id, as the real backend answers once the device is
/// listed. Main thread only; the device list outlives the object.
class FakeVirtualMicrophones final : public VirtualMicrophones {
public:
    explicit FakeVirtualMicrophones(FakeDevices& devices) : devices_(devices) {}

    Task<Result<std::string>> create() override;

    std::optional<Result<std::string>> createAnswer = std::string(deviceId);
    PendingReplies<std::string> creations;
    int createCalls = 0;

private:
    static Task<Result<std::string>> createTask(FakeVirtualMicrophones* self);
    FakeDevices& devices_;
};

}  // namespace corvantine::testing
