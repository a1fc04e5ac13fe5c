#pragma once

#include <vector>

#include "studio/Studio.h"

namespace corvantine {

/// Lets tests and benchmarks put a studio into states that would take long to reach
/// through its operations (hundreds of lines).
class StudioTestAccess {
public:
    static std::vector<Line>& lines(Studio& studio) { return studio.lines_; }
};

}  // namespace corvantine
