#include "domain/language.h"

#include <array>

namespace tavq_lib::domain {
namespace {

constexpr std::array<Language, 42> kLanguages = {{
    {"en", "English", "English", "英语"},
    {"fr", "French", "Français", "法语"},
    {"de", "German", "Deutsch", "德语"},
    {"es", "Spanish", "Español", "西班牙语"},
    {"pt", "Portuguese", "Português", "葡萄牙语"},
    {"zh", "Chinese", "中文", "中文"},
    {"ja", "Japanese", "日本語", "日语"},
    {"hi", "Hindi", "हिन्दी", "印地语"},
    {"it", "Italian", "Italiano", "意大利语"},
    {"ko", "Korean", "한국어", "韩语"},
    {"nl", "Dutch", "Nederlands", "荷兰语"},
    {"pl", "Polish", "Polski", "波兰语"},
    {"ru", "Russian", "Русский", "俄语"},
    {"sv", "Swedish", "Svenska", "瑞典语"},
    {"tr", "Turkish", "Türkçe", "土耳其语"},
    {"tl", "Filipino", "Filipino", "菲律宾语"},
    {"bg", "Bulgarian", "Български", "保加利亚语"},
    {"ro", "Romanian", "Română", "罗马尼亚语"},
    {"ar", "Arabic", "العربية", "阿拉伯语"},
    {"cs", "Czech", "Čeština", "捷克语"},
    {"el", "Greek", "Ελληνικά", "希腊语"},
    {"fi", "Finnish", "Suomi", "芬兰语"},
    {"hr", "Croatian", "Hrvatski", "克罗地亚语"},
    {"ms", "Malay", "Bahasa Melayu", "马来语"},
    {"sk", "Slovak", "Slovenčina", "斯洛伐克语"},
    {"da", "Danish", "Dansk", "丹麦语"},
    {"ta", "Tamil", "தமிழ்", "泰米尔语"},
    {"uk", "Ukrainian", "Українська", "乌克兰语"},
    {"hu", "Hungarian", "Magyar", "匈牙利语"},
    {"no", "Norwegian", "Norsk", "挪威语"},
    {"vi", "Vietnamese", "Tiếng Việt", "越南语"},
    {"bn", "Bengali", "বাংলা", "孟加拉语"},
    {"th", "Thai", "ไทย", "泰语"},
    {"he", "Hebrew", "עברית", "希伯来语"},
    {"id", "Indonesian", "Bahasa Indonesia", "印度尼西亚语"},
    {"te", "Telugu", "తెలుగు", "泰卢固语"},
    {"gu", "Gujarati", "ગુજરાતી", "古吉拉特语"},
    {"kn", "Kannada", "ಕನ್ನಡ", "卡纳达语"},
    {"ml", "Malayalam", "മലയാളം", "马拉雅拉姆语"},
    {"mr", "Marathi", "मराठी", "马拉地语"},
    {"pa", "Punjabi", "ਪੰਜਾਬੀ", "旁遮普语"},
    {"ur", "Urdu", "اردو", "乌尔都语"},
}};

}  // namespace

std::span<const Language> languages() { return kLanguages; }

std::optional<Language> by_code(std::string_view code) {
    for (const auto& row : kLanguages)
        if (row.code == code) return row;
    return std::nullopt;
}

}  // namespace tavq_lib::domain
