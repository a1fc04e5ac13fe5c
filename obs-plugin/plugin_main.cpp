// The OBS module: registers the source "TAVQ 译文".
#include <obs-module.h>

#include "translation_source.h"

OBS_DECLARE_MODULE()

MODULE_EXPORT const char* obs_module_name(void) { return "TAVQ 译文"; }
MODULE_EXPORT const char* obs_module_description(void) { return "播放枢澜送来的译文语音。"; }

bool obs_module_load(void) {
    obs_register_source(&tavq_obs::translation_source_info());
    return true;
}
