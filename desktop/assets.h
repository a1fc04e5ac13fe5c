#pragma once

#include <string>

#include <webkit2/webkit2.h>

// The console's files, embedded in the program as a GResource and served on the
// corvantine:// scheme.
namespace desktop::assets {

/// The resource path under which the console's files are compiled in.
inline constexpr const char* resource_root = "/com/corvantine/app/console";

/// The MIME type served for a file name, from its extension.
std::string mime_type(const std::string& path);

/// Serves corvantine://app/<path> from the embedded files with the content security
/// policy as a response header; any other host or a missing file fails as not found.
/// Main thread (WebKit calls it there).
void register_scheme(WebKitWebContext* context);

}  // namespace desktop::assets
