// The OBS input source "TAVQ 译文" (id "tavq_translation"): audio only, it plays the
// spoken translation the program sends over its local audio socket.
#pragma once

#include <obs-module.h>

namespace tavq_obs {

// The source's description for obs_register_source; static storage.
const obs_source_info& translation_source_info();

}  // namespace tavq_obs
