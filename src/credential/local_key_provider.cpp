#include "credential/local_key_provider.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <libsecret/secret.h>

#include "util/text.h"

namespace tavq_lib::credential {
namespace {

// Our own schema with the two attributes; items other tools stored with the same
// attributes (secret-tool) are found as well.
const SecretSchema* schema() {
    static const SecretSchema instance = {
        "com.corvantine.ApiKey",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &instance;
}

// Cancels one libsecret call when it outlives its limit. The watcher thread ends as soon
// as the call returns.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
        watcher_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (!done_cv_.wait_for(lock, limit, [this] { return done_; }))
                g_cancellable_cancel(cancellable_);
        });
    }
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        watcher_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread watcher_;
};

CredentialError from_gerror(GError* error, const char* fallback) {
    CredentialError out{error != nullptr && error->message != nullptr ? error->message : fallback};
    if (error != nullptr) g_error_free(error);
    return out;
}

struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ItemListDeleter {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

}  // namespace

tl::expected<std::optional<std::string>, CredentialError> LocalKeyProvider::read_key(
    std::string_view name) {
    const std::string account(name);
    Deadline deadline(limit_);
    GError* error = nullptr;

    std::unique_ptr<SecretService, ObjectDeleter> service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &error));
    if (!service) return tl::unexpected(from_gerror(error, "无法连接 Secret Service"));

    std::unique_ptr<GHashTable, HashTableDeleter> attributes(
        g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                        const_cast<char*>(kKeyService.data()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"),
                        const_cast<char*>(account.c_str()));

    // Unlocking may show the desktop's unlock prompt; an item that stays locked is a
    // failure, not a missing key.
    std::unique_ptr<GList, ItemListDeleter> items(secret_service_search_sync(
        service.get(), schema(), attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        deadline.cancellable(), &error));
    if (error != nullptr) return tl::unexpected(from_gerror(error, "搜索密钥失败"));
    if (!items) return std::optional<std::string>{};

    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item)) {
        // Asking for the secret of a locked item gives the service's own explanation.
        if (!secret_item_load_secret_sync(item, deadline.cancellable(), &error))
            return tl::unexpected(from_gerror(error, "密钥环已锁定"));
        if (secret_item_get_locked(item)) return tl::unexpected(CredentialError{"密钥环已锁定"});
    }
    std::unique_ptr<SecretValue, ValueDeleter> value(secret_item_get_secret(item));
    if (!value) {
        if (!secret_item_load_secret_sync(item, deadline.cancellable(), &error))
            return tl::unexpected(from_gerror(error, "读取密钥失败"));
        value.reset(secret_item_get_secret(item));
        if (!value) return tl::unexpected(CredentialError{"读取密钥失败"});
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string text(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
    if (!util::valid_utf8(text)) return tl::unexpected(CredentialError{"密钥内容不是有效的文本"});
    if (util::trim(text).empty()) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(text));
}

tl::expected<void, CredentialError> LocalKeyProvider::set_key(std::string_view name,
                                                              std::string_view value) {
    const std::string account(name);
    const std::string secret(value);
    const std::string label = std::string(kKeyService) + " " + account;
    Deadline deadline(limit_);
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
        deadline.cancellable(), &error, "service", kKeyService.data(), "account",
        account.c_str(), nullptr);
    if (!stored) return tl::unexpected(from_gerror(error, "保存密钥失败"));
    return {};
}

}  // namespace tavq_lib::credential
