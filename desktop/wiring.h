#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <tl/expected.hpp>

#include "commands.h"
#include "native_bridge.h"
#include "runtime.h"

// Where the program's other modules (cloud voices, OBS output, account) plug into the
// shell. The shell itself works with any member left empty.
namespace desktop::wiring {

struct Modules {
    /// Chooses the engine configuration from the application folder; an error ends the
    /// start-up.
    std::function<tl::expected<void, std::string>(const std::filesystem::path& app_folder)> init_config;
    /// The console commands whose work lives in those modules.
    commands::CommandHandlers commands;
    /// The services behind the library's host callbacks.
    native_bridge::HostServices host;
};

/// The modules of this build, using `runtime` for their asynchronous work.
Modules modules(runtime::Runtime& runtime);

}  // namespace desktop::wiring
