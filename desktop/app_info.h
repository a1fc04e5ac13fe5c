#pragma once

// The program's fixed metadata and the attributes of its two windows.
namespace desktop::app_info {

inline constexpr const char* product_name = "Corvantine";
/// The project's version (the package carries the same), set by the build.
inline constexpr int version_major = CORVANTINE_VERSION_MAJOR;
inline constexpr int version_minor = CORVANTINE_VERSION_MINOR;
inline constexpr int version_patch = CORVANTINE_VERSION_PATCH;
/// Also the name of the application folder under the user's configuration folder.
inline constexpr const char* identifier = "com.corvantine.app";
inline constexpr const char* entry_page = "index.html";
/// Where the console's files are served from; both windows load entry_page under it.
inline constexpr const char* origin = "corvantine://app/";

struct WindowSpec {
    const char* label;
    const char* title;
    int width;  // initial inner size, logical pixels
    int height;
    int min_width;  // minimum inner size, logical pixels
    int min_height;
    bool keep_above;
};

inline constexpr WindowSpec main_window{"main", "枢澜 Corvantine", 1130, 740, 820, 600, false};
inline constexpr WindowSpec captions_window{"captions", "Corvantine · 悬浮字幕", 520, 210, 300, 125, true};

/// The content security policy of both windows: the page's own origin only, inline
/// styles and data: images; no connection anywhere else.
inline constexpr const char* content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

}  // namespace desktop::app_info
