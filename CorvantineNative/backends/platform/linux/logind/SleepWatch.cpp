#include "platform/linux/logind/SleepWatch.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <memory>

namespace corvantine {
namespace {

constexpr const char* logindName = "org.freedesktop.login1";
constexpr const char* logindPath = "/org/freedesktop/login1";
constexpr const char* managerInterface = "org.freedesktop.login1.Manager";

struct Watch {
    GDBusConnection* connection = nullptr;
    guint subscription = 0;
    std::function<void()> goingToSleep;
    bool active = true;
    int inhibitor = -1;     ///< logind's delay lock while held
    bool asking = false;    ///< an Inhibit call is on its way

    ~Watch() {
        release();
        g_object_unref(connection);
    }
    void release() {
        if (inhibitor >= 0) ::close(inhibitor);
        inhibitor = -1;
    }
};
using WatchRef = std::shared_ptr<Watch>;

void onInhibited(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<WatchRef> ref(static_cast<WatchRef*>(data));
    Watch& watch = **ref;
    watch.asking = false;
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result, &error);
    if (reply == nullptr) {
        // No logind, or it refused: sleep simply is not delayed.
        g_error_free(error);
        return;
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    int fd = fds ? g_unix_fd_list_get(fds, index, nullptr) : -1;
    if (fds) g_object_unref(fds);
    if (fd < 0) return;
    if (!watch.active || watch.inhibitor >= 0) {
        ::close(fd);
        return;
    }
    watch.inhibitor = fd;
}

// Asks logind for a delay lock on sleep: logind then waits (up to its InhibitDelayMaxSec)
// until the lock is closed before the machine sleeps, so the studio can stop first.
void takeInhibitor(const WatchRef& watch) {
    if (!watch->active || watch->asking || watch->inhibitor >= 0) return;
    watch->asking = true;
    g_dbus_connection_call_with_unix_fd_list(
        watch->connection, logindName, logindPath, managerInterface, "Inhibit",
        g_variant_new("(ssss)", "sleep", "枢澜", "停止收音与播出", "delay"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, onInhibited, new WatchRef(watch));
}

// GDBus may still deliver a queued signal after unsubscribing; the watch is freed only
// when GDBus (and every pending call) lets go of it, and an inactive watch ignores what
// still comes.
void freeWatchRef(gpointer data) { delete static_cast<WatchRef*>(data); }

void onPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean start = FALSE;
    g_variant_get(parameters, "(b)", &start);
    const WatchRef& watch = *static_cast<WatchRef*>(data);
    if (!watch->active) return;
    if (start) {
        // Stopping is synchronous on the main thread: once it returns, sleep may go on.
        watch->goingToSleep();
        watch->release();
    } else {
        takeInhibitor(watch);  // awake again: delay the next sleep too
    }
}

}  // namespace

Subscription watchSystemSleep(std::function<void()> goingToSleep, const std::string& busAddress) {
    GError* error = nullptr;
    GDBusConnection* connection = nullptr;
    if (busAddress.empty()) {
        connection = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    } else {
        connection = g_dbus_connection_new_for_address_sync(
            busAddress.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
    }
    if (connection == nullptr) {
        if (error) g_error_free(error);
        return {};  // no bus: no observation
    }
    auto watch = std::make_shared<Watch>();
    watch->connection = connection;
    watch->goingToSleep = std::move(goingToSleep);
    watch->subscription = g_dbus_connection_signal_subscribe(
        connection, logindName, managerInterface, "PrepareForSleep", logindPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        onPrepareForSleep, new WatchRef(watch), freeWatchRef);
    takeInhibitor(watch);
    return Subscription([watch] {
        watch->active = false;
        watch->release();
        g_dbus_connection_signal_unsubscribe(watch->connection, watch->subscription);
    });
}

}  // namespace corvantine
