// Feeds arbitrary bytes to the mode file parser as the command line of an installed
// pair's mode (files any package may install). It must never crash, and a line it
// accepts must give null-flush stages: each a program with "-z" among its arguments.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/linux/apertium/ModeFile.h"

using namespace corvantine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    auto stages = apertium::nullFlushStages(line);
    if (!stages) return 0;
    if (stages->empty()) {
        std::fprintf(stderr, "an accepted mode has no stage\n");
        std::abort();
    }
    for (const auto& stage : *stages) {
        if (stage.size() < 2 || std::find(stage.begin() + 1, stage.end(), "-z") == stage.end()) {
            std::fprintf(stderr, "an accepted mode has a stage without -z\n");
            std::abort();
        }
    }
    return 0;
}
