// Reading only plain files: anything else is refused at once, saying what it is.
#include "platform/regular_file.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Reads on another thread, so that a read that waits fails the test instead of hanging it.
std::string read_without_waiting(const std::string &path, std::string &text, size_t limit) {
    auto read =
        std::async(std::launch::async, [&] { return read_regular_file(path, text, limit); });
    if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "still waiting on " << path;
        // Opening the FIFO for writing releases the reader.
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        read.wait();
        if (fd >= 0) close(fd);
        return "waited";
    }
    return read.get();
}

TEST(RegularFile, OnlyPlainFilesAreReadAndTheRestSayWhatTheyAre) {
    temp_folder dir;
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    mkdir((dir / "folder").c_str(), 0700);
    int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir / "socket").c_str());
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    std::ofstream(dir / "plain") << "one\ntwo\n";
    struct {
        std::string path;
        std::string why;
    } cases[] = {
        {dir / "plain", ""},
        {dir / "pipe", "it is a FIFO (a named pipe), not a file"},
        {dir / "folder", "it is a folder, not a file"},
        {dir / "socket", "it is a socket, not a file"},
        {"/dev/zero", "it is a device, not a file"},
        {dir / "missing", "No such file or directory"},
    };
    for (const auto &c : cases) {
        std::string text;
        EXPECT_EQ(read_without_waiting(c.path, text, 100), c.why) << c.path;
        EXPECT_EQ(text, c.why.empty() ? "one\ntwo\n" : "") << c.path;
        std::string why;
        int fd = open_regular_file(c.path.c_str(), &why);
        EXPECT_EQ(fd >= 0, c.why.empty()) << c.path;
        EXPECT_EQ(why, c.why) << c.path;
        if (fd >= 0) {
            // Reads on it wait for data as on any file: the descriptor is not left non-blocking.
            EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            close(fd);
        }
        EXPECT_EQ(not_a_plain_file(c.path.c_str()), c.why.rfind("it is", 0) == 0 ? c.why : "");
    }
    close(listening);
}

// A file of exactly the limit is read whole; one byte more is refused, not cut.
TEST(RegularFile, ReadsUpToTheLimitAndRefusesMore) {
    temp_folder dir;
    const size_t limit = 200000; // more than one read's chunk
    for (size_t extra : {0, 1}) {
        const std::string path = dir / ("f" + std::to_string(extra));
        std::ofstream(path) << std::string(limit + extra, 'x');
        std::string text;
        const std::string why = read_regular_file(path, text, limit);
        if (extra) {
            EXPECT_EQ(why, "it is larger than 200000 bytes");
        } else {
            EXPECT_EQ(why, "");
            EXPECT_EQ(text, std::string(limit, 'x'));
        }
    }
}

} // namespace
