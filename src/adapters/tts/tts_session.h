// One streaming speech-synthesis conversation with a cloud vendor.
//
// Calling order: connect, then for each request synthesize followed by next_chunk until a
// chunk with is_final, and finish once at the end. A session is owned by one caller and
// driven by one coroutine at a time, on a single-threaded executor (the one the
// operations are awaited on); it is not reused after finish. Dropping a session closes
// its connection. Errors are user-facing Chinese texts, shown unchanged; they never
// contain the API key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <utility>  // boost/asio/awaitable.hpp uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "adapters/tts/tts_config.h"

namespace tavq_lib::tts {

using Status = tl::expected<void, std::string>;
// A chunk; nothing (no audio yet: ask again); or an error text.
using ChunkResult = tl::expected<std::optional<AudioChunk>, std::string>;

class TtsSession {
public:
    virtual ~TtsSession() = default;

    // Short name of the vendor implementation ("minimax", "cartesia").
    virtual std::string_view id() const = 0;
    // Hz of the PCM next_chunk returns.
    virtual std::uint32_t sample_rate() const = 0;

    virtual boost::asio::awaitable<Status> connect() = 0;
    virtual boost::asio::awaitable<Status> synthesize(TtsConfig request) = 0;
    virtual boost::asio::awaitable<ChunkResult> next_chunk() = 0;
    virtual boost::asio::awaitable<Status> finish() = 0;
};

}  // namespace tavq_lib::tts
