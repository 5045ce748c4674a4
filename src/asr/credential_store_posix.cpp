// Secret Service (libsecret). Every call runs on a helper thread of its own and is waited for
// only up to a bound: a keyring that waits for an unlock prompt, or a session bus whose keyring
// daemon never starts, must not freeze the window that is reading the configuration.

#include <libsecret/secret.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "asr/credential_store.h"
#include "common/error.h"

namespace sonorive {

namespace {

// The schema is built once. It keys each secret by its single string attribute "entry". With no
// flags set, lookups also match the schema name, so only items stored under this schema are found.
const SecretSchema* token_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.sonorive.Credential";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "entry";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

// On a successful read, an empty value means the entry does not exist. error is filled only when
// ok is false.
struct Outcome {
    bool ok = false;
    std::optional<std::string> value;
    std::string error;
};

// Takes over a GError: fills the outcome and frees it.
void take_error(Outcome& out, GError* err) {
    out.ok = false;
    out.error = err->message != nullptr ? err->message : "";
    g_error_free(err);
}

// Shared through a shared_ptr by the waiting caller and the helper thread. The cancellable is
// freed only when the last owner drops, so a helper left behind can still use it.
struct PendingCall {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    Outcome outcome;
    GCancellable* cancellable = g_cancellable_new();

    PendingCall() = default;
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;
    ~PendingCall() { g_object_unref(cancellable); }
};

// Rounds up to whole seconds: 5000 ms gives "5" and 1500 ms gives "2".
std::string seconds_text(std::chrono::milliseconds limit) {
    return std::to_string((limit.count() + 999) / 1000);
}

// Runs `fn` on a helper thread. When it has not finished within `limit`, it is cancelled; if it
// does not even end shortly after that, it is left behind (it owns its state) and the call counts
// as failed all the same.
Outcome run_bounded(std::function<Outcome(GCancellable*)> fn, std::chrono::milliseconds limit) {
    // Held by both sides, so the state outlives this function when the helper is left behind.
    auto call = std::make_shared<PendingCall>();
    try {
        std::thread([call, fn = std::move(fn)] {
            Outcome out = fn(call->cancellable);
            {
                std::lock_guard<std::mutex> lock(call->m);
                call->outcome = std::move(out);
                call->done = true;
            }
            call->cv.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        Outcome out;
        out.error = e.what();
        return out;
    }

    std::unique_lock<std::mutex> lock(call->m);
    // The predicate guards against spurious wakeups; only the helper's done flag ends the wait
    // early.
    if (call->cv.wait_for(lock, limit, [&] { return call->done; })) {
        return call->outcome;
    }
    // The lock is released while cancelling, so the helper can post its outcome meanwhile.
    lock.unlock();
    g_cancellable_cancel(call->cancellable);
    lock.lock();
    call->cv.wait_for(lock, std::chrono::seconds(2), [&] { return call->done; });
    // Only a late success is accepted. A call that ends in the grace period with an error, such as
    // its own cancellation, is reported as the timeout.
    if (call->done && call->outcome.ok) {
        return call->outcome;
    }
    Outcome out;
    out.error = "系统密钥环在 " + seconds_text(limit) + " 秒内没有响应";
    return out;
}

class SecretServiceStore final : public CredentialStore {
  public:
    SecretServiceStore(std::string entry, CredentialStoreLimits limits)
        : entry_(std::move(entry)), limits_(limits) {}

    // The entry is copied into the lambda, so the helper never touches this object, which may
    // already be gone when a helper is left behind.
    std::optional<std::string> read() override {
        const std::string entry = entry_;
        Outcome out = run_bounded(
            [entry](GCancellable* cancellable) {
                Outcome o;
                GError* err = nullptr;
                SecretValue* value = secret_password_lookup_binary_sync(
                    token_schema(), cancellable, &err, "entry", entry.c_str(), nullptr);
                if (err != nullptr) {
                    if (value != nullptr) {
                        secret_value_unref(value);
                    }
                    take_error(o, err);
                    return o;
                }
                o.ok = true;
                // No value and no error means the entry is absent, which read returns as nothing.
                if (value != nullptr) {
                    gsize length = 0;
                    const gchar* data = secret_value_get(value, &length);
                    o.value = std::string(data, length);
                    secret_value_unref(value);
                }
                return o;
            },
            limits_.read);
        if (!out.ok) {
            throw Error("无法读取系统密钥环中的 Access Token：" + out.error);
        }
        return out.value;
    }

    void write(std::string_view secret) override {
        const std::string entry = entry_;
        // The secret is copied into shared ownership, because the helper may still run after write
        // has returned on a timeout.
        auto copy = std::make_shared<std::string>(secret);
        Outcome out = run_bounded(
            [entry, copy](GCancellable* cancellable) {
                Outcome o;
                GError* err = nullptr;
                SecretValue* value =
                    secret_value_new(copy->data(), static_cast<gssize>(copy->size()), "text/plain");
                const std::string label = "Sonorive: " + entry;
                const gboolean stored = secret_password_store_binary_sync(
                    token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, cancellable,
                    &err, "entry", entry.c_str(), nullptr);
                secret_value_unref(value);
                if (err != nullptr) {
                    take_error(o, err);
                    return o;
                }
                // A store that reports failure without a GError still counts as failed, with a
                // message of its own.
                o.ok = stored != FALSE;
                if (!o.ok) {
                    o.error = "密钥环拒绝了写入";
                }
                return o;
            },
            limits_.write);
        if (!out.ok) {
            throw Error("无法把 Access Token 保存到系统密钥环：" + out.error);
        }
    }

    void remove() override {
        const std::string entry = entry_;
        Outcome out = run_bounded(
            [entry](GCancellable* cancellable) {
                Outcome o;
                GError* err = nullptr;
                // The return value is ignored and only a GError counts, so clearing an entry that
                // does not exist succeeds.
                secret_password_clear_sync(token_schema(), cancellable, &err, "entry",
                                           entry.c_str(), nullptr);
                if (err != nullptr) {
                    take_error(o, err);
                    return o;
                }
                o.ok = true;
                return o;
            },
            limits_.write);
        if (!out.ok) {
            throw Error("无法从系统密钥环删除 Access Token：" + out.error);
        }
    }

  private:
    std::string entry_;
    CredentialStoreLimits limits_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store(const std::string& entry_name,
                                                              CredentialStoreLimits limits) {
    return std::make_unique<SecretServiceStore>(entry_name, limits);
}

}  // namespace sonorive
