#include "util/json_error.h"

#include <algorithm>

#include "util/text.h"

namespace tavq_lib::util {
namespace {

// The reader's kinds of failure, recognised by the fixed parts of its messages.
std::string_view kind_of(const nlohmann::json::exception& error) {
    const std::string_view what = error.what();
    struct Kind {
        std::string_view marker;
        std::string_view text;
    };
    static constexpr Kind kinds[] = {
        {"unexpected end of input", "内容不完整（缺少结尾）"},
        {"control character", "字符串中有未转义的控制字符（例如换行）"},
        {"ill-formed UTF-8", "无效的 UTF-8 字节"},
        {"missing closing quote", "字符串缺少结尾的引号"},
        {"invalid string", "无效的字符串"},
        {"invalid number", "无效的数字"},
        {"invalid literal", "无法识别的值"},
        {"number overflow", "数字超出范围"},
    };
    for (const auto& kind : kinds)
        if (what.find(kind.marker) != std::string_view::npos) return kind.text;
    return "语法错误";
}

}  // namespace

std::string json_error_summary(std::string_view text, const nlohmann::json::exception& error) {
    const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&error);
    if (parse == nullptr || parse->byte == 0) return std::string(kind_of(error));
    // `byte` counts the bytes read up to and including the offending one.
    const std::size_t at = std::min<std::size_t>(parse->byte - 1, text.size());
    const std::string_view before = text.substr(0, at);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    const std::size_t column = 1 + count_scalars(before.substr(line_start));
    return "第 " + std::to_string(line) + " 行第 " + std::to_string(column) + " 列，" + std::string(kind_of(error));
}

std::string shown_service_text(std::string_view text, std::size_t limit) {
    const std::string valid = utf8_prefix(text, text.size());
    std::string out;
    bool space = false;
    for (std::size_t i = 0; i < valid.size();) {
        const auto c = static_cast<unsigned char>(valid[i]);
        std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        std::string_view unit(valid.data() + i, std::min(length, valid.size() - i));
        i += unit.size();
        const bool control = (c < 0x20 || c == 0x7F) || (unit.size() == 2 && c == 0xC2 &&
                                                         static_cast<unsigned char>(unit[1]) < 0xA0) ||
                             unit == "\u2028" || unit == "\u2029";
        if (control || c == ' ') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out.append(unit);
    }
    if (count_scalars(out) <= limit) return out;
    return std::string(first_scalars(out, limit)) + "…";
}

}  // namespace tavq_lib::util
