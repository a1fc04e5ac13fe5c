#include "wiring.h"

namespace desktop::wiring {

Modules modules(runtime::Runtime&) {
    // This build carries none of the cloud-voice, OBS-output or account modules: their
    // commands answer that the feature is missing, lines with a cloud voice are held
    // with that message, and the studio offers no OBS output.
    return Modules{};
}

}  // namespace desktop::wiring
