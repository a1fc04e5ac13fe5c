#pragma once

#include <string>
#include <string_view>

namespace corvantine::apertium {

/// Apertium's stream format, written and read by ourselves instead of the engine's
/// deformatters, so that one long-running pipeline serves every request.
///
/// In the stream, `^ $ / \ @ < > [ ] { }` are reserved and written with a backslash;
/// text between an unescaped "[" and "]" is a superblank that the engine copies through
/// without reading it. Line breaks, tabs, runs of blanks, other control characters and
/// the post-generator's "~" and the generator's "#" go into superblanks, so the engine
/// sees only words, single spaces and punctuation, and a "#" or "@" left outside a
/// superblank in the answer can only be one of the engine's own marks.

/// The stream block for `text` (UTF-8), ending with a full stop and an empty superblank
/// (".[]"). The full stop makes the block end in a lexical unit: without one, a
/// reserved character in the last blank makes one lexical-selection stage swallow the
/// block's end, and some taggers hold back a block that has no sentence end. The empty
/// superblank keeps the first stage from dropping a punctuation mark that directly
/// precedes the block's end. NUL bytes become spaces so that they cannot end the block
/// early. The NUL that ends the block is not included.
std::string encodeBlock(std::string_view text);

/// The text of an answer block (without its NUL): the closing full stop that
/// `encodeBlock` added removed, escapes resolved, superblank brackets removed with their
/// content kept, the engine's stray marks ("#", "@", "~") removed, and blanks trimmed
/// from both ends.
std::string decodeBlock(std::string_view block);

}  // namespace corvantine::apertium
