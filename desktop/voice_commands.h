// The console commands of the voice catalogue and cloning, as handlers for the shell's
// dispatcher: voice_catalog, voice_refresh and voice_clone run on the runtime's blocking
// pool (they read files, the key store and MiniMax, and voice_clone waits for the file
// dialog on the main thread); voice_consent answers at once.
#pragma once

#include <memory>

#include "commands.h"
#include "runtime.h"
#include "sample_chooser.h"
#include "voice_catalog.h"

namespace desktop::voice {

// Fills the four members of `handlers`. The environment is made anew for every command
// (product_environment() unless `environment` is given, for tests); `chooser` must live
// as long as the handlers. `runtime` must outlive them too.
void add_voice_commands(commands::CommandHandlers& handlers, runtime::Runtime& runtime,
                        std::shared_ptr<SampleChooser> chooser,
                        std::function<tl::expected<VoiceEnvironment, std::string>()> environment = product_environment);

}  // namespace desktop::voice
