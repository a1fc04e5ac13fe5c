#include "cloud_preference.h"

#include <glib.h>

#include <nlohmann/json.hpp>

namespace desktop {

namespace {
constexpr std::size_t max_file_bytes = 4096;
}

CloudPreference::CloudPreference(std::filesystem::path folder) : path_(std::move(folder) / file_name) {
    gchar* contents = nullptr;
    gsize length = 0;
    std::error_code ec;
    // Only an ordinary small file is read (never a FIFO or a device someone put there).
    if (!std::filesystem::is_regular_file(path_, ec) || std::filesystem::file_size(path_, ec) > max_file_bytes) return;
    if (!g_file_get_contents(path_.c_str(), &contents, &length, nullptr)) return;
    auto value = nlohmann::json::parse(contents, contents + length, nullptr, false);
    g_free(contents);
    if (value.is_object()) {
        auto found = value.find("cloudFirst");
        if (found != value.end() && found->is_boolean()) cloud_first_ = found->get<bool>();
    }
}

tl::expected<void, std::string> CloudPreference::set_cloud_first(bool cloud_first) {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    const std::string text = nlohmann::json{{"cloudFirst", cloud_first}}.dump() + "\n";
    GError* error = nullptr;
    if (!g_file_set_contents(path_.c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
        std::string message = "无法保存识别与翻译的设置：";
        message += error != nullptr ? error->message : "未知错误";
        g_clear_error(&error);
        return tl::unexpected(std::move(message));
    }
    cloud_first_ = cloud_first;
    return {};
}

}  // namespace desktop
