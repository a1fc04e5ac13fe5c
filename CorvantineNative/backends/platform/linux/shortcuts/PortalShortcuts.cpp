#include "platform/linux/shortcuts/PortalShortcuts.h"

#include <gio/gio.h>

#include <map>
#include <string>

namespace corvantine {
namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* shortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";

/// The trigger in the shortcuts notation of the portal: "CTRL+SHIFT+m", "F4".
std::string triggerOf(const ShortcutKey& key) {
    std::string trigger;
    if (key.control) trigger += "CTRL+";
    if (key.shift) trigger += "SHIFT+";
    return trigger + key.keysym;
}

class PortalShortcuts final : public GlobalShortcuts {
public:
    explicit PortalShortcuts(unsigned timeoutSeconds) : timeoutSeconds_(timeoutSeconds) {}

    ~PortalShortcuts() override {
        for (auto& [id, binding] : bindings_) closeBinding(binding);
        for (auto& [serial, request] : requests_) finishRequest(request);
        if (bus_ != nullptr) g_object_unref(bus_);
    }

    void bind(const ShortcutKey& key, Handler handler, Done done) override {
        unbind(key.id, [](bool) {});
        if (!connect()) return done(false);
        std::string sessionToken = token();
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(sessionToken.c_str()));
        request("CreateSession", &options, [](GVariantBuilder* o) { return g_variant_new("(a{sv})", o); },
                [this, key, handler = std::move(handler), done](guint32 response, GVariant* results) mutable {
                    const gchar* session = nullptr;
                    if (response != 0 ||
                        !(g_variant_lookup(results, "session_handle", "&s", &session) ||
                          g_variant_lookup(results, "session_handle", "&o", &session))) {
                        return done(false);
                    }
                    bindKey(key, session, std::move(handler), std::move(done));
                });
    }

    void unbind(const std::string& id, Done done) override {
        auto found = bindings_.find(id);
        if (found == bindings_.end()) return done(true);
        closeBinding(found->second);
        bindings_.erase(found);
        done(true);
    }

private:
    struct Binding {
        std::string session;
        std::string shortcutId;
        Handler handler;
        guint activated = 0;
        guint deactivated = 0;
        bool down = false;
    };

    using Answer = std::function<void(guint32 response, GVariant* results)>;
    struct Request {
        guint subscription = 0;
        guint timeout = 0;
        Answer answer;
    };

    bool connect() {
        if (bus_ == nullptr) bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        return bus_ != nullptr;
    }

    /// A handle token no other request or session of this connection has had. The portal
    /// forms its object paths from our unique name and the token, so the numbering belongs
    /// to the connection, not to this object: every portal client of the process shares the
    /// one session bus connection, and two counters starting from 1 would offer a live
    /// path a second time, which the portal refuses. Main thread only, as every user.
    std::string token() {
        static const GQuark key = g_quark_from_static_string("corvantine-portal-handle-token");
        guint next = GPOINTER_TO_UINT(g_object_get_qdata(G_OBJECT(bus_), key)) + 1;
        g_object_set_qdata(G_OBJECT(bus_), key, GUINT_TO_POINTER(next));
        return "corvantine" + std::to_string(next);
    }

    /// The object path of a request we make with `handleToken`, as the portal forms it.
    std::string requestPath(const std::string& handleToken) const {
        std::string sender = g_dbus_connection_get_unique_name(bus_) + 1;  // without ':'
        for (char& c : sender) {
            if (c == '.') c = '_';
        }
        return std::string(portalPath) + "/request/" + sender + "/" + handleToken;
    }

    /// Calls `method` with a handle token added to `options` and hands the portal's
    /// Response (or failure 2 when the call fails or times out) to `answer`, once.
    template <typename MakeArgs>
    void request(const char* method, GVariantBuilder* options, MakeArgs makeArgs, Answer answer) {
        std::string handleToken = token();
        g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(handleToken.c_str()));
        guint serial = ++requestSerial_;
        Request& r = requests_[serial];
        r.answer = std::move(answer);
        auto* context = new Context{this, serial};
        r.subscription = g_dbus_connection_signal_subscribe(
            bus_, portalName, "org.freedesktop.portal.Request", "Response", requestPath(handleToken).c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &PortalShortcuts::onResponse, context, [](gpointer c) { delete static_cast<Context*>(c); });
        r.timeout = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, timeoutSeconds_, &PortalShortcuts::onTimeout,
                                               new Context{this, serial},
                                               [](gpointer c) { delete static_cast<Context*>(c); });
        g_dbus_connection_call(bus_, portalName, portalPath, shortcutsInterface, method, makeArgs(options),
                               G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &PortalShortcuts::onCalled,
                               new Context{this, serial});
    }

    struct Context {
        PortalShortcuts* self;
        guint serial;
    };

    void answer(guint serial, guint32 response, GVariant* results) {
        auto found = requests_.find(serial);
        if (found == requests_.end()) return;
        Request request = std::move(found->second);
        requests_.erase(found);
        finishRequest(request);
        request.answer(response, results);
    }

    void finishRequest(Request& request) {
        if (request.subscription != 0) g_dbus_connection_signal_unsubscribe(bus_, request.subscription);
        if (request.timeout != 0) g_source_remove(request.timeout);
        request.subscription = request.timeout = 0;
    }

    // Every owner keeps this object for the life of the process, so the completions of
    // calls still under way find it alive; a request answered once is forgotten, and a
    // late second answer (call failure after a Response) finds nothing.
    static void onResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                           gpointer data) {
        auto* context = static_cast<Context*>(data);
        guint32 response = 2;
        GVariant* results = nullptr;
        g_variant_get(parameters, "(u@a{sv})", &response, &results);
        context->self->answer(context->serial, response, results);
        g_variant_unref(results);
    }

    static gboolean onTimeout(gpointer data) {
        auto* context = static_cast<Context*>(data);
        auto found = context->self->requests_.find(context->serial);
        if (found != context->self->requests_.end()) found->second.timeout = 0;
        GVariant* empty = g_variant_ref_sink(g_variant_new("a{sv}", nullptr));
        context->self->answer(context->serial, 2, empty);
        g_variant_unref(empty);
        return G_SOURCE_REMOVE;
    }

    static void onCalled(GObject* source, GAsyncResult* result, gpointer data) {
        auto* context = static_cast<Context*>(data);
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (reply == nullptr) {
            // No portal, or it refused the call itself.
            GVariant* empty = g_variant_ref_sink(g_variant_new("a{sv}", nullptr));
            context->self->answer(context->serial, 2, empty);
            g_variant_unref(empty);
        } else {
            g_variant_unref(reply);
        }
        delete context;
    }

    void bindKey(const ShortcutKey& key, const std::string& session, Handler handler, Done done) {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(key.description.c_str()));
        g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(triggerOf(key).c_str()));
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        g_variant_builder_add(&shortcuts, "(sa{sv})", key.id.c_str(), &properties);
        GVariant* list = g_variant_builder_end(&shortcuts);
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        request(
            "BindShortcuts", &options,
            [session, list](GVariantBuilder* o) {
                return g_variant_new("(o@a(sa{sv})sa{sv})", session.c_str(), list, "", o);
            },
            [this, key, session, handler = std::move(handler), done = std::move(done)](guint32 response,
                                                                                      GVariant* results) mutable {
                Binding binding{session, key.id, std::move(handler)};
                if (response != 0 || !lists(results, key.id)) {
                    closeBinding(binding);
                    return done(false);
                }
                binding.activated = subscribe("Activated", key.id);
                binding.deactivated = subscribe("Deactivated", key.id);
                bindings_[key.id] = std::move(binding);
                done(true);
            });
    }

    static bool lists(GVariant* results, const std::string& id) {
        GVariant* shortcuts = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
        if (shortcuts == nullptr) return false;
        bool found = false;
        GVariantIter iter;
        g_variant_iter_init(&iter, shortcuts);
        const gchar* shortcutId = nullptr;
        GVariant* properties = nullptr;
        while (g_variant_iter_loop(&iter, "(&s@a{sv})", &shortcutId, &properties)) {
            if (id == shortcutId) found = true;
        }
        g_variant_unref(shortcuts);
        return found;
    }

    guint subscribe(const char* signal, const std::string& id) {
        auto* context = new SignalContext{this, id, std::string(signal) == "Activated"};
        return g_dbus_connection_signal_subscribe(bus_, portalName, shortcutsInterface, signal, portalPath, nullptr,
                                                  G_DBUS_SIGNAL_FLAGS_NONE, &PortalShortcuts::onShortcut, context,
                                                  [](gpointer c) { delete static_cast<SignalContext*>(c); });
    }

    struct SignalContext {
        PortalShortcuts* self;
        std::string id;
        bool pressed;
    };

    static void onShortcut(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
        auto* context = static_cast<SignalContext*>(data);
        const gchar* session = nullptr;
        const gchar* shortcutId = nullptr;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
        g_variant_get(parameters, "(&o&sta{sv})", &session, &shortcutId, nullptr, nullptr);
        auto found = context->self->bindings_.find(context->id);
        if (found == context->self->bindings_.end()) return;
        Binding& binding = found->second;
        if (binding.session != session || binding.shortcutId != shortcutId || binding.down == context->pressed) return;
        binding.down = context->pressed;
        Handler handler = binding.handler;
        handler(context->pressed);
    }

    void closeBinding(Binding& binding) {
        if (binding.activated != 0) g_dbus_connection_signal_unsubscribe(bus_, binding.activated);
        if (binding.deactivated != 0) g_dbus_connection_signal_unsubscribe(bus_, binding.deactivated);
        binding.activated = binding.deactivated = 0;
        if (!binding.session.empty()) {
            g_dbus_connection_call(bus_, portalName, binding.session.c_str(), "org.freedesktop.portal.Session", "Close",
                                   nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        }
    }

    unsigned timeoutSeconds_;
    GDBusConnection* bus_ = nullptr;
    guint requestSerial_ = 0;
    std::map<guint, Request> requests_;
    std::map<std::string, Binding> bindings_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> makePortalShortcuts(unsigned timeoutSeconds) {
    return std::make_unique<PortalShortcuts>(timeoutSeconds);
}

}  // namespace corvantine
