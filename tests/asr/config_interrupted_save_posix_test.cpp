// A save that fails half-way must leave the old configuration file as it was: the new text goes
// to a temporary file first, which then replaces the old one.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "asr/config.h"
#include "common/error.h"
#include "config_test_support.h"

namespace sonorive {
namespace {

using testing_support::ConfigDirTest;

const char* const kOldFile = "{\n  \"split_mode\": \"静音检测\",\n  \"keep\": [1, 2.50]\n}";

bool set_immutable(const char* path, bool on) {
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

std::vector<std::string> folder_entries() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
        names.push_back(e.path().filename().string());
    }
    return names;
}

ConfigObject new_settings() {
    ConfigObject cfg = load_cfg();
    cfg["split_mode"] = "豆包语音识别";
    cfg["doubao_app_id"] = std::string(4096, 'a');
    cfg["doubao_access_token"] = "new-token";
    return cfg;
}

void expect_old_file_intact() {
    EXPECT_EQ(read_file(CFG_FILE), kOldFile);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{CFG_FILE}) << "temporary file left over";
}

// The temporary file is written in full; replacing the old file is refused.
TEST_F(ConfigDirTest, RefusedReplaceLeavesTheOldFile) {
    write_cfg_bytes(kOldFile);
    const ConfigObject cfg = new_settings();
    if (!set_immutable(CFG_FILE, true)) {
        GTEST_SKIP() << "this file system or user cannot make a file immutable";
    }
    bool failed = false;
    try {
        save_cfg(cfg);
    } catch (const Error& e) {
        failed = true;
        EXPECT_NE(std::string(e.message()).find(CFG_FILE), std::string::npos) << e.message();
    }
    set_immutable(CFG_FILE, false);
    EXPECT_TRUE(failed);
    expect_old_file_intact();
    // The token goes first; it is stored although the file could not be replaced.
    EXPECT_EQ(store_->stored(), "new-token");
}

// A full disk: the temporary file cannot be written to its end.
TEST_F(ConfigDirTest, FullDiskWhileWritingLeavesTheOldFile) {
    write_cfg_bytes(kOldFile);
    const ConfigObject cfg = new_settings();
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit small = old_limit;
    small.rlim_cur = 1024;
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool failed = false;
    try {
        save_cfg(cfg);
    } catch (const Error&) {
        failed = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(failed);
    expect_old_file_intact();
}

// A folder the user may not write to: nothing can be created beside the old file.
TEST_F(ConfigDirTest, ReadOnlyFolderLeavesTheOldFile) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "folder permissions do not bind the super-user";
    }
    write_cfg_bytes(kOldFile);
    const ConfigObject cfg = new_settings();
    std::filesystem::permissions(".", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    EXPECT_THROW(save_cfg(cfg), Error);
    std::filesystem::permissions(".", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    expect_old_file_intact();
}

// Reading a named pipe would wait for a writer forever; a folder cannot be read at all.
TEST_F(ConfigDirTest, SpecialFilesInPlaceOfTheFileReadAsEmpty) {
    store_->value = "stored";
    ASSERT_EQ(::mkfifo(CFG_FILE, 0600), 0);
    const ConfigObject cfg = load_cfg();
    EXPECT_EQ(cfg, (ConfigObject{{"doubao_access_token", "stored"}}));
    std::filesystem::remove(CFG_FILE);
    std::filesystem::create_directory(CFG_FILE);
    EXPECT_EQ(load_cfg(), (ConfigObject{{"doubao_access_token", "stored"}}));
}

}  // namespace
}  // namespace sonorive
