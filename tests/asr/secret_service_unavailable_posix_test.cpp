// The Secret Service must never hold the program up. Two situations, one per CTest entry:
// - a session bus on which the keyring's name is owned by a peer that never answers (the
//   default): every call must give up within its bound, reads as "no token", writes as a failed
//   save_cfg with a message;
// - a session bus that cannot be reached at all (SONORIVE_TEST_DEAD_BUS=1, the bus address set
//   by CTest to a socket that does not exist).

#include <gio/gio.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "asr/config.h"
#include "asr/credential_store.h"
#include "common/error.h"
#include "common/paths.h"
#include "config_test_support.h"
#include "media/process.h"

namespace sonorive {
namespace {

bool dead_bus_run() {
    return std::getenv("SONORIVE_TEST_DEAD_BUS") != nullptr;
}

// Swallows every method call that reaches the connection, so that no reply ever goes back.
GDBusMessage* drop_method_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

// A private bus without service activation, and on it a silent owner of the keyring's name.
class SilentBus {
  public:
    SilentBus() {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("sonorive-bus-" + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        const std::string conf = from_path(dir_ / "bus.conf");
        std::ofstream(conf) << "<busconfig><type>session</type><listen>unix:path="
                            << from_path(dir_ / "socket")
                            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                               "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                               "</busconfig>";
        const auto daemon = find_on_path("dbus-daemon");
        if (!daemon) {
            throw Error("dbus-daemon not found");
        }
        const ProcessResult r = _run_checked(
            {*daemon, "--config-file=" + conf, "--fork", "--print-address=1", "--print-pid=1"});
        std::istringstream out(r.stdout_text);
        std::getline(out, address_);
        out >> pid_;
        if (r.exit_code != 0 || address_.empty() || pid_ <= 0) {
            throw Error("dbus-daemon did not start: " + r.stderr_text);
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);

        GError* err = nullptr;
        conn_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        if (conn_ == nullptr) {
            const std::string why = err->message;
            g_error_free(err);
            throw Error("cannot connect to the private bus: " + why);
        }
        g_dbus_connection_add_filter(conn_, drop_method_calls, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
        if (reply == nullptr) {
            const std::string why = err->message;
            g_error_free(err);
            throw Error("cannot own the keyring's name: " + why);
        }
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        if (result != 1) {
            throw Error("the keyring's name is owned already");
        }
    }

    ~SilentBus() {
        if (conn_ != nullptr) {
            g_dbus_connection_close_sync(conn_, nullptr, nullptr);
            g_object_unref(conn_);
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

  private:
    std::filesystem::path dir_;
    std::string address_;
    pid_t pid_ = 0;
    GDBusConnection* conn_ = nullptr;
};

class UnansweredSecretService : public testing_support::ConfigDirTest {
  protected:
    static void SetUpTestSuite() {
        if (!dead_bus_run()) {
            bus_ = new SilentBus();
        }
    }
    static void TearDownTestSuite() {
        delete bus_;
        bus_ = nullptr;
    }
    void SetUp() override {
        ConfigDirTest::SetUp();
        // load_cfg and save_cfg go to the real store for these tests.
        set_token_credential_store(nullptr);
    }

    static std::string failure_of(const std::function<void()>& call) {
        try {
            call();
        } catch (const Error& e) {
            return e.message();
        }
        return "<no failure>";
    }

    static bool contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    static inline SilentBus* bus_ = nullptr;
};

// The store's calls give up after their bound (one second here) with a message of their own,
// rather than D-Bus's own time-out many seconds later.
TEST_F(UnansweredSecretService, StoreCallsGiveUpAtTheirBound) {
    if (dead_bus_run()) {
        GTEST_SKIP() << "needs the silent keyring";
    }
    auto store = make_system_credential_store(
        "Sonorive/test/silent",
        CredentialStoreLimits{std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)});
    const std::string read_msg = failure_of([&] { store->read(); });
    EXPECT_TRUE(contains(read_msg, "系统密钥环在 1 秒内没有响应")) << read_msg;
    const std::string write_msg = failure_of([&] { store->write("secret"); });
    EXPECT_TRUE(contains(write_msg, "无法把 Access Token 保存到系统密钥环")) << write_msg;
    EXPECT_TRUE(contains(write_msg, "没有响应")) << write_msg;
    const std::string remove_msg = failure_of([&] { store->remove(); });
    EXPECT_TRUE(contains(remove_msg, "删除")) << remove_msg;
    EXPECT_TRUE(contains(remove_msg, "没有响应")) << remove_msg;
}

// With the default bounds, through load_cfg and save_cfg: the settings still load without a
// token; a save with a token fails with a message and leaves the file alone; a save without a
// token does not need the store at all.
TEST_F(UnansweredSecretService, SettingsWorkWithoutTheStore) {
    const std::string old_file = R"({"split_mode": "豆包语音识别", "doubao_app_id": "app"})";
    write_cfg_bytes(old_file);

    ConfigObject cfg = load_cfg();
    EXPECT_FALSE(cfg.contains("doubao_access_token"));
    EXPECT_EQ(cfg_text(cfg, "doubao_app_id"), "app");

    ConfigObject with_token = cfg;
    with_token["doubao_access_token"] = "new-token";
    const std::string msg = failure_of([&] { save_cfg(with_token); });
    EXPECT_TRUE(contains(msg, "无法把 Access Token 保存到系统密钥环")) << msg;
    if (!dead_bus_run()) {
        EXPECT_TRUE(contains(msg, "没有响应")) << msg;
    }
    EXPECT_EQ(cfg_bytes(), old_file);

    cfg["split_mode"] = "静音检测";
    save_cfg(cfg);
    const auto bytes = cfg_bytes();
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(contains(*bytes, "\"split_mode\": \"静音检测\"")) << *bytes;
}

}  // namespace
}  // namespace sonorive
