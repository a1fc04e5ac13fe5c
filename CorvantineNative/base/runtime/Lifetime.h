#pragma once

#include <memory>

namespace corvantine {

/// How an object tells its deferred work (posted functions, timers, callbacks handed to
/// other objects, coroutines) whether it may still touch it. The owner holds a `Lifetime`;
/// every piece of deferred work keeps a `Lifetime::Token` and checks it before doing
/// anything. Tokens expire when the owner is destroyed and when it calls `renew`, which is
/// how a session or an utterance abandons everything that was started for it.
///
/// Tokens may be copied on any thread; check them on the owner's thread (main thread),
/// where the owner is destroyed and renewed, so that a live token stays live while used.
class Lifetime {
public:
    class Token {
    public:
        /// A token that was never alive.
        Token() = default;
        bool alive() const { return !cell_.expired(); }
        explicit operator bool() const { return alive(); }

    private:
        friend class Lifetime;
        explicit Token(std::weak_ptr<const char> cell) : cell_(std::move(cell)) {}
        std::weak_ptr<const char> cell_;
    };

    Lifetime() = default;
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    /// A token alive until the next `renew` or the owner's end.
    Token token() const { return Token(cell_); }
    /// Expires every token handed out so far; tokens taken afterwards are alive.
    void renew() { cell_ = std::make_shared<const char>('\0'); }

private:
    std::shared_ptr<const char> cell_ = std::make_shared<const char>('\0');
};

}  // namespace corvantine
