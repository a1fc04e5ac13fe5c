#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

// The studio's replies as the library writes them: checked once, read without building
// a tree, amended by appending members to the text.
namespace desktop {

/// One studio reply: the library's JSON text and what the program reads from it, noted
/// while the text was checked.
struct StudioReply {
    std::string text;
    bool object = false;                  // the reply is an object (a snapshot), not an array
    std::optional<bool> accepted;         // "/accepted" when it is a boolean
    std::optional<std::string> talk_mode; // "/preferences/talkMode" when it is a string
    bool has_member_ptt_hotkey = false;   // the object already carries "pttHotkey"
};

/// What a studio command answers: the reply, or the message to show.
using StudioResult = tl::expected<StudioReply, std::string>;

/// Checks that `text` is one JSON value in one pass that builds no tree and notes the
/// members above. The JSON reader's description when it is not.
StudioResult read_studio_reply(std::string text);

/// `read_studio_reply` that remembers its last reading: the console's polls get the same
/// snapshot again and again, and comparing the text costs far less than reading it. For
/// one thread (the main thread, where the library answers).
class StudioReplyReader {
public:
    StudioResult read(std::string text);

private:
    std::optional<StudioReply> last_;
};

/// `value` written as a reply (replies made by the program itself, and tests).
StudioReply studio_reply_of(const nlohmann::json& value);

/// Adds the member `name` (which the object does not carry yet) at the end of an object
/// reply's text. Replies that are not objects stay unchanged.
void append_member(StudioReply& reply, std::string_view name, const nlohmann::json& value);

}  // namespace desktop
