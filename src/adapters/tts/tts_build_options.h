#pragma once

#include <optional>
#include <string>

namespace tavq_lib::tts {

// What a caller gives the factory besides the key.
struct TtsBuildOptions {
    std::string voice;                  // the user's voice id
    std::string language;               // language hint for the whole session
    std::optional<std::string> group_id;  // MiniMax account group
    std::optional<std::string> host;      // one API host instead of the engine's list

    TtsBuildOptions with_group_id(std::optional<std::string> value) const {
        auto copy = *this;
        copy.group_id = std::move(value);
        return copy;
    }
    TtsBuildOptions with_host(std::optional<std::string> value) const {
        auto copy = *this;
        copy.host = std::move(value);
        return copy;
    }
};

}  // namespace tavq_lib::tts
