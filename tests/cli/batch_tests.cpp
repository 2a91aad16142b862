// Batches kept in a store: the output is a replay of the stored pages, the same command
// goes on where a run stopped (a block, Ctrl-C, a kill), nothing is fetched twice, and a
// store that cannot be used is refused before anything happens.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "command_fixture.h"
#include "store/harvest_store.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using sh::clitest::CommandTest;
using sh::clitest::Result;
using sh::clitest::readBytes;
using sh::clitest::urlsOf;
using sh::clitest::writeBytes;
using sh::testing::expectedListing;

class BatchTest : public CommandTest {};

TEST_F(BatchTest, AStoredBatchWritesWhatAPlainSearchWritesAndExportWritesItAgain) {
    const std::vector<std::string> search = {"search", "-p", "3", "-f", "tsv", "北京公司", "seo"};
    const std::string plain = run(search).out;
    ASSERT_FALSE(plain.empty());
    auto stored = search;
    stored.insert(stored.end(), {"--store", path("batch.db")});

    server.clearRequests();
    Result r = run(stored);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain);
    EXPECT_EQ(searchCount(), 6u);

    // Written again from the store, and by the same command: nothing is fetched.
    server.clearRequests();
    EXPECT_EQ(run({"export", "--store", path("batch.db"), "-f", "tsv"}).out, plain);
    r = run(stored);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain);
    EXPECT_EQ(server.requestCount(), 0u);

    // More pages, a new keyword: only what the store lacks goes out.
    r = run({"search", "-p", "4", "--store", path("batch.db"), "北京公司", "seo", "上海"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(searchedWords(), (std::vector<std::string>{"北京公司@40", "seo@40", "上海@10",
                                                         "上海@20", "上海@30", "上海@40"}));
    EXPECT_EQ(r.out, urlsOf(expectedListing("北京公司", 4)) + urlsOf(expectedListing("seo", 4)) +
                         urlsOf(expectedListing("上海", 4)));

    // Export: the keywords named, the pages asked; a changed exclusion file applies.
    EXPECT_EQ(run({"export", "--store", path("batch.db"), "-p", "2", "seo"}).out,
              urlsOf(expectedListing("seo", 2)));
    writeBytes(dir / "排除网址.txt", "shop1\r\n");
    EXPECT_EQ(run({"export", "--store", path("batch.db"), "上海"}).out,
              urlsOf(expectedListing("上海", 4, {"shop1"})));
    const Result missing = run({"export", "--store", path("batch.db"), "广州"});
    EXPECT_EQ(missing.status, 0);
    EXPECT_NE(missing.err.find("keyword '广州' is not in"), std::string::npos) << missing.err;
}

TEST_F(BatchTest, StatusSaysWhatEachKeywordHolds) {
    server.setPageFailure(20, sh::standin::Failure::Status503);
    server.setBlockAfter(5);
    const Result r =
        run({"search", "-p", "3", "--store", path("s.db"), "-o", path("out.txt"), "a", "b", "c"});
    EXPECT_EQ(r.status, 3) << r.err;
    const Result status = run({"status", "--store", path("s.db")});
    EXPECT_EQ(status.status, 0) << status.err;
    const auto rows = [](int count) { return std::to_string(count) + " rows stored"; };
    const std::string expected =
        "a: 2 of 3 pages done, 1 failed, 0 blocked, 0 not fetched; " + rows(20) + "\n" +
        "b: 1 of 3 pages done, 1 failed, 1 blocked, 0 not fetched; " + rows(10) + "\n" +
        "c: 0 of 3 pages done, 0 failed, 0 blocked, 3 not fetched; 0 rows stored\n" +
        "total: 3 keywords; 3 of 9 pages done, 2 failed, 1 blocked; 30 rows stored\n";
    EXPECT_EQ(status.out.substr(0, expected.size()), expected) << status.out;
    // The direct connection rests after the block.
    EXPECT_NE(status.out.find("route direct rests until "), std::string::npos) << status.out;
}

// A block ends a run; the same command, once the route has rested, fetches only what is
// missing, and writes what an unblocked run would have written.
TEST_F(BatchTest, TheSameCommandGoesOnAfterABlock) {
    const std::vector<std::string> batch = {"search", "-p", "3", "x", "y", "z"};
    const std::string whole = run(batch).out;
    auto stored = batch;
    stored.insert(stored.end(), {"--store", path("s.db"), "-o", path("out.txt")});

    server.setBlockAfter(4);
    server.clearRequests();
    Result r = run(stored);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("page 2 of 'y' with its verification page"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("The same command goes on where the run stopped."), std::string::npos)
        << r.err;
    EXPECT_EQ(readBytes(dir / "out.txt"),
              urlsOf(expectedListing("x", 3)) + urlsOf(expectedListing("y", 1)));

    // Still resting: nothing goes out, and the message says when it may.
    server.setBlockAfter(std::nullopt);
    server.clearRequests();
    r = run(stored);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("still rests after a block of an earlier run, until "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(server.requestCount(), 0u);

    // A short rest, waited for: the rest of the batch, and nothing twice.
    auto resumed = stored;
    resumed.insert(resumed.end(), {"--cooldown", "1s", "--wait"});
    r = run(resumed);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(searchedWords(), (std::vector<std::string>{"y@20", "y@30", "z@10", "z@20", "z@30"}));
    EXPECT_EQ(readBytes(dir / "out.txt"), whole);
}

// Ctrl-C abandons the request in flight and writes what was harvested, with a store or
// without; with one, the same command finishes the batch.
TEST_F(BatchTest, AnInterruptWritesWhatWasHarvested) {
    server.setDelay(300ms);
    for (const bool withStore : {false, true}) {
        SCOPED_TRACE(withStore ? "with a store" : "without a store");
        sh::cli::Interrupt::instance().reset();
        server.clearRequests();
        std::vector<std::string> args = {"search", "-p", "4", "-o", path("out.txt"), "x", "y"};
        if (withStore)
            args.insert(args.end(), {"--store", path("s.db")});
        std::thread interrupter([&] {
            // The third request is in flight when the interrupt comes.
            server.waitForRequests(3, 10s);
            sh::cli::Interrupt::instance().raise(SIGINT);
        });
        const Result r = run(args);
        interrupter.join();
        EXPECT_EQ(r.status, 130);
        EXPECT_EQ(readBytes(dir / "out.txt"), urlsOf(expectedListing("x", 2)));
        EXPECT_NE(r.err.find(withStore ? "The same command goes on" : "With --store FILE"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(server.requestCount(), 3u);
    }

    sh::cli::Interrupt::instance().reset();
    server.setDelay(0ms);
    server.clearRequests();
    const Result r = run({"search", "-p", "4", "-o", path("out.txt"), "x", "y", "--store",
                          path("s.db")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(searchedWords(),
              (std::vector<std::string>{"x@30", "x@40", "y@10", "y@20", "y@30", "y@40"}));
    EXPECT_EQ(readBytes(dir / "out.txt"),
              urlsOf(expectedListing("x", 4)) + urlsOf(expectedListing("y", 4)));
}

TEST_F(BatchTest, SkipKnownDropsTheSitesAnotherStoreHolds) {
    ASSERT_EQ(run({"search", "-p", "2", "--store", path("yesterday.db"), "x"}).status, 0);
    const Result r = run({"search", "-p", "3", "--store", path("today.db"), "--skip-known",
                          path("yesterday.db"), "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> known;
    for (const auto& row : expectedListing("x", 2)) known.push_back(row.site);
    std::string expected;
    for (const auto& row : expectedListing("x", 3)) {
        if (std::find(known.begin(), known.end(), row.site) == known.end())
            expected += row.site + "\r\n";
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(run({"export", "--store", path("today.db"), "--skip-known", path("yesterday.db")}).out,
              expected);
    // Its own store would skip everything.
    EXPECT_EQ(run({"search", "-p", "1", "--store", path("today.db"), "--skip-known",
                   path("today.db"), "x"})
                  .status,
              2);
}

// A store named a second time, as the output or as a store of known sites, by any path
// to the same file: refused before anything is fetched, created or written.
TEST_F(BatchTest, AStoreNamedAgainAsOutputOrKnownSitesIsRefusedBeforeAnything) {
    ASSERT_EQ(run({"search", "-p", "1", "--store", path("s.db"), "x"}).status, 0);
    ASSERT_EQ(run({"search", "-p", "1", "--store", path("k.db"), "y"}).status, 0);
    std::filesystem::create_symlink("s.db", dir / "link.db");
    std::filesystem::create_hard_link(dir / "s.db", dir / "hard.db");
    std::filesystem::create_symlink("new.db", dir / "dangling.db");
    std::filesystem::create_directory(dir / "sub");
    const std::string storeBefore = readBytes(dir / "s.db"), knownBefore = readBytes(dir / "k.db");

    const std::string destroys = "writing the list there would destroy the store";
    const std::string ownStore = "names the batch's own store";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"search", "--store", path("s.db"), "-o", path("s.db"), "x"}, destroys},
        {{"search", "--store", path("s.db"), "-o", path("sub/../s.db"), "x"}, destroys},
        {{"export", "--store", path("s.db"), "-o", path("s.db")}, destroys},
        {{"export", "--store", path("s.db"), "-o", path("link.db")}, destroys},
        {{"export", "--store", path("link.db"), "--output", path("hard.db")}, destroys},
        {{"search", "--store", path("s.db"), "-o", path("s.db-wal"), "x"}, "SQLite keeps beside"},
        {{"export", "--store", path("link.db"), "-o", path("s.db-shm")}, "SQLite keeps beside"},
        {{"search", "--skip-known", path("k.db"), "-o", path("k.db"), "x"}, "--skip-known store"},
        {{"export", "--store", path("s.db"), "--skip-known", path("k.db"), "-o",
          path("sub/../k.db")},
         "--skip-known store"},
        // A store the run would make: the file it would be.
        {{"search", "--store", path("new.db"), "-o", path("sub/../new.db"), "x"}, destroys},
        {{"search", "--store", path("new.db"), "-o", path("dangling.db"), "x"}, destroys},
        {{"search", "--store", path("s.db"), "--skip-known", path("./s.db"), "x"}, ownStore},
        {{"search", "--store", path("s.db"), "--skip-known", path("link.db"), "x"}, ownStore},
        {{"export", "--store", path("hard.db"), "--skip-known", path("s.db")}, ownStore},
        {{"search", "--store", path("new.db"), "--skip-known", path("sub/../new.db"), "x"},
         ownStore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " ... " + c.args[c.args.size() - 2] + " " + c.args.back());
        server.clearRequests();
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(server.requestCount(), 0u);
        EXPECT_TRUE(readBytes(dir / "s.db") == storeBefore) << "the store changed";
        EXPECT_TRUE(readBytes(dir / "k.db") == knownBefore) << "the known sites changed";
        EXPECT_FALSE(std::filesystem::exists(dir / "new.db"));
        EXPECT_FALSE(std::filesystem::exists(dir / "s.db-wal"));
    }
    // The store is whole: it still writes its batch, once it has one name again (a store
    // with a second hard link is refused: SQLite's journal follows the name).
    std::filesystem::remove(dir / "hard.db");
    EXPECT_EQ(run({"export", "--store", path("s.db")}).out, urlsOf(expectedListing("x", 1)));
}

// A batch keeps to one address of the search service: a run against another one is
// refused, naming both, and the same command against the first goes on.
TEST_F(BatchTest, AStoreSearchedAtAnotherAddressIsRefusedNamingBoth) {
    ASSERT_EQ(run({"search", "-p", "3", "--store", path("s.db"), "x"}).status, 0);
    const std::vector<std::string> batch = {"search", "-p", "6", "--store", path("s.db"), "x"};

    sh::standin::StandinServer other;
    ASSERT_TRUE(other.start());
    setenv("SITEHARVEST_SEARCH_HOST", other.hostPort().c_str(), 1);
    const std::string before = readBytes(dir / "s.db");
    Result r = run(batch);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("http://" + server.hostPort()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("http://" + other.hostPort()), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(other.requestCount(), 0u);
    EXPECT_TRUE(readBytes(dir / "s.db") == before) << "the store changed";
    // Another store is another batch.
    EXPECT_EQ(run({"search", "-p", "1", "--store", path("other.db"), "x"}).status, 0);
    EXPECT_EQ(other.requestCount(), 1u);

    setenv("SITEHARVEST_SEARCH_HOST", server.hostPort().c_str(), 1);
    server.clearRequests();
    r = run(batch);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(searchedWords(), (std::vector<std::string>{"x@40", "x@50", "x@60"}));
    EXPECT_EQ(r.out, urlsOf(expectedListing("x", 6)));
}

// Export writes what the store holds and says, per keyword, how many of the pages asked
// for it lacks; past the page the service said was its last, none is lacking unless every
// page is asked for. The pages of an --all-pages run past the last one count only then.
TEST_F(BatchTest, ExportSaysWhatEachKeywordLacksAndEndsAtTheLastPage) {
    server.setPageFailure(20, sh::standin::Failure::Status503);
    ASSERT_EQ(run({"search", "-p", "3", "--store", path("s.db"), "x", "y"}).status, 0);
    // A keyword whose service ended at page 2, fetched to page 4 all the same.
    {
        sh::store::StoreError error;
        auto store = sh::store::HarvestStore::open(path("s.db"),
                                                   sh::store::HarvestStore::Mode::Write, error);
        ASSERT_TRUE(store) << error.message;
        ASSERT_FALSE(store->addKeywords({sh::text::Text("z")}, 4, 0));
        for (int page = 1; page <= 4; ++page) {
            sh::store::PageRecord record;
            record.keyword = sh::text::Text("z");
            record.page = page;
            record.route = "direct";
            record.last = page == 2;
            for (const char* name : {"a", "b"})
                record.rows.push_back(
                    {sh::text::Text("http://p" + std::to_string(page) + name + ".test/"),
                     sh::text::Text("t")});
            ASSERT_FALSE(store->recordPage(record));
        }
    }
    const auto zPages = [](int pages) {
        std::string text;
        for (int page = 1; page <= pages; ++page)
            for (const char* name : {"a", "b"})
                text += "http://p" + std::to_string(page) + name + ".test/\r\n";
        return text;
    };
    const std::string x3 = urlsOf(expectedListing("x", 3, {}, {2}));
    const std::string y3 = urlsOf(expectedListing("y", 3, {}, {2}));
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {{"x", "y"},
         x3 + y3,
         {"keyword 'x' lacks 1 of its 3 pages (1 failed)",
          "keyword 'y' lacks 1 of its 3 pages (1 failed)"}},
        {{"-p", "20", "x"}, x3, {"keyword 'x' lacks 18 of its 20 pages (17 not fetched, 1 failed)"}},
        {{"-p", "1", "x", "y"}, urlsOf(expectedListing("x", 1)) + urlsOf(expectedListing("y", 1)), {}},
        {{"z"}, zPages(2), {}},
        {{"-p", "9", "z"}, zPages(2), {}},
        {{"--all-pages", "z"}, zPages(4), {}},
        {{"--all-pages", "-p", "6", "z"}, zPages(4), {"keyword 'z' lacks 2 of its 6 pages (2 not fetched)"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"export", "--store", path("s.db")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        std::string warnings;
        for (const std::string& warning : c.warnings)
            warnings += "siteharvest-cli: warning: " + warning + "; the list has no rows of them\n";
        EXPECT_EQ(r.err, warnings);
    }
}

TEST_F(BatchTest, AStoreThatCannotBeUsedIsRefusedAndLeftAlone) {
    struct Case {
        const char* name;
        std::string content;  // written to the file first, unless empty
        mode_t mode;
        const char* message;
    };
    const Case cases[] = {
        {"not a store", "these are my notes, not a database\n", 0644, "not"},
        {"a file that cannot be written", "", 0444, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / (std::string(c.name) + ".db");
        if (!c.content.empty()) {
            writeBytes(file, c.content);
        } else {
            ASSERT_EQ(run({"search", "-p", "1", "--store", file.string(), "x"}).status, 0);
        }
        ::chmod(file.c_str(), c.mode);
        const std::string before = readBytes(file);
        server.clearRequests();
        const Result r = run({"search", "-p", "1", "--store", file.string(), "x"});
        if (c.mode == 0444 && ::geteuid() == 0 && r.status == 0)
            continue;  // root may write where the mode says no; the store's tests cover it
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(file.string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(readBytes(file), before);
        EXPECT_EQ(server.requestCount(), 0u);
    }

    // Another process (here: another store object) writes it: refused at once.
    sh::store::StoreError error;
    auto holder =
        sh::store::HarvestStore::open(path("busy.db"), sh::store::HarvestStore::Mode::Write, error);
    ASSERT_TRUE(holder) << error.message;
    const auto started = std::chrono::steady_clock::now();
    const Result busy = run({"search", "-p", "1", "--store", path("busy.db"), "x"});
    EXPECT_EQ(busy.status, 2);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_NE(busy.err.find("busy.db"), std::string::npos) << busy.err;
    // Reading it meanwhile is fine.
    EXPECT_EQ(run({"status", "--store", path("busy.db")}).status, 0);
    holder.reset();

    // Arguments refused: no store is made.
    const Result refused =
        run({"search", "-p", "1", "--store", path("new.db"), "-x", path("missing.txt"), "x"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_FALSE(std::filesystem::exists(dir / "new.db"));
    EXPECT_EQ(run({"export", "--store", path("new.db")}).status, 2);
    EXPECT_FALSE(std::filesystem::exists(dir / "new.db"));
}

// The program itself, killed with SIGKILL at several moments and started again each
// time, ends with the output of an uninterrupted run, and fetches each page at most once
// more per kill.
class KilledBatchTest : public CommandTest {
protected:
    pid_t start(const std::vector<std::string>& args) {
        std::vector<std::string> all = {SH_CLI_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        posix_spawn(&pid, SH_CLI_PROGRAM, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    static int waitFor(pid_t pid) {
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
};

TEST_F(KilledBatchTest, KilledAtAnyMomentAndStartedAgainTheBatchEndsAsIfNothingHappened) {
    writeBytes(dir / "keywords.txt", "北京公司\nseo\n上海\n");
    const std::vector<std::string> reference = {"search", "-p", "4", "-k", path("keywords.txt"),
                                                "-f", "tsv", "-o", path("reference.tsv")};
    ASSERT_EQ(waitFor(start(reference)), 0);
    const std::string expected = readBytes(dir / "reference.tsv");
    ASSERT_FALSE(expected.empty());

    server.setDelay(40ms);
    server.clearRequests();
    const std::vector<std::string> batch = {"search", "-p", "4", "-k", path("keywords.txt"),
                                            "-f", "tsv", "-o", path("out.tsv"), "--store",
                                            path("batch.db")};
    int kills = 0;
    for (const std::size_t moment : {2u, 5u, 9u}) {
        const pid_t pid = start(batch);
        ASSERT_TRUE(server.waitForRequests(moment, 20s));
        ::kill(pid, SIGKILL);
        EXPECT_EQ(waitFor(pid), 128 + SIGKILL);
        ++kills;
    }
    EXPECT_EQ(waitFor(start(batch)), 0);
    EXPECT_EQ(readBytes(dir / "out.tsv"), expected);
    // 12 pages; a kill costs at most the page that was in flight.
    EXPECT_LE(searchCount(), 12u + kills);
    std::vector<std::string> pages = searchedWords();
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    EXPECT_EQ(pages.size(), 12u);
}

// A store that cannot grow (a file-size limit, as a full disk): one clear line, status 1,
// and every page committed before is still there for the next run.
TEST_F(KilledBatchTest, AStoreThatCannotGrowStopsTheRunAndKeepsWhatItHolds) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of killing
        const rlimit limit{256 * 1024, 256 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const int err = ::open(path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, STDERR_FILENO);
        const int out = ::open("/dev/null", O_WRONLY);
        ::dup2(out, STDOUT_FILENO);
        std::string program = SH_CLI_PROGRAM;
        std::vector<std::string> args = {program, "search", "-p", "100", "--store", path("s.db"),
                                         "x", "y"};
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execve(program.c_str(), argv.data(), environ);
        ::_exit(127);
    }
    EXPECT_EQ(waitFor(pid), 1);
    const std::string err = readBytes(dir / "stderr");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("s.db"), std::string::npos) << err;
    EXPECT_NE(err.find("the store keeps every page recorded before"), std::string::npos) << err;

    const Result status = run({"status", "--store", path("s.db")});
    EXPECT_EQ(status.status, 0) << status.err;
    const std::size_t done = status.out.find(" of 100 pages done");
    ASSERT_NE(done, std::string::npos) << status.out;
    const int pagesDone = std::stoi(status.out.substr(status.out.find(": ") + 2));
    EXPECT_GT(pagesDone, 0) << status.out;
    EXPECT_LT(pagesDone, 100) << status.out;
    // The pages it holds are written out whole.
    EXPECT_EQ(run({"export", "--store", path("s.db"), "-p", std::to_string(pagesDone), "x"}).out,
              urlsOf(expectedListing("x", pagesDone)));
}

// The real signals: SIGINT and SIGTERM exit with 130 and 143 after writing the rows; a
// second signal while the output waits for a FIFO's reader ends the program at once.
TEST_F(KilledBatchTest, SignalsEndTheRunWithTheirStatusAndTheRowsWritten) {
    server.setDelay(300ms);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        server.clearRequests();
        std::filesystem::remove(dir / "out.txt");
        const pid_t pid = start({"search", "-p", "5", "-o", path("out.txt"), "x"});
        ASSERT_TRUE(server.waitForRequests(3, 20s));
        ::kill(pid, signal);
        EXPECT_EQ(waitFor(pid), 128 + signal);
        EXPECT_EQ(readBytes(dir / "out.txt"), urlsOf(expectedListing("x", 2)));
    }

    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    server.clearRequests();
    const pid_t pid = start({"search", "-p", "5", "-o", path("fifo"), "x"});
    ASSERT_TRUE(server.waitForRequests(2, 20s));
    ::kill(pid, SIGINT);
    std::this_thread::sleep_for(300ms);  // now it waits for a reader of the FIFO
    ::kill(pid, SIGINT);
    EXPECT_EQ(waitFor(pid), 130);
}

}  // namespace
