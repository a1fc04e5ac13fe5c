#include "web_settings.h"

namespace desktop::web_settings {

namespace {

/// The web process's memory limit for its pressure handling (it frees caches from a third
/// of it on); not a hard limit: it never ends the process.
constexpr guint kWebProcessMemoryLimitMiB = 150;

}  // namespace

/// What the console's pages use of WebKit, and nothing more: two local pages that never
/// navigate, play no media, draw no 3D and store nothing but the glossary library (local
/// storage). Every feature left off is memory the web process does not spend on it.
WebKitSettings* console_settings() {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_webrtc(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // A page of text and a few controls: drawn in software, without a GL context per
    // view (and without the GPU memory that comes with one).
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
    return settings;
}

/// The web process gives back its caches early: its pages need little, and what it holds
/// beyond that only ever grew from earlier renders.
WebKitWebContext* console_context() {
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMiB);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
    auto* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    return context;
}

}  // namespace desktop::web_settings
