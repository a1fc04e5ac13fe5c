#pragma once

#include "records/StudioPreferences.h"
#include "runtime/Result.h"

namespace corvantine {

/// Checks preferences the user wants to save and returns them cleaned: the languages,
/// voice and talk mode as given, every glossary text trimmed of white space and line
/// breaks at both ends. The first rule that fails decides the message:
///
/// - "请选择两种不同的语言。": a tag is not two or three ASCII letters followed by subtags
///   of two to eight ASCII letters or digits, or both tags name the same language
///   (compared by minimal identifier, so "zh-Hans" and "zh" are the same);
/// - "音色无效，请重新选择。": the voice is not empty and not "system:" or "minimax:"
///   followed by something, or it is longer than 512 characters, holds a zero byte or is
///   not valid UTF-8;
/// - "术语表最多可保存 100 条。": more than 100 glossary entries;
/// - "术语及译法须各为 1 至 120 个字符，两列均不能重复。": a trimmed side is empty or
///   longer than 120 user-perceived characters, is not valid UTF-8, or repeats the same
///   side of an earlier entry ignoring case.
///
/// Pure; any thread.
Result<StudioPreferences> validated(const StudioPreferences& preferences);

/// The same preferences seen from the other party's side: languages swapped and every
/// glossary pair turned around (order kept); voice and talk mode unchanged. Pure.
StudioPreferences reversed(const StudioPreferences& preferences);

}  // namespace corvantine
