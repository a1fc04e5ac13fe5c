/*
 * Counts each creation request, waits for its answer, and on success lists the new device and
 * tells observers before the awaiting caller receives the id.
 */
#include "testing/FakeVirtualMicrophones.h"

namespace corvantine::testing {

Task<Result<std::string>> FakeVirtualMicrophones::create() {
    ++createCalls;
    return createTask(this);
}

Task<Result<std::string>> FakeVirtualMicrophones::createTask(FakeVirtualMicrophones* self) {
    auto answer = self->creations.wait(self->createAnswer);
    auto created = co_await answer;
    if (created) {
        self->devices_.devices.push_back(FakeDevices::virtualMicrophone(*created, inputName, 90));
        self->devices_.changed();
    }
    co_return created;
}

}  // namespace corvantine::testing
