/*
 * Gives configuration tests a working directory of their own and an in-memory credential store.
 * ConfigDirTest::SetUp creates a randomly named folder under the system temp directory, moves the
 * process's current directory into it and installs a FakeStore through set_token_credential_store,
 * keeping the store it replaced. TearDown undoes these steps in reverse order and deletes the
 * folder. FakeStore counts every call and can be told to throw, so a test can check how
 * configuration code reacts when the credential store fails.
 */
#pragma once

// A working directory of its own and a credential store in memory for each configuration test.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "asr/config.h"
#include "asr/credential_store.h"
#include "common/error.h"
#include "common/paths.h"

namespace sonorive::testing_support {

// Every member is public so tests can set the failure flags and read the counters directly.
// fail_write makes remove throw as well as write, and each counter goes up even on a call that
// then throws.
class FakeStore final : public CredentialStore {
  public:
    std::optional<std::string> read() override {
        std::lock_guard<std::mutex> lock(m);
        ++reads;
        if (fail_read) {
            throw Error("模拟的读取失败");
        }
        return value;
    }
    void write(std::string_view secret) override {
        std::lock_guard<std::mutex> lock(m);
        ++writes;
        if (fail_write) {
            throw Error("模拟的写入失败");
        }
        value = std::string(secret);
    }
    void remove() override {
        std::lock_guard<std::mutex> lock(m);
        ++removes;
        if (fail_write) {
            throw Error("模拟的删除失败");
        }
        value.reset();
    }

    std::optional<std::string> stored() {
        std::lock_guard<std::mutex> lock(m);
        return value;
    }

    std::mutex m;
    std::optional<std::string> value;
    bool fail_read = false;
    bool fail_write = false;
    int reads = 0;
    int writes = 0;
    int removes = 0;
};

// Runs each test in a fresh folder (the configuration file lives in the working directory) with
// a fake credential store in place of the system's.
class ConfigDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() /
               ("sonorive-cfg-测试 [x] $y-" + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        store_ = std::make_shared<FakeStore>();
        previous_store_ = set_token_credential_store(store_);
    }

    void TearDown() override {
        set_token_credential_store(previous_store_);
        std::filesystem::current_path(old_cwd_);
        std::error_code ec;
        // Owner rights are added back before remove_all, so a folder whose permissions a test
        // narrowed can still be deleted. The error_code overloads keep teardown from throwing.
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir_, ec);
    }

    static void write_cfg_bytes(const std::string& bytes) {
        std::ofstream out(CFG_FILE, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    static std::optional<std::string> cfg_bytes() { return read_file(CFG_FILE); }

    std::filesystem::path dir_;
    std::filesystem::path old_cwd_;
    std::shared_ptr<FakeStore> store_;
    std::shared_ptr<CredentialStore> previous_store_;
};

}  // namespace sonorive::testing_support
