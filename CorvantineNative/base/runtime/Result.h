#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace corvantine {

/// A failure as the user sees it: one message in Simplified Chinese, shown as the
/// studio's notice or a line's reason. The cancellation error is its own kind: it ends
/// abandoned work and is never shown.
class StudioError {
public:
    enum class Kind { failure, cancelled, interrupted, keyRefused };

    /// A failure carrying `message`, the text the user will read.
    static StudioError failure(std::string message) { return StudioError(Kind::failure, std::move(message)); }
    /// A failure of one piece of work only (an utterance whose recognition broke off):
    /// the user reads `message`, and what was running goes on.
    static StudioError interruption(std::string message) {
        return StudioError(Kind::interrupted, std::move(message));
    }
    /// A cloud service refused the saved key: the user reads `message`, and listening stops
    /// until the key is fixed.
    static StudioError keyRefusal(std::string message) { return StudioError(Kind::keyRefused, std::move(message)); }
    /// The cancellation error: abandoned work ends with it.
    static StudioError cancelled() { return StudioError(Kind::cancelled, "操作已取消。"); }

    Kind kind() const { return kind_; }
    bool isCancellation() const { return kind_ == Kind::cancelled; }
    bool isInterruption() const { return kind_ == Kind::interrupted; }
    bool isKeyRefusal() const { return kind_ == Kind::keyRefused; }
    const std::string& message() const { return message_; }

    bool operator==(const StudioError&) const = default;

private:
    StudioError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

/// A value or the failure that prevented it.
template <class T>
using Result = tl::expected<T, StudioError>;

/// Shorthand for the failure side of a `Result`: `return fail("…");`.
inline tl::unexpected<StudioError> fail(std::string message) {
    return tl::unexpected<StudioError>(StudioError::failure(std::move(message)));
}
inline tl::unexpected<StudioError> fail(StudioError error) { return tl::unexpected<StudioError>(std::move(error)); }
inline tl::unexpected<StudioError> cancelledError() { return tl::unexpected<StudioError>(StudioError::cancelled()); }

}  // namespace corvantine
