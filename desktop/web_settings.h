#pragma once

#include <webkit2/webkit2.h>

// How the console's web views are set up: the WebKit features its pages use, and nothing
// more. Main thread.
namespace desktop::web_settings {

/// A new settings object for the console's views (the caller owns the reference).
WebKitSettings* console_settings();

/// A new web context for the console's views, with its memory-pressure handling (the
/// caller owns the reference). Sandbox, scheme and cache model are the shell's to set.
WebKitWebContext* console_context();

}  // namespace desktop::web_settings
