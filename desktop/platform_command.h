#pragma once

#include <utility>  // before Boost.Asio 1.74, whose awaitable.hpp uses std::exchange without it
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "command_result.h"
#include "runtime.h"
#include "studio_reply.h"

namespace desktop {

/// One studio command from the runtime: "language_options" asks the library for its
/// language list; every other command runs on the main thread through the library's
/// command entry; no runtime thread waits for it (runtime::on_main), so studio commands
/// never queue behind the blocking pool's work. Commands reach the library one at a time,
/// in the order their main-thread requests were queued. The reply stays in the text the
/// library wrote.
boost::asio::awaitable<StudioResult> platform_command(nlohmann::json command);

}  // namespace desktop
