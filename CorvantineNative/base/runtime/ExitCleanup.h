#pragma once

#include <filesystem>

namespace corvantine::exitcleanup {

/// Files and folders the library makes for its own short use (a line's working folder,
/// the test tone's file), so that the process's exit removes those whose owners had no
/// chance to: a line still rendering or playing when the program closes. Every function
/// is thread-safe.

/// Remembers `path` for removal at exit.
void track(const std::filesystem::path& path);

/// Forgets `path`: its owner has removed it (or is about to).
void forget(const std::filesystem::path& path);

/// Removes every remembered path with what it holds (failures ignored) and forgets them.
/// For the process's exit, once the child processes that may write into them have ended.
void removeAll();

}  // namespace corvantine::exitcleanup
