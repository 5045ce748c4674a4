// Folder permissions and special files as POSIX has them.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <filesystem>
#include <string>

#include "common/error.h"
#include "common/paths.h"
#include "intake/intake.h"
#include "support/fixtures.h"

namespace sonorive {
namespace {

namespace fs = std::filesystem;

TEST(Intake, AFolderThatCannotBeListedAbandonsTheGathering) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root lists every folder";
    }
    const std::string d = test::fresh_dir("gather-locked");
    const std::string locked = join_path(d, "locked");
    fs::create_directories(to_path(locked));
    fs::permissions(to_path(locked), fs::perms::none);
    EXPECT_THROW(_gather_media_from_paths({locked}), Error);
    fs::permissions(to_path(locked), fs::perms::owner_all);
}

// A named pipe or a socket named like a media file is no file to split: a folder passes it over
// (and a link to it), as a path given alone already is. Nothing is opened to find out, so a
// pipe without a writer cannot block.
TEST(Intake, AFolderPassesOverPipesAndSockets) {
    const std::string d = test::fresh_dir("gather-special");
    test::touch(join_path(d, "a.mp3"));
    ASSERT_EQ(::mkfifo(join_path(d, "b.mp3").c_str(), 0600), 0);
    fs::create_directory(to_path(join_path(d, "c.wav")));
    fs::create_symlink("a.mp3", to_path(join_path(d, "d.mp3")));
    fs::create_symlink("b.mp3", to_path(join_path(d, "e.mp3")));
    const std::string sock_path = join_path(d, "f.ogg");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sock_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    std::vector<std::string> found = _gather_media_from_paths({d});
    std::sort(found.begin(), found.end());
    // A folder named like a file is taken as before (its probe fails).
    EXPECT_EQ(found, (std::vector<std::string>{join_path(d, "a.mp3"), join_path(d, "c.wav"),
                                               join_path(d, "d.mp3")}));
    // Given alone, the same entries are passed over too.
    EXPECT_TRUE(_gather_media_from_paths({join_path(d, "b.mp3"), join_path(d, "e.mp3"), sock_path,
                                          join_path(d, "c.wav")})
                    .empty());
    ::close(sock);
}

}  // namespace
}  // namespace sonorive
