// The one-copy guard: its folder and lock, and the requests second copies send.
#include "platform/single_instance.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A client of the guard's socket that sends what it is told and stays connected.
struct client {
    int fd = -1;
    explicit client(const std::string &socket_path) {
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        timeval limit{1, 0}; // a full backlog fails the connection rather than hang the test
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~client() {
        if (fd >= 0) close(fd);
    }
    void send(const std::string &text) {
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
};

// Calls take_requests on another thread and fails if it does not come back at once, as a
// blocking read would not (`unblock` then releases it).
bool take_without_blocking(SingleInstance &first, std::vector<std::string> &files,
                           client &unblock) {
    auto taken = std::async(std::launch::async, [&] { return first.take_requests(files); });
    if (taken.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        close(unblock.fd);
        unblock.fd = -1;
        taken.wait();
        ADD_FAILURE() << "take_requests waited on a silent client";
        return false;
    }
    return taken.get();
}

// A client that connects and sends nothing (or too much, or nonsense) cannot hold up the
// window: reading never waits, and such connections are dropped.
TEST(SingleInstance, SilentOrBadClientsCannotFreezeTheFirstCopy) {
    temp_folder runtime;
    SingleInstance first;
    ASSERT_EQ(first.acquire("vexilmo", runtime.path()), SingleInstance::Role::FIRST);
    const std::string socket_path = runtime / "vexilmo.sock";
    client silent(socket_path);
    ASSERT_GE(silent.fd, 0);
    std::vector<std::string> files;
    EXPECT_FALSE(take_without_blocking(first, files, silent));

    client flood(socket_path), relative(socket_path), half(socket_path), good(socket_path);
    flood.send(std::string(SingleInstance::REQUEST_LIMIT + 10, 'a') + "\n");
    relative.send("open game.tap\n");
    half.send("open /tmp/half.tap"); // never finished
    good.send("open /tmp/game.tap\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(take_without_blocking(first, files, silent));
    EXPECT_EQ(files, std::vector<std::string>{"/tmp/game.tap"});

    // Past the deadline the silent and the unfinished connections are gone; the socket still
    // answers the next copy.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(SingleInstance::REQUEST_DEADLINE_MS + 100));
    files.clear();
    EXPECT_FALSE(take_without_blocking(first, files, silent));
    client raise(socket_path);
    raise.send("raise\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(take_without_blocking(first, files, silent));
    EXPECT_TRUE(files.empty());
}

// A path is sent with its length before it, so any byte of it (a newline too) arrives as it
// was; every prefix of a request is waited on, anything else is refused.
TEST(SingleInstance, RequestsAreBoundedAndChecked) {
    const std::string longest = "/" + std::string(SingleInstance::PATH_LIMIT - 1, 'x');
    struct {
        std::string file;
        std::string request;
    } sent[] = {
        {"", "raise\n"},
        {"/a b/game.tzx", "open 13\n/a b/game.tzx"},
        {"/a\nraise", "open 8\n/a\nraise"},
        {"/tab\there/\x01.tap", "open 15\n/tab\there/\x01.tap"},
        {longest, "open 4096\n" + longest},
    };
    for (const auto &c : sent) {
        EXPECT_EQ(single_instance_request(c.file), c.request) << c.file;
        std::string file = "unset";
        EXPECT_TRUE(single_instance_parse(c.request, file)) << c.file;
        EXPECT_EQ(file, c.file);
        for (size_t cut = 0; cut < c.request.size(); cut++)
            EXPECT_EQ(single_instance_scan(c.request.substr(0, cut), file), RequestScan::INCOMPLETE)
                << c.file << " cut at " << cut;
    }
    for (const std::string &bad : {std::string("game.tap"), longest + "y", std::string("/a\0b", 4)})
        EXPECT_EQ(single_instance_request(bad), "") << bad.substr(0, 20);
    // An earlier copy's one-line request is still understood.
    std::string file;
    EXPECT_TRUE(single_instance_parse("open /a b/game.tzx\n", file));
    EXPECT_EQ(file, "/a b/game.tzx");
    for (const std::string &bad :
         {std::string("open 13\n/a b/game.tzxx"), std::string("open 3\nabc"),
          std::string("open 013\n/a b/game.tzx"), std::string("open 99999\n/"),
          std::string("open 4097\n/") + std::string(4096, 'x'), std::string("open 2\n/\0", 9),
          std::string("open 12345678"), std::string("open x\n"), std::string("open /a\tb\n"),
          std::string("raise\nraise\n"), std::string("delete /x\n"), std::string("open \n")})
        EXPECT_EQ(single_instance_scan(bad, file), RequestScan::BAD) << bad.substr(0, 20);
}

// A path with a newline in it used to be replaced by a plain "raise": the window came forward
// and the file was never opened.
TEST(SingleInstance, PathWithANewlineIsHandedOverWhole) {
    temp_folder runtime;
    SingleInstance first;
    ASSERT_EQ(first.acquire("vexilmo", runtime.path()), SingleInstance::Role::FIRST);
    const std::vector<std::string> sent = {"/tmp/two\nlines.tap", "/tmp/tab\tand\rreturn.z80"};
    for (const std::string &file : sent) {
        SingleInstance second;
        EXPECT_EQ(second.acquire("vexilmo", runtime.path(), file), SingleInstance::Role::SECOND);
    }
    std::vector<std::string> files;
    EXPECT_TRUE(first.take_requests(files));
    EXPECT_EQ(files, sent);
}

// A process that keeps connections open and says nothing used to fill every slot, and each
// new connection, a second copy's too, was closed unread: no file was handed over while it
// lasted. Now a second copy's request is read as it is accepted, and a newcomer that has not
// finished takes the place of the connection silent longest.
TEST(SingleInstance, SilentConnectionsCannotBlockAHandOver) {
    temp_folder runtime;
    SingleInstance first;
    ASSERT_EQ(first.acquire("vexilmo", runtime.path()), SingleInstance::Role::FIRST);
    const std::string socket_path = runtime / "vexilmo.sock";
    std::vector<std::unique_ptr<client>> silent;
    std::vector<std::string> files;
    for (size_t i = 0; i < SingleInstance::CONNECTION_SLOTS; i++) {
        silent.push_back(std::make_unique<client>(socket_path));
        ASSERT_GE(silent.back()->fd, 0);
    }
    EXPECT_FALSE(first.take_requests(files)); // every slot taken
    for (int i = 0; i < 4; i++) silent.push_back(std::make_unique<client>(socket_path));
    {
        SingleInstance second;
        EXPECT_EQ(second.acquire("vexilmo", runtime.path(), "/tmp/game.tap"),
                  SingleInstance::Role::SECOND);
    }
    EXPECT_TRUE(first.take_requests(files)); // at once, not after any deadline
    EXPECT_EQ(files, std::vector<std::string>{"/tmp/game.tap"});

    // A client that connected first and sends its request late still has its place while
    // newcomers come: the ones silent longest go first.
    client late(socket_path);
    for (int i = 0; i < 4; i++) silent.push_back(std::make_unique<client>(socket_path));
    files.clear();
    EXPECT_FALSE(first.take_requests(files));
    late.send("open 9\n/late.tap");
    for (size_t i = 0; i < SingleInstance::CONNECTION_SLOTS - 1; i++)
        silent.push_back(std::make_unique<client>(socket_path));
    EXPECT_TRUE(first.take_requests(files));
    EXPECT_EQ(files, std::vector<std::string>{"/late.tap"});
}

// The folder must be ours alone and the lock never reached through a link; otherwise the
// program runs without the guard rather than obey a folder someone else prepared.
TEST(SingleInstance, SquattedFoldersAndLinkedLocksAreRefused) {
    temp_folder dir;
    {
        SingleInstance fresh;
        EXPECT_EQ(fresh.acquire("vexilmo", dir / "new"), SingleInstance::Role::FIRST);
        struct stat st;
        ASSERT_EQ(stat((dir / "new").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    mkdir((dir / "open").c_str(), 0700);
    chmod((dir / "open").c_str(), 0777);
    mkdir((dir / "elsewhere").c_str(), 0700);
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "link").c_str()), 0);
    mkdir((dir / "planted").c_str(), 0700);
    ASSERT_EQ(symlink((dir / "elsewhere/victim").c_str(), (dir / "planted/vexilmo.lock").c_str()),
              0);
    std::vector<std::string> refused = {dir / "open", dir / "link", dir / "planted"};
    if (getuid() == 0) {
        mkdir((dir / "theirs").c_str(), 0700);
        ASSERT_EQ(chown((dir / "theirs").c_str(), 65534, 65534), 0);
        refused.push_back(dir / "theirs");
    }
    for (const std::string &folder : refused) {
        SingleInstance instance;
        EXPECT_EQ(instance.acquire("vexilmo", folder), SingleInstance::Role::UNGUARDED) << folder;
        EXPECT_NE(instance.notice().find("without the one-copy guard"), std::string::npos);
    }
    EXPECT_FALSE(exists(dir / "elsewhere/victim"));
    EXPECT_FALSE(exists(dir / "elsewhere/vexilmo.lock"));
    EXPECT_FALSE(exists(dir / "open/vexilmo.lock"));
}

} // namespace
