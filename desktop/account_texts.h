// The user-visible texts of the account sign-in, in one place. Callers show them as they
// stand; none ever carries a token, a code or a verifier.
#pragma once

#include <string_view>

namespace desktop::account::texts {

// Account client.
inline constexpr std::string_view kInvalidBase = "账号服务地址无效：必须是以“/”结尾的 http 或 https 绝对地址。";
inline constexpr std::string_view kPlainHttp = "账号服务地址必须使用 https：只有本机地址可以用 http。";
inline constexpr std::string_view kClientInit = "无法初始化账号连接。";
inline constexpr std::string_view kUnreachable = "无法连接账号服务，请稍后重试。";
inline constexpr std::string_view kBadAnswer = "账号服务返回异常，请稍后重试。";
inline constexpr std::string_view kRefreshFirst = "请先刷新浏览器登录状态。";
inline constexpr std::string_view kSignInBroken = "无法完成浏览器登录。";
inline constexpr std::string_view kBadArguments = "账号命令参数无效。";

// Status-code table.
inline constexpr std::string_view kStatus401 = "浏览器授权无效或已过期，请重新登录。";
inline constexpr std::string_view kStatus422 = "浏览器授权参数无效，请重新登录。";
inline constexpr std::string_view kStatus429 = "操作过于频繁，请稍后重试。";
inline constexpr std::string_view kStatus503 = "账号或邮件服务暂不可用，请稍后重试。";
inline constexpr std::string_view kStatusOther = "账号服务未完成此操作，请稍后重试。";

// Browser sign-in.
inline constexpr std::string_view kListen = "无法打开本机登录回调。";
inline constexpr std::string_view kListenAddress = "无法读取本机登录回调。";
inline constexpr std::string_view kRedirect = "无法创建本机登录回调。";
inline constexpr std::string_view kRandom = "无法生成登录验证参数。";
inline constexpr std::string_view kLoginAddress = "账号服务地址无效。";
inline constexpr std::string_view kBrowser = "无法打开默认浏览器。";
inline constexpr std::string_view kTimedOut = "浏览器登录已超时，请重新打开登录页面。";
inline constexpr std::string_view kAccept = "无法接收浏览器回调。";

}  // namespace desktop::account::texts
