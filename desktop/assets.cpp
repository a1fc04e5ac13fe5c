#include "assets.h"

#include <libsoup/soup.h>

#include <string_view>

#include "app_info.h"

namespace desktop::assets {

std::string mime_type(const std::string& path) {
    struct Type {
        std::string_view extension;
        const char* mime;
    };
    static constexpr Type types[] = {
        {".html", "text/html"},         {".js", "text/javascript"}, {".mjs", "text/javascript"},
        {".css", "text/css"},           {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},          {".ico", "image/x-icon"},   {".woff2", "font/woff2"},
        {".woff", "font/woff"},         {".webp", "image/webp"},    {".txt", "text/plain"},
    };
    for (const Type& type : types) {
        if (path.size() >= type.extension.size() &&
            path.compare(path.size() - type.extension.size(), type.extension.size(), type.extension) == 0) {
            return type.mime;
        }
    }
    return "application/octet-stream";
}

namespace {

void fail_not_found(WebKitURISchemeRequest* request, const std::string& uri) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "找不到 %s", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    const char* host_prefix = app_info::origin;  // "corvantine://app/"
    if (uri.rfind(host_prefix, 0) != 0) return fail_not_found(request, uri);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = std::string("/") + app_info::entry_page;
    // Looked up literally in the embedded tree: no path can name anything outside it.
    GBytes* bytes = g_resources_lookup_data((resource_root + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (bytes == nullptr) return fail_not_found(request, uri);
    gsize size = g_bytes_get_size(bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    std::string mime = mime_type(path);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", app_info::content_security_policy);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void register_scheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, "corvantine", serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "corvantine");
}

}  // namespace desktop::assets
