#pragma once

#include <utility>  // before Boost.Asio 1.74, whose awaitable.hpp uses std::exchange without it
#include <memory>

#include "platform/GlobalShortcuts.h"
#include "ptt.h"
#include "runtime.h"

namespace desktop::ptt {

/// The key F4 without modifiers.
corvantine::ShortcutKey push_to_talk_key();

/// Registers F4 with the desktop's global shortcut facility, which lives on the main
/// thread: each request hops there, and its answer (a portal may take a minute while it
/// asks the user) resumes the caller without any thread waiting for it.
class ShortcutFacilityRegistrar final : public ShortcutRegistrar {
public:
    explicit ShortcutFacilityRegistrar(std::shared_ptr<corvantine::GlobalShortcuts> shortcuts)
        : shortcuts_(std::move(shortcuts)) {}

    boost::asio::awaitable<bool> register_key(std::function<void(bool pressed)> handler) override;
    boost::asio::awaitable<bool> unregister_key() override;

private:
    using Operation = std::function<void(corvantine::GlobalShortcuts&, std::function<void(bool)> done)>;
    boost::asio::awaitable<bool> ask(Operation operation);

    std::shared_ptr<corvantine::GlobalShortcuts> shortcuts_;  // used on the main thread only
};

}  // namespace desktop::ptt
