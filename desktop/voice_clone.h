// Command voice_clone: turns a consented WAV recording into a private MiniMax voice.
//
// Flow: the consent version; the process-wide permit; the file choice; the consent again
// and the sample's checks; the lock file; the clone records ("clones.json"). A sample
// cloned before ("active" record with the same SHA-256) returns its voice at once; a
// pending or failed one is tried again under its voice id; a new one gets
// "corvantine-" + 128 random bits in hex. The record is written "pending" before the
// upload and ends "active" or "failed" with the reason.
//
// Blocks its calling thread (the dialog, file reads, MiniMax): the console's command
// layer runs it on its blocking pool, never on the main thread, which shows the dialog.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "sample_chooser.h"
#include "voice_catalog.h"

namespace desktop::voice {

// "corvantine-" followed by 32 lowercase hex digits from the system's secure random
// source.
std::string new_clone_voice_id();

// The new Voice as JSON, null when the user cancels the file choice, or the user's text.
tl::expected<nlohmann::ordered_json, std::string> voice_clone(std::string_view consent_version,
                                                              const VoiceEnvironment& env,
                                                              SampleChooser& chooser);

}  // namespace desktop::voice
