#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gio/gio.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/shortcuts/PortalShortcuts.h"
#include "platform/linux/shortcuts/X11Shortcuts.h"

using namespace corvantine;

namespace {

/// Iterates the default main context until `done` holds or 10 s pass.
bool waitFor(const std::function<bool()>& done) {
    bool expired = false;
    guint deadline = g_timeout_add_seconds(
        10, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &expired);
    while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
    if (!expired) g_source_remove(deadline);
    return done();
}

void xdotool(const std::string& arguments) {
    ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

ShortcutKey f4() { return ShortcutKey{"push-to-talk", "按住说话", "F4"}; }
ShortcutKey ctrlShiftM() { return ShortcutKey{"mute", "静音", "m", true, true}; }

/// Another X client, for grabs that compete with ours.
struct OtherClient {
    Display* display = XOpenDisplay(nullptr);
    ~OtherClient() {
        if (display != nullptr) XCloseDisplay(display);
    }
    static int ignore(Display*, XErrorEvent* event) {
        lastError = event->error_code;
        return 0;
    }
    static inline int lastError = 0;
    /// The protocol error of grabbing `keysym` with `modifiers` (0: granted).
    int grab(KeySym keysym, unsigned modifiers) {
        XSync(display, False);
        lastError = 0;
        auto previous = XSetErrorHandler(ignore);
        XGrabKey(display, XKeysymToKeycode(display, keysym), modifiers, DefaultRootWindow(display), False,
                 GrabModeAsync, GrabModeAsync);
        XSync(display, False);
        XSetErrorHandler(previous);
        return lastError;
    }
};

struct X11Fixture : ::testing::Test {
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the private X display (scripts/services/xvfb.sh)";
    }
};

}  // namespace

TEST_F(X11Fixture, PressesAndReleasesFromAnyClientReachTheHandlerOnce) {
    auto shortcuts = makeX11Shortcuts();
    std::vector<std::string> events;
    bool registered = false;
    shortcuts->bind(f4(), [&](bool pressed) { events.push_back(pressed ? "down" : "up"); },
                    [&](bool ok) { registered = ok; });
    ASSERT_TRUE(registered);
    shortcuts->bind(ctrlShiftM(), [&](bool pressed) { events.push_back(pressed ? "mute" : "mute-up"); },
                    [&](bool ok) { registered = ok; });
    ASSERT_TRUE(registered);

    // Held F4 repeats as presses only (detectable auto-repeat); the handler sees one.
    xdotool("keydown F4 keydown F4 keydown F4 keyup F4");
    ASSERT_TRUE(waitFor([&] { return events.size() >= 2; }));
    xdotool("key ctrl+shift+m key m");
    ASSERT_TRUE(waitFor([&] { return events.size() >= 4; }));
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up", "mute", "mute-up"}))
        << "a plain m is not the combination";
}

TEST_F(X11Fixture, EveryLockVariantIsHeldAndAKeyOfAnotherClientIsRefused) {
    OtherClient other;
    ASSERT_NE(other.display, nullptr);
    auto shortcuts = makeX11Shortcuts();
    bool registered = false;
    shortcuts->bind(f4(), [](bool) {}, [&](bool ok) { registered = ok; });
    ASSERT_TRUE(registered);
    for (unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
        EXPECT_EQ(other.grab(XK_F4, locks), BadAccess) << "variant " << locks;
    }
    bool unbound = false;
    shortcuts->unbind("push-to-talk", [&](bool ok) { unbound = ok; });
    EXPECT_TRUE(unbound);
    EXPECT_EQ(other.grab(XK_F4, 0), 0) << "released by unbind";

    // Now the other client owns F4 without modifiers: our bind fails and keeps nothing.
    shortcuts->bind(f4(), [](bool) {}, [&](bool ok) { registered = ok; });
    EXPECT_FALSE(registered);
    EXPECT_EQ(other.grab(XK_F4, LockMask), 0) << "the variants we got were given back";
}

// ------------------------------------------------------------------ portal

namespace {

constexpr const char* portalXml = R"xml(
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
  </interface>
</node>)xml";
constexpr const char* sessionXml = R"xml(
<node><interface name="org.freedesktop.portal.Session"><method name="Close"/></interface></node>)xml";

/// A GlobalShortcuts portal on its own connection to the private session bus. It
/// answers every request through the Request object's Response signal, as the real
/// portal does; `bindResponse` and `grantIds` decide what BindShortcuts grants. Like the
/// real portal it refuses a call whose request or session handle path is already taken
/// (`refused` counts those); a session's path is free again once the session is closed.
struct FakePortal {
    GDBusConnection* bus = nullptr;
    guint owner = 0;
    guint objects[2] = {0, 0};
    GDBusNodeInfo* portal = g_dbus_node_info_new_for_xml(portalXml, nullptr);
    GDBusNodeInfo* session = g_dbus_node_info_new_for_xml(sessionXml, nullptr);
    bool owned = false;
    guint32 bindResponse = 0;
    bool grantIds = true;
    std::vector<std::string> triggers;
    std::string sessionPath;
    std::map<std::string, guint> sessions;  // open session path → its object
    std::set<std::string> requests;        // every request path handed out
    int closed = 0;
    int refused = 0;

    FakePortal() {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        bus = g_dbus_connection_new_for_address_sync(
            address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        static const GDBusInterfaceVTable vtable{&FakePortal::onCall, nullptr, nullptr, {}};
        objects[0] = g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", portal->interfaces[0],
                                                       &vtable, this, nullptr, nullptr);
        owner = g_bus_own_name_on_connection(
            bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakePortal*>(self)->owned = true; },
            nullptr, this, nullptr);
    }
    ~FakePortal() {
        g_bus_unown_name(owner);
        for (guint id : objects) {
            if (id != 0) g_dbus_connection_unregister_object(bus, id);
        }
        for (auto& [path, id] : sessions) g_dbus_connection_unregister_object(bus, id);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        g_dbus_node_info_unref(portal);
        g_dbus_node_info_unref(session);
    }

    static std::string requestPath(const gchar* sender, GVariant* options) {
        const gchar* token = "t";
        g_variant_lookup(options, "handle_token", "&s", &token);
        std::string s = sender + 1;
        for (char& c : s) {
            if (c == '.') c = '_';
        }
        return std::string("/org/freedesktop/portal/desktop/request/") + s + "/" + token;
    }

    void respond(const gchar* sender, const std::string& path, guint32 code, GVariant* results) {
        g_dbus_connection_emit_signal(bus, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(u@a{sv})", code, results), nullptr);
    }

    static void onCall(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                       const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakePortal*>(data);
        if (std::string(interface) == "org.freedesktop.portal.Session") {
            ++self->closed;
            if (auto open = self->sessions.find(path); open != self->sessions.end()) {
                g_dbus_connection_unregister_object(self->bus, open->second);
                self->sessions.erase(open);
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        auto refuse = [&] {
            ++self->refused;
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                       "handle path in use");
        };
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        std::string request;
        guint32 code = 0;
        if (std::string(method) == "CreateSession") {
            GVariant* options = g_variant_get_child_value(parameters, 0);
            request = requestPath(sender, options);
            const gchar* token = "s";
            g_variant_lookup(options, "session_handle_token", "&s", &token);
            std::string s = sender + 1;
            for (char& c : s) {
                if (c == '.') c = '_';
            }
            std::string sessionPath = std::string("/org/freedesktop/portal/desktop/session/") + s + "/" + token;
            if (self->sessions.count(sessionPath) != 0 || !self->requests.insert(request).second) {
                g_variant_unref(options);
                return refuse();
            }
            self->sessionPath = sessionPath;
            static const GDBusInterfaceVTable sessionVtable{&FakePortal::onCall, nullptr, nullptr, {}};
            self->sessions[sessionPath] = g_dbus_connection_register_object(
                self->bus, sessionPath.c_str(), self->session->interfaces[0], &sessionVtable, self, nullptr, nullptr);
            g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(self->sessionPath.c_str()));
            g_variant_unref(options);
        } else {
            GVariant* options = g_variant_get_child_value(parameters, 3);
            request = requestPath(sender, options);
            g_variant_unref(options);
            if (!self->requests.insert(request).second) return refuse();
            code = self->bindResponse;
            GVariant* shortcuts = g_variant_get_child_value(parameters, 1);
            GVariantBuilder granted;
            g_variant_builder_init(&granted, G_VARIANT_TYPE("a(sa{sv})"));
            GVariantIter iter;
            g_variant_iter_init(&iter, shortcuts);
            const gchar* id = nullptr;
            GVariant* properties = nullptr;
            while (g_variant_iter_loop(&iter, "(&s@a{sv})", &id, &properties)) {
                const gchar* trigger = "";
                g_variant_lookup(properties, "preferred_trigger", "&s", &trigger);
                self->triggers.emplace_back(trigger);
                if (self->grantIds) g_variant_builder_add(&granted, "(s@a{sv})", id, properties);
            }
            g_variant_unref(shortcuts);
            g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&granted));
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
        self->respond(sender, request, code, g_variant_builder_end(&results));
    }

    void emit(const char* signal, const std::string& session, const char* id) {
        g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.GlobalShortcuts", signal,
                                      g_variant_new("(ost@a{sv})", session.c_str(), id, guint64(0),
                                                    g_variant_new("a{sv}", nullptr)),
                                      nullptr);
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
};

struct PortalFixture : ::testing::Test {
    void SetUp() override {
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
            GTEST_SKIP() << "needs the private session bus (scripts/services/dbus.sh)";
        }
    }
};

}  // namespace

TEST_F(PortalFixture, BindsWithThePreferredTriggerAndReportsActivations) {
    FakePortal portal;
    ASSERT_TRUE(waitFor([&] { return portal.owned; }));
    auto shortcuts = makePortalShortcuts(10);
    std::optional<bool> registered;
    std::vector<bool> events;
    shortcuts->bind(ctrlShiftM(), [&](bool pressed) { events.push_back(pressed); },
                    [&](bool ok) { registered = ok; });
    ASSERT_TRUE(waitFor([&] { return registered.has_value(); }));
    ASSERT_TRUE(*registered);
    EXPECT_EQ(portal.triggers, std::vector<std::string>{"CTRL+SHIFT+m"});

    portal.emit("Activated", portal.sessionPath, "other-id");  // not ours
    portal.emit("Activated", "/org/freedesktop/portal/desktop/session/x/other", "mute");  // another session
    portal.emit("Activated", portal.sessionPath, "mute");
    portal.emit("Activated", portal.sessionPath, "mute");  // repeated: reported once
    portal.emit("Deactivated", portal.sessionPath, "mute");
    ASSERT_TRUE(waitFor([&] { return events.size() >= 2; }));
    EXPECT_EQ(events, (std::vector<bool>{true, false}));

    bool unbound = false;
    shortcuts->unbind("mute", [&](bool ok) { unbound = ok; });
    EXPECT_TRUE(unbound);
    ASSERT_TRUE(waitFor([&] { return portal.closed == 1; })) << "the session is closed";
}

TEST_F(PortalFixture, RefusalOrAbsenceIsNotRegistered) {
    struct Case {
        const char* what;
        bool portalPresent;
        guint32 response;
        bool grant;
    } cases[] = {
        {"no portal on the bus", false, 0, true},
        {"the user refused", true, 1, true},
        {"the key was not granted", true, 0, false},
    };
    for (const auto& c : cases) {
        std::unique_ptr<FakePortal> portal;
        if (c.portalPresent) {
            portal = std::make_unique<FakePortal>();
            portal->bindResponse = c.response;
            portal->grantIds = c.grant;
            ASSERT_TRUE(waitFor([&] { return portal->owned; }));
        }
        auto shortcuts = makePortalShortcuts(10);
        std::optional<bool> registered;
        shortcuts->bind(f4(), [](bool) {}, [&](bool ok) { registered = ok; });
        ASSERT_TRUE(waitFor([&] { return registered.has_value(); })) << c.what;
        EXPECT_FALSE(*registered) << c.what;
        if (portal) {
            EXPECT_EQ(portal->triggers, std::vector<std::string>{"F4"});
            EXPECT_TRUE(waitFor([&] { return portal->closed == 1; })) << c.what << ": session closed";
        }
    }
}

// The program's push-to-talk key and the library's mute key: two portal clients of one
// process, on its one session bus connection. Each must get handle paths of its own.
TEST_F(PortalFixture, TwoClientsOfOneProcessNeverOfferTheSameHandlePath) {
    FakePortal portal;
    ASSERT_TRUE(waitFor([&] { return portal.owned; }));
    auto program = makePortalShortcuts(10);
    auto library = makePortalShortcuts(10);
    std::optional<bool> pushToTalk, mute;
    program->bind(f4(), [](bool) {}, [&](bool ok) { pushToTalk = ok; });
    library->bind(ctrlShiftM(), [](bool) {}, [&](bool ok) { mute = ok; });
    ASSERT_TRUE(waitFor([&] { return pushToTalk.has_value() && mute.has_value(); }));
    EXPECT_TRUE(*pushToTalk);
    EXPECT_TRUE(*mute);
    EXPECT_EQ(portal.refused, 0);
    EXPECT_EQ(portal.sessions.size(), 2u);

    // Binding again (a new session for the key) still takes fresh paths.
    std::optional<bool> again;
    program->bind(f4(), [](bool) {}, [&](bool ok) { again = ok; });
    ASSERT_TRUE(waitFor([&] { return again.has_value(); }));
    EXPECT_TRUE(*again);
    EXPECT_EQ(portal.refused, 0);
}
