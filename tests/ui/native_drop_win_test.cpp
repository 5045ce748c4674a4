/*
 * Checks the Windows native drop target on a packed listbox. Paths must arrive whole and in order,
 * including long paths and unpaired braces. No paths arrive once the registration is reset, and
 * registering on a destroyed widget raises Error. The harness posts each drop as a WM_DROPFILES
 * message, and the callback collects every drop's path list in drops_.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.h"
#include "ui/native_drop.h"
#include "ui/tk_harness.h"
#include "ui/tk_root.h"

namespace sonorive {
namespace {

class NativeDropTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = _build_root(true);
        tcl().call("listbox", ".list");
        tcl().call("pack", ".list");
        // Runs pending events so the listbox's native window exists before a drop is posted to it.
        tcl().call("update");
    }
    TclInterp& tcl() { return *root_.tcl; }
    std::unique_ptr<NativeDropRegistration> attach() {
        return register_native_drop_target(
            tcl(), ".list",
            [this](const std::vector<std::string>& paths) { drops_.push_back(paths); });
    }

    TkRoot root_;
    std::vector<std::vector<std::string>> drops_;
};

TEST_F(NativeDropTest, PathsArriveWholeAndInOrder) {
    ASSERT_TRUE(root_.native_drop);
    auto registration = attach();
    // Longer than MAX_PATH, as a long-path-aware Explorer can send.
    std::string long_path = "C:\\long";
    // Appends numbered segments until the path passes 600 characters.
    while (long_path.size() < 600) {
        long_path += "\\目录 " + std::to_string(long_path.size());
    }
    long_path += "\\最后.mp3";
    // Braces that do not pair up, which no list text could carry to a brace-counting parser.
    const std::vector<std::string> paths{
        "C:\\录音 文件\\会议 记录 1.mp3",      long_path,        "D:\\",
        "\\\\server\\share\\a [b] $c {d}.wav", "C:\\x\\a}b.mp3", "C:\\x\\{c .wav"};
    test::drop_files(tcl(), ".list", paths);
    // The whole batch arrives as one drop, with the same six paths in the same order.
    EXPECT_EQ(drops_, (std::vector<std::vector<std::string>>{paths}));
}

TEST_F(NativeDropTest, NoDropsAfterTheRegistrationEnds) {
    auto registration = attach();
    registration.reset();
    test::drop_files(tcl(), ".list", {"C:\\a.mp3"});
    EXPECT_TRUE(drops_.empty());
    // And the widget takes a new registration.
    registration = attach();
    test::drop_files(tcl(), ".list", {"C:\\b.mp3"});
    EXPECT_EQ(drops_, (std::vector<std::vector<std::string>>{{"C:\\b.mp3"}}));
}

// Resetting a registration whose widget is already destroyed delivers nothing. A new registration
// on the missing widget throws Error.
TEST_F(NativeDropTest, WidgetDestroyedBeforeTheRegistration) {
    auto registration = attach();
    tcl().call("destroy", ".list");
    tcl().call("update");
    registration.reset();
    EXPECT_TRUE(drops_.empty());
    EXPECT_THROW(attach(), Error);
}

}  // namespace
}  // namespace sonorive
