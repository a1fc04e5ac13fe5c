#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "studio_reply.h"

namespace desktop::commands {

/// Both windows poll the studio five times a second, and almost every poll gets the same
/// snapshot again: with two hundred lines that is the bulk of an idle program's work, in
/// the program and in both pages. A poll may name the tag of the last snapshot its page
/// adopted (`since`); when the reply's text is exactly the text that tag stands for, the
/// page gets `{"unchanged":true,"snapshotTag":<tag>}` instead of the lines. Every other
/// tagged reply is the snapshot with the member "snapshotTag" added.
///
/// Tags are opaque strings; equal texts share one tag, so the two windows' polls match
/// each other's. Any thread: the few most recent texts are kept behind a mutex.
class SnapshotMemo {
public:
    /// The text to give the page for `reply`, the answer to a poll that named `since`
    /// (empty when the page has adopted no tagged snapshot yet). `unchanged`, when given,
    /// tells whether the answer is the short "unchanged" one.
    std::string answer(std::string_view since, StudioReply reply, bool* unchanged = nullptr);

    /// Texts remembered at most: one per window, with room for a change in between.
    static constexpr std::size_t capacity = 4;

private:
    std::mutex mutex_;
    std::uint64_t next_ = 1;
    std::deque<std::pair<std::string, std::string>> recent_;  // tag and text, newest first
};

}  // namespace desktop::commands
