#include "ptt_shortcut.h"

#include <atomic>
#include <future>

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
    auto answer = std::make_shared<std::promise<bool>>();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    std::future<bool> result = answer->get_future();
    bool scheduled = runtime::run_on_main([shortcuts = shortcuts_, operation = std::move(operation), answer, answered] {
        operation(*shortcuts, [answer, answered](bool ok) {
            if (!answered->exchange(true)) answer->set_value(ok);
        });
    });
    answer.reset();
    if (!scheduled) co_return false;
    auto wait = [result = std::move(result)]() mutable -> CommandResult {
        try {
            return nlohmann::json(result.get());
        } catch (const std::future_error&) {
            return nlohmann::json(false);
        }
    };
    CommandResult outcome = co_await runtime::run_blocking(runtime_.blocking_pool(), std::move(wait));
    co_return outcome && outcome->is_boolean() && outcome->get<bool>();
}

}  // namespace desktop::ptt
