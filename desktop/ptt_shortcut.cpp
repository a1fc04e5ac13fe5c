#include "ptt_shortcut.h"

namespace desktop::ptt {

corvantine::ShortcutKey push_to_talk_key() { return corvantine::ShortcutKey{"push-to-talk", "按住说话", "F4", false, false}; }

boost::asio::awaitable<bool> ShortcutFacilityRegistrar::register_key(std::function<void(bool pressed)> handler) {
    Operation bind = [handler = std::move(handler)](corvantine::GlobalShortcuts& shortcuts,
                                                    std::function<void(bool)> done) {
        shortcuts.bind(push_to_talk_key(), handler, std::move(done));
    };
    co_return co_await ask(std::move(bind));
}

boost::asio::awaitable<bool> ShortcutFacilityRegistrar::unregister_key() {
    Operation unbind = [](corvantine::GlobalShortcuts& shortcuts, std::function<void(bool)> done) {
        shortcuts.unbind(push_to_talk_key().id, std::move(done));
    };
    co_return co_await ask(std::move(unbind));
}

boost::asio::awaitable<bool> ShortcutFacilityRegistrar::ask(Operation operation) {
    std::function<void(std::function<void(bool)>)> start = [shortcuts = shortcuts_, operation = std::move(operation)](
                                                                std::function<void(bool)> done) {
        operation(*shortcuts, std::move(done));
    };
    co_return co_await runtime::await_main<bool>(std::move(start), false, false);
}

}  // namespace desktop::ptt
