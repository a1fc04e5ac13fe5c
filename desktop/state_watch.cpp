#include "state_watch.h"

#include <algorithm>
#include <memory>

#include "runtime.h"

namespace desktop::commands {

// Two sources on the default context. GLib prepares and checks a source only while no more
// urgent source is ready, and dispatches only the most urgent ready ones in a turn. So the
// observer, more urgent than anything, sees every wake of the loop (its check runs after
// every poll) and only notes it; the reader, less urgent than anything the studio uses,
// runs once the turn's work is done and reads the studio then.
struct StateWatch::Source {
    GSource base;
    StateWatch* watch;
    bool observer;
};

namespace {
constexpr gint observer_priority = G_PRIORITY_HIGH - 100;
constexpr gint reader_priority = G_PRIORITY_LOW;
// A poll's answer, and the next poll, wake the loop several times within a few
// milliseconds: the reader reads at most once in this span, so that a burst costs one
// reading. A change is seen this much later at most.
constexpr auto reading_gap = std::chrono::milliseconds(20);
}  // namespace

GSourceFuncs StateWatch::funcs_ = {&StateWatch::prepare, &StateWatch::check, &StateWatch::dispatch, nullptr, nullptr,
                                   nullptr};

StateWatch::StateWatch(ReadText read, std::chrono::milliseconds limit) : read_(std::move(read)), limit_(limit) {
    for (bool observer : {true, false}) {
        GSource* source = g_source_new(&funcs_, sizeof(Source));
        auto* own = reinterpret_cast<Source*>(source);
        own->watch = this;
        own->observer = observer;
        g_source_set_name(source, observer ? "corvantine-state-observer" : "corvantine-state-reader");
        g_source_set_priority(source, observer ? observer_priority : reader_priority);
        g_source_attach(source, nullptr);
        (observer ? observer_ : reader_) = source;
    }
}

StateWatch::~StateWatch() {
    for (GSource* source : {observer_, reader_}) {
        g_source_destroy(source);
        g_source_unref(source);
    }
}

gboolean StateWatch::prepare(GSource* source, gint* timeout) {
    auto* own = reinterpret_cast<Source*>(source);
    StateWatch& watch = *own->watch;
    *timeout = -1;
    if (own->observer || watch.held_.empty()) return FALSE;
    const auto now = HeldPolls::Clock::now();
    auto deadline = *watch.held_.next_deadline();
    if (watch.pending_) deadline = std::min(deadline, watch.last_read_ + reading_gap);
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    *timeout = static_cast<gint>(std::clamp<std::chrono::milliseconds::rep>(left, 0, G_MAXINT));
    return *timeout == 0;
}

gboolean StateWatch::check(GSource* source) {
    auto* own = reinterpret_cast<Source*>(source);
    StateWatch& watch = *own->watch;
    if (watch.held_.empty()) return FALSE;
    if (own->observer) {
        // Whatever woke the loop may change the studio in this turn.
        watch.pending_ = true;
        return FALSE;
    }
    const auto now = HeldPolls::Clock::now();
    return (watch.pending_ && now >= watch.last_read_ + reading_gap) || *watch.held_.next_deadline() <= now;
}

gboolean StateWatch::dispatch(GSource* source, GSourceFunc, gpointer) {
    StateWatch& watch = *reinterpret_cast<Source*>(source)->watch;
    watch.pending_ = false;
    watch.check_now();
    return G_SOURCE_CONTINUE;
}

void StateWatch::check_now() {
    if (held_.empty()) return;
    last_read_ = HeldPolls::Clock::now();
    std::optional<std::string> text = read_();
    // An unreadable studio answers the polls: their next reading shows the failure.
    if (!text) {
        held_.poke();
        return;
    }
    held_.check(*text, HeldPolls::Clock::now());
}

boost::asio::awaitable<bool> StateWatch::wait(std::string text, HeldPolls::Clock::time_point deadline) {
    std::function<void(std::function<void(bool)>)> start = [this, text = std::move(text),
                                                            deadline](std::function<void(bool)> done) mutable {
        held_.hold(std::move(text), deadline, [done = std::move(done)](bool changed) { done(changed); });
        // The studio may have changed between the poll's reading and this turn.
        check_now();
    };
    co_return co_await runtime::await_main<bool>(std::move(start), true, true);
}

void StateWatch::poke() {
    runtime::run_on_main([this] { held_.poke(); });
}

}  // namespace desktop::commands
