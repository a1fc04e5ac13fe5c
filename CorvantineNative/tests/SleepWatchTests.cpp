// logind's sleep announcement, played by this test on the run's private session bus:
// the test owns the name org.freedesktop.login1 there and emits PrepareForSleep.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/linux/logind/SleepWatch.h"

using namespace corvantine;

namespace {

struct FakeLogind {
    GDBusConnection* connection = nullptr;
    guint owner = 0;
    bool owned = false;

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
        while (!owned) g_main_context_iteration(nullptr, TRUE);
    }
    ~FakeLogind() {
        if (owner) g_bus_unown_name(owner);
        if (connection) g_object_unref(connection);
    }
    void prepareForSleep(bool start) {
        g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                      "PrepareForSleep", g_variant_new("(b)", start), nullptr);
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    }
};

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
