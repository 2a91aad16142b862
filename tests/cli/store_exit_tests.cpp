// The program's exit status for every way a store can fail, as the manual's table gives
// them: 2 for a file named on the command line that cannot be used (another search writes
// it, no store of ours, a newer layout, damaged, read-only, another name for it), 1 for a
// store that could not be written (a full disk, its file moved away during the run).
// The program itself is run, so what reaches standard error is what a user sees.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "command_fixture.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using sh::clitest::CommandTest;
using sh::clitest::readBytes;
using sh::clitest::writeBytes;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

struct Ran {
    int status;
    std::string err;
};

struct Limits {
    rlim_t fileSize = RLIM_INFINITY;
    bool outsider = false;  // as a user who may not write the scratch folder (see below)
};

class StoreExitTest : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        // Standard error goes to a folder of its own, which anyone may write.
        fs::create_directory(dir / "err");
        fs::permissions(dir / "err", fs::perms::all);
    }

    pid_t start(std::vector<std::string> args, const Limits& limits = {}) {
        const std::string errFile = (dir / "err" / "stderr").string();
        const pid_t pid = ::fork();
        if (pid != 0)
            return pid;
        ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of killing
        const rlimit size{limits.fileSize, limits.fileSize};
        ::setrlimit(RLIMIT_FSIZE, &size);
        if (limits.outsider && ::geteuid() == 0 &&
            (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(126);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(err, STDERR_FILENO);
        const int out = ::open("/dev/null", O_WRONLY);
        ::dup2(out, STDOUT_FILENO);
        std::string program = SH_CLI_PROGRAM;
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execve(program.c_str(), argv.data(), environ);
        ::_exit(127);
    }
    Ran finish(pid_t pid) {
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return {status, readBytes(dir / "err" / "stderr")};
    }
    Ran program(const std::vector<std::string>& args, const Limits& limits = {}) {
        return finish(start(args, limits));
    }

public:
    using CommandTest::dir;
    using CommandTest::path;

    // A store of three pages of "x", made by a search.
    void makeStore(const std::string& name) {
        ASSERT_EQ(run({"search", "-p", "3", "--store", path(name), "x"}).status, 0);
    }
    void changeByte(const std::string& name, std::size_t offset, char value) {
        std::string bytes = readBytes(dir / name);
        ASSERT_LT(offset, bytes.size());
        bytes[offset] = value;
        writeBytes(dir / name, bytes);
    }
};

struct Case {
    const char* name;
    // Prepares s.db (and what else the command names) in the scratch folder.
    std::function<void(StoreExitTest&)> make;
    std::vector<std::string> args;  // "{s}" stands for s.db's path, "{k}" for k.db's
    rlim_t fileSize;
    int status;
    const char* says;
};

// The first cell pointer of page 2, the keywords table's only page in a small store, now
// 4 bytes off: SQLite's quick_check sees it, plain reads misread the keyword.
void damaged(StoreExitTest& t, const std::string& name) {
    t.makeStore(name);
    const std::string bytes = readBytes(t.dir / name);
    t.changeByte(name, 4096 + 9, static_cast<char>(bytes.at(4096 + 9) ^ 0x04));
}

TEST_F(StoreExitTest, EveryStoreFailureExitsWithTheStatusTheManualGives) {
    const rlim_t none = RLIM_INFINITY;
    const Case cases[] = {
        {"status of a damaged store",
         [](StoreExitTest& t) { damaged(t, "s.db"); },
         {"status", "--store", "{s}"},
         none,
         2,
         "is damaged: SQLite's quick_check finds: "},
        {"export of a damaged store",
         [](StoreExitTest& t) { damaged(t, "s.db"); },
         {"export", "--store", "{s}"},
         none,
         2,
         "is damaged: SQLite's quick_check finds: "},
        {"search into a damaged store",
         [](StoreExitTest& t) { damaged(t, "s.db"); },
         {"search", "-p", "4", "--store", "{s}", "x"},
         none,
         2,
         "is damaged"},
        {"search skipping the sites of a damaged store",
         [](StoreExitTest& t) { damaged(t, "k.db"); },
         {"search", "-p", "1", "--skip-known", "{k}", "x"},
         none,
         2,
         "is damaged"},
        {"export skipping the sites of a damaged store",
         [](StoreExitTest& t) {
             t.makeStore("s.db");
             damaged(t, "k.db");
         },
         {"export", "--store", "{s}", "--skip-known", "{k}"},
         none,
         2,
         "is damaged"},
        {"search into a store whose header's writing version was changed",
         [](StoreExitTest& t) {
             t.makeStore("s.db");
             t.changeByte("s.db", 18, '\x03');
         },
         {"search", "-p", "4", "--store", "{s}", "x"},
         none,
         2,
         "is damaged: its header gives file format 3 for writing"},
        {"status of a store cut short",
         [](StoreExitTest& t) {
             t.makeStore("s.db");
             fs::resize_file(t.path("s.db"), 8192);
         },
         {"status", "--store", "{s}"},
         none,
         2,
         "is damaged: it holds 8192 of its "},
        {"status of a store of a newer layout",
         [](StoreExitTest& t) {
             t.makeStore("s.db");
             t.changeByte("s.db", 63, '\x07');
         },
         {"status", "--store", "{s}"},
         none,
         2,
         "written by a newer siteharvest"},
        {"export of a file that is no store",
         [](StoreExitTest& t) { writeBytes(t.path("s.db"), "notes\n"); },
         {"export", "--store", "{s}"},
         none,
         2,
         "is not a siteharvest store"},
        {"export of a missing store",
         [](StoreExitTest&) {},
         {"export", "--store", "{s}"},
         none,
         2,
         "does not exist"},
        {"search into a store with a second name",
         [](StoreExitTest& t) {
             t.makeStore("s.db");
             fs::create_hard_link(t.path("s.db"), t.path("k.db"));
         },
         {"search", "-p", "4", "--store", "{k}", "x"},
         none,
         2,
         "has 2 hard links"},
        {"search creating a store on a full disk",
         [](StoreExitTest&) {},
         {"search", "-p", "1", "--store", "{s}", "x"},
         1024,
         1,
         "cannot create"},
        {"search into a store that cannot grow",
         [](StoreExitTest& t) { t.makeStore("s.db"); },
         {"search", "-p", "100", "--store", "{s}", "x"},
         200 * 1024,
         1,
         "the store keeps every page recorded before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"s.db", "k.db"})
            for (const char* suffix : {"", "-wal", "-shm"})
                fs::remove(dir / (std::string(name) + suffix));
        c.make(*this);
        if (HasFatalFailure())
            return;
        std::vector<std::string> args;
        for (const std::string& arg : c.args)
            args.push_back(arg == "{s}" ? path("s.db") : arg == "{k}" ? path("k.db") : arg);
        const Ran ran = program(args, {c.fileSize, false});
        EXPECT_EQ(ran.status, c.status) << ran.err;
        EXPECT_NE(ran.err.find(c.says), std::string::npos) << ran.err;
        EXPECT_EQ(ran.err.find("readonly"), std::string::npos) << ran.err;
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
    }
}

// A folder where nothing new can be made, as on a read-only mount (root writes anywhere,
// so as root the program runs as the user nobody in a folder only root may write): the
// store is read without its journals, and nothing is said.
TEST_F(StoreExitTest, AStoreInAFolderThatTakesNoNewFileIsReadSilently) {
    makeStore("s.db");
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"status", "--store", path("s.db")},
             {"export", "--store", path("s.db")},
             {"search", "-p", "1", "--skip-known", path("s.db"), "y"}}) {
        SCOPED_TRACE(args.front());
        const Ran ran = program(args, {RLIM_INFINITY, true});
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.err, "");
    }
    fs::permissions(dir, fs::perms::owner_all);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"err", "s.db"}));
}

// The store's file renamed or replaced while the run writes it: the run stops at its next
// page with one line and status 1, and the pages it committed are in the file it held.
TEST_F(StoreExitTest, AStoreMovedOrReplacedDuringTheRunStopsItAndKeepsItsPages) {
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "renamed");
        for (const char* name : {"s.db", "s.db-wal", "s.db-shm", "moved.db"})
            fs::remove(dir / name);
        server.setDelay(100ms);
        server.clearRequests();
        const pid_t pid = start({"search", "-p", "40", "--store", path("s.db"), "x"});
        ASSERT_TRUE(server.waitForRequests(3, 20s));
        if (replace) {
            fs::create_hard_link(dir / "s.db", dir / "moved.db");  // to look at it afterwards
            writeBytes(dir / "new.db", "another file");
            fs::rename(dir / "new.db", dir / "s.db");
        } else {
            fs::rename(dir / "s.db", dir / "moved.db");
        }
        const Ran ran = finish(pid);
        server.setDelay(0ms);
        EXPECT_EQ(ran.status, 1) << ran.err;
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
        EXPECT_NE(ran.err.find("(it was moved, replaced or removed)"), std::string::npos)
            << ran.err;
        if (replace) {
            EXPECT_EQ(readBytes(dir / "s.db"), "another file");
        }
        EXPECT_LT(server.requestCount(), 10u);

        // Every page reported before is in the file the run held, without a journal.
        EXPECT_FALSE(fs::exists(dir / "moved.db-wal"));
        if (replace)
            fs::remove(dir / "s.db");  // moved.db has one name again
        const auto status = run({"status", "--store", path("moved.db")});
        EXPECT_EQ(status.status, 0) << status.err;
        const int done = std::atoi(status.out.c_str() + status.out.find(": ") + 2);
        EXPECT_GE(done, 2) << status.out;
    }
}

// A run killed, then the store reached through a second name: refused, so that the
// journal the killed run left beside the first name is neither missed nor applied later
// over newer pages.
TEST_F(StoreExitTest, AStoreReachedThroughAHardLinkAfterACrashIsRefused) {
    server.setDelay(100ms);
    const pid_t pid = start({"search", "-p", "40", "--store", path("s.db"), "x"});
    ASSERT_TRUE(server.waitForRequests(3, 20s));
    ::kill(pid, SIGKILL);
    EXPECT_EQ(finish(pid).status, 128 + SIGKILL);
    server.setDelay(0ms);
    ASSERT_TRUE(fs::exists(dir / "s.db-wal"));
    fs::create_hard_link(dir / "s.db", dir / "link.db");

    const Ran ran = program({"search", "-p", "40", "--store", path("link.db"), "x"});
    EXPECT_EQ(ran.status, 2) << ran.err;
    EXPECT_NE(ran.err.find("'" + path("link.db") + "' has 2 hard links"), std::string::npos)
        << ran.err;
    fs::remove(dir / "link.db");
    EXPECT_EQ(run({"status", "--store", path("s.db")}).status, 0);
}

}  // namespace
