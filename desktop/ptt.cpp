#include "ptt.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

namespace desktop::ptt {

using nlohmann::json;

PushToTalk::PushToTalk(StudioCall studio, std::shared_ptr<ShortcutRegistrar> registrar)
    : studio_(std::move(studio)), registrar_(std::move(registrar)) {}

void PushToTalk::install(const boost::asio::any_io_executor& executor) {
    boost::asio::co_spawn(executor, run(), boost::asio::detached);
}

boost::asio::awaitable<void> PushToTalk::run() {
    for (;;) {
        std::optional<bool> pressed = co_await events_.pop();
        if (!pressed) co_return;
        if (*pressed) clear_error();
        StudioResult outcome = co_await transition(Source::shortcut, *pressed);
        if (!outcome) {
            {
                std::lock_guard guard(error_lock_);
                error_ = outcome.error();
            }
            if (changed_) changed_();
        }
        // A reply is dropped: the console sees its effects through its own polling.
    }
}

boost::asio::awaitable<StudioResult> PushToTalk::transition(Source source, bool pressed) {
    AsyncMutex::Guard guard = co_await holder_lock_.lock();
    std::string action = "snapshot";
    if (!holder_) {
        if (pressed) action = "ptt_down";
    } else if (*holder_ == source) {
        if (!pressed) action = "ptt_up";
    }
    json command = {{"action", action}};  // GCC 12 mis-builds braced lists inside co_await
    StudioResult outcome = co_await studio_(std::move(command));
    if (action == "ptt_up") holder_.reset();
    if (action == "ptt_down" && outcome && outcome->accepted == true) holder_ = source;
    co_return outcome;
}

boost::asio::awaitable<StudioReply> PushToTalk::update_shortcut(StudioReply reply) {
    if (!reply.talk_mode) co_return reply;
    bool hold = *reply.talk_mode == "hold";

    bool start = false;
    bool hotkey = false;
    std::optional<std::string> error;
    {
        std::lock_guard guard(registration_);
        if (hold != hold_mode_) {
            hold_mode_ = hold;
            start = !reconciling_;
            reconciling_ = true;
        }
        hotkey = hold && registered_;
        std::lock_guard error_guard(error_lock_);
        error = error_;
    }
    if (start) {
        auto executor = co_await boost::asio::this_coro::executor;
        boost::asio::co_spawn(executor, reconcile(), boost::asio::detached);
    }
    if (!error && !reply.has_member_ptt_hotkey) {
        // The usual case, every poll: one member appended to the library's text.
        append_member(reply, "pttHotkey", hotkey);
        co_return reply;
    }
    // Members replaced: rare (a pending key error), so the tree is worth building here.
    json tree = json::parse(reply.text);
    tree["pttHotkey"] = hotkey;
    if (error) tree["notice"] = *error;
    co_return studio_reply_of(tree);
}

boost::asio::awaitable<void> PushToTalk::reconcile() {
    for (;;) {
        bool hold = false;
        bool registered = false;
        {
            std::lock_guard guard(registration_);
            if (attempted_ == hold_mode_) {
                reconciling_ = false;
                co_return;
            }
            hold = attempted_ = hold_mode_;
            registered = registered_;
        }
        if (hold && !registered) {
            // A refused registration (another program owns the key) is not reported and
            // not retried until the talk mode leaves "hold" and comes back.
            std::function<void(bool)> handler = [this](bool pressed) { key_event(pressed); };
            bool granted = co_await registrar_->register_key(std::move(handler));
            {
                std::lock_guard guard(registration_);
                registered_ = granted;
            }
            if (changed_) changed_();
        } else if (!hold && registered) {
            bool released = co_await registrar_->unregister_key();
            {
                std::lock_guard guard(registration_);
                registered_ = !released;
            }
            if (changed_) changed_();
        }
    }
}

void PushToTalk::clear_error() {
    std::lock_guard guard(error_lock_);
    error_.reset();
}

}  // namespace desktop::ptt
