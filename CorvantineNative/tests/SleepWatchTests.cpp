// logind's sleep announcement, played by this test on the run's private session bus:
// the test owns the name org.freedesktop.login1 there, emits PrepareForSleep and answers
// Inhibit with one end of a pipe, whose other end shows when the lock is let go.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/linux/logind/SleepWatch.h"

using namespace corvantine;

namespace {

struct FakeLogind {
    GDBusConnection* connection = nullptr;
    guint owner = 0;
    guint object = 0;
    bool owned = false;
    std::vector<std::string> inhibits;  ///< "what/mode" of each Inhibit call
    std::vector<int> lockEnds;          ///< the read end of each lock handed out

    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeLogind*>(data);
        if (g_strcmp0(method, "Inhibit") != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "");
            return;
        }
        const gchar *what, *who, *why, *mode;
        g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
        self->inhibits.push_back(std::string(what) + "/" + mode);
        int ends[2];
        if (::pipe(ends) != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "pipe");
            return;
        }
        self->lockEnds.push_back(ends[0]);
        GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the write end
        g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), fds);
        g_object_unref(fds);
    }

    explicit FakeLogind(const std::string& address) {
        GError* error = nullptr;
        connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection) {
            ADD_FAILURE() << (error ? error->message : "no bus");
            if (error) g_error_free(error);
            return;
        }
        owner = g_bus_own_name_on_connection(
            connection, "org.freedesktop.login1", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeLogind*>(self)->owned = true; }, nullptr,
            this, nullptr);
        static const char* xml =
            "<node><interface name='org.freedesktop.login1.Manager'><method name='Inhibit'>"
            "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='h' direction='out'/></method></interface></node>";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable table = {onCall, nullptr, nullptr, {}};
        object = g_dbus_connection_register_object(connection, "/org/freedesktop/login1", info->interfaces[0], &table,
                                                   this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        while (!owned) g_main_context_iteration(nullptr, TRUE);
    }
    ~FakeLogind() {
        for (int fd : lockEnds) ::close(fd);
        if (object) g_dbus_connection_unregister_object(connection, object);
        if (owner) g_bus_unown_name(owner);
        if (connection) g_object_unref(connection);
    }
    void prepareForSleep(bool start) {
        g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                      "PrepareForSleep", g_variant_new("(b)", start), nullptr);
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    }
};

// The lock behind `readEnd` has been let go (every copy of its other end closed).
bool released(int readEnd, int waitMs) {
    pollfd p{readEnd, POLLIN, 0};
    return ::poll(&p, 1, waitMs) == 1 && (p.revents & POLLHUP);
}

std::string sessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address ? address : "";
}

}  // namespace

TEST(SleepWatch, OnlyTheAnnouncementOfSleepIsReportedUntilTheSubscriptionEnds) {
    const std::string bus = sessionBus();
    ASSERT_FALSE(bus.empty()) << "the tests' private session bus is not running (scripts/services/dbus.sh)";
    FakeLogind logind(bus);
    int calls = 0;
    auto watch = watchSystemSleep([&] { ++calls; }, bus);
    ASSERT_TRUE(static_cast<bool>(watch));

    logind.prepareForSleep(false);  // waking up: not reported
    logind.prepareForSleep(true);
    while (calls == 0) g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(calls, 1);

    watch.reset();
    logind.prepareForSleep(true);
    // The bus keeps the order of one sender's signals: once the marker is back, the
    // announcement before it has been routed too.
    bool marker = false;
    auto markerWatch = g_dbus_connection_signal_subscribe(
        logind.connection, nullptr, "org.corvantine.Test", "Marker", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer seen) {
            *static_cast<bool*>(seen) = true;
        },
        &marker, nullptr);
    g_dbus_connection_emit_signal(logind.connection, nullptr, "/", "org.corvantine.Test", "Marker", nullptr, nullptr);
    while (!marker) g_main_context_iteration(nullptr, TRUE);
    g_dbus_connection_signal_unsubscribe(logind.connection, markerWatch);
    EXPECT_EQ(calls, 1);
}

TEST(SleepWatch, AnUnreachableBusMeansNoObservation) {
    auto watch = watchSystemSleep([] {}, "unix:path=/nonexistent/corvantine-no-bus");
    EXPECT_FALSE(static_cast<bool>(watch));
}

TEST(SleepWatch, ADelayLockIsHeldUntilTheStudioHasStoppedAndTakenAgainOnWaking) {
    const std::string bus = sessionBus();
    ASSERT_FALSE(bus.empty()) << "the tests' private session bus is not running (scripts/services/dbus.sh)";
    FakeLogind logind(bus);
    int stops = 0;
    bool heldWhileStopping = false;
    auto watch = watchSystemSleep(
        [&] {
            ++stops;
            heldWhileStopping = !released(logind.lockEnds.at(0), 0);
        },
        bus);
    ASSERT_TRUE(static_cast<bool>(watch));
    while (logind.lockEnds.empty()) g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(logind.inhibits, std::vector<std::string>{"sleep/delay"});

    logind.prepareForSleep(true);
    while (stops == 0) g_main_context_iteration(nullptr, TRUE);
    EXPECT_TRUE(heldWhileStopping);
    EXPECT_TRUE(released(logind.lockEnds[0], 5000));  // a bound, not a pause: it is already closed

    logind.prepareForSleep(false);
    while (logind.lockEnds.size() < 2) g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(logind.inhibits.size(), 2u);
    // Ending the watch lets go of the new lock. The reply may still be on its way to the
    // watch; once it arrives the watch closes it too.
    watch.reset();
    while (!released(logind.lockEnds[1], 0)) g_main_context_iteration(nullptr, TRUE);
}
