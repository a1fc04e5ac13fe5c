/*
 * Subscribes to logind's sleep signal over D-Bus and passes its "about to sleep" half to a
 * callback. One heap-allocated watch ties the parts together: it holds the connection reference,
 * serves as the signal handler's user data and is reached by the subscription's cancel action.
 * Cancelling only silences and unsubscribes; GDBus then runs the destroy function that frees it.
 */
#include "platform/linux/logind/SleepWatch.h"

#include <gio/gio.h>

#include <memory>

namespace corvantine {
namespace {

struct Watch {
    GDBusConnection* connection = nullptr;
    guint subscription = 0;
    std::function<void()> goingToSleep;
    bool active = true;
};

// GDBus may still deliver a queued signal after unsubscribing; the watch is freed only
// when GDBus lets go of it, and an inactive watch ignores what still comes.
void freeWatch(gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    g_object_unref(watch->connection);
    delete watch;
}

void onPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer data) {
    // g_variant_get requires a matching type, so any other signature is dropped first.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean start = FALSE;
    g_variant_get(parameters, "(b)", &start);
    auto* watch = static_cast<Watch*>(data);
    // The signal also comes with false on waking, which is ignored.
    if (start && watch->active) watch->goingToSleep();
}

}  // namespace

Subscription watchSystemSleep(std::function<void()> goingToSleep, const std::string& busAddress) {
    GError* error = nullptr;
    GDBusConnection* connection = nullptr;
    if (busAddress.empty()) {
        connection = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    } else {
        // Unlike the shared system bus connection, this one is private; the message bus flag makes
        // GDBus register with the bus daemon, which signal routing needs.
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
    auto* watch = new Watch{connection, 0, std::move(goingToSleep)};
    watch->subscription = g_dbus_connection_signal_subscribe(
        connection, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
        "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onPrepareForSleep, watch, freeWatch);
    return Subscription([watch] {
        // Must precede the unsubscribe, after which GDBus may free the watch.
        watch->active = false;
        g_dbus_connection_signal_unsubscribe(watch->connection, watch->subscription);
    });
}

}  // namespace corvantine
