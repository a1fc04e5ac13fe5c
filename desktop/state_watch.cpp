#include "state_watch.h"

#include <algorithm>
#include <memory>

#include "runtime.h"

namespace desktop::commands {

namespace {

struct WatchSource {
    GSource base;
    StateWatch* watch;
    const HeldPolls* held;
};

GSourceFuncs watch_funcs{};

}  // namespace

StateWatch::StateWatch(ReadText read, std::chrono::milliseconds limit) : read_(std::move(read)), limit_(limit) {
    watch_funcs.prepare = &StateWatch::prepare;
    watch_funcs.check = &StateWatch::check;
    watch_funcs.dispatch = &StateWatch::dispatch;
    source_ = g_source_new(&watch_funcs, sizeof(WatchSource));
    auto* own = reinterpret_cast<WatchSource*>(source_);
    own->watch = this;
    own->held = &held_;
    g_source_set_name(source_, "corvantine-state-watch");
    // After everything else of a turn, so that the reading sees what that turn changed.
    g_source_set_priority(source_, G_PRIORITY_LOW);
    g_source_attach(source_, nullptr);
}

StateWatch::~StateWatch() {
    g_source_destroy(source_);
    g_source_unref(source_);
}

gboolean StateWatch::prepare(GSource* source, gint* timeout) {
    const HeldPolls& held = *reinterpret_cast<WatchSource*>(source)->held;
    *timeout = -1;
    if (auto deadline = held.next_deadline()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - HeldPolls::Clock::now());
        *timeout = static_cast<gint>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
        return *timeout == 0;
    }
    return FALSE;
}

gboolean StateWatch::check(GSource* source) {
    // Whatever woke the loop may have changed the studio: read it in this turn.
    return !reinterpret_cast<WatchSource*>(source)->held->empty();
}

gboolean StateWatch::dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<WatchSource*>(source)->watch->check_now();
    return G_SOURCE_CONTINUE;
}

void StateWatch::check_now() {
    if (held_.empty()) return;
    std::optional<std::string> text = read_();
    // An unreadable studio answers the polls: their next reading shows the failure.
    if (!text) {
        held_.poke();
        return;
    }
    held_.check(*text, HeldPolls::Clock::now());
}

boost::asio::awaitable<void> StateWatch::wait(std::string text, HeldPolls::Clock::time_point deadline) {
    std::function<void(std::function<void(bool)>)> start = [this, text = std::move(text),
                                                            deadline](std::function<void(bool)> done) mutable {
        held_.hold(std::move(text), deadline, [done = std::move(done)] { done(true); });
        // The studio may have changed between the poll's reading and this turn.
        check_now();
    };
    co_await runtime::await_main<bool>(std::move(start), false, false);
}

void StateWatch::poke() {
    runtime::run_on_main([this] { held_.poke(); });
}

}  // namespace desktop::commands
