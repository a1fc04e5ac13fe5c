// Any bytes offered as a cloning sample: the RIFF chunk walk and the checks after it
// either accept the recording or give one of their texts, without reading outside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "voice_sample.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto checked = desktop::voice::check_recording(bytes);
    if (!checked && checked.error().empty()) std::abort();
    return 0;
}
