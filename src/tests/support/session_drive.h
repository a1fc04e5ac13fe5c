// Drives a speech session through one request the way a player does: connect, synthesize,
// chunks up to the final one, finish. Runs on the session's executor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adapters/tts/tts_session.h"

namespace tavq_lib::testing {

// The first error ("" when none) and the samples received before it.
struct SessionOutcome {
    std::string error;
    std::vector<std::int16_t> samples;
};

inline boost::asio::awaitable<SessionOutcome> drive_session(tts::TtsSession& session, tts::TtsConfig request) {
    SessionOutcome out;
    if (auto c = co_await session.connect(); !c) co_return SessionOutcome{c.error(), {}};
    if (auto s = co_await session.synthesize(std::move(request)); !s) co_return SessionOutcome{s.error(), {}};
    for (;;) {
        auto chunk = co_await session.next_chunk();
        if (!chunk) co_return SessionOutcome{chunk.error(), out.samples};
        if (!*chunk) continue;
        out.samples.insert(out.samples.end(), (*chunk)->samples.begin(), (*chunk)->samples.end());
        if ((*chunk)->is_final) break;
    }
    co_await session.finish();
    co_return out;
}

}  // namespace tavq_lib::testing
