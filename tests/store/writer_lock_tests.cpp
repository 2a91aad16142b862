// One writer at a time: a second one is refused at once, readers go on, and a writer's
// lock goes with its process, however it ends.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <set>

#include "store/harvest_store.h"
#include "store_test_support.h"

namespace sh::store {

namespace {

using namespace sh::store::testing;
using Kind = StoreError::Kind;
using Mode = HarvestStore::Mode;

bool sqlite3Installed() {
    return std::system("command -v sqlite3 > /dev/null") == 0;
}

TEST(WriterLock, AWriterInAnotherProcessKeepsOutWritersButNotReadersUntilItIsKilled) {
    TempDir dir;
    const fs::path file = dir / "batch.db";
    Child writer(writerHoldingOnePage(file));
    ASSERT_EQ(writer.read(5), "ready");

    StoreError error;
    EXPECT_FALSE(HarvestStore::open(file, Mode::Write, error));
    EXPECT_EQ(error.kind, Kind::Busy);
    EXPECT_EQ(error.message, "'" + file.string() + "' is in use by another siteharvest-cli (pid " +
                                 std::to_string(writer.pid()) + ")");
    {
        auto reader = openStore(file, Mode::Read);
        ASSERT_TRUE(reader);
        EXPECT_EQ(replay(*reader, "k").size(), 1u);
        auto known = KnownSites::open(file, error);
        ASSERT_TRUE(known) << error.message;
        EXPECT_TRUE(known->contains("http://p1-1.example/"));
    }

    ::kill(writer.pid(), SIGKILL);
    writer.wait();
    auto store = openStore(file);
    ASSERT_TRUE(store);
    EXPECT_EQ(replay(*store, "k").at(0).rows, rowsFor(1));
}

// What a user's sqlite3 counts in a table of the store.
std::string countWithSqlite3(const fs::path& file, const char* table) {
    const std::string command =
        "sqlite3 '" + file.string() + "' 'SELECT count(*) FROM " + table + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return "popen failed";
    char line[256] = {};
    if (!std::fgets(line, sizeof line, pipe))
        line[0] = '\0';
    ::pclose(pipe);
    return line;
}

// The refused writer's descriptor must not be closed while the first writer's connection
// is open: closing it would drop that connection's SQLite locks, the next process to close
// the store would then delete the WAL the first writer still writes to, and the pages it
// commits afterwards would go into a file no one else can see and a crash would lose.
TEST(WriterLock, ASecondWriterInTheSameProcessIsRefusedWithoutHarmToTheFirst) {
    if (!sqlite3Installed())
        GTEST_SKIP() << "the sqlite3 program is not installed";
    TempDir dir;
    const fs::path file = dir / "batch.db";
    auto first = openStore(file);
    ASSERT_TRUE(first);
    ASSERT_FALSE(first->addKeywords({"k"}, 5, 0));
    ASSERT_FALSE(first->recordPage(donePage("k", 1, rowsFor(1))));

    for (int i = 0; i < 2; ++i) {
        StoreError error;
        EXPECT_FALSE(HarvestStore::open(file, Mode::Write, error));
        EXPECT_EQ(error.kind, Kind::Busy);
        EXPECT_EQ(error.message,
                  "'" + file.string() + "' is already open for writing in this program");
    }
    // A user looks at the store meanwhile, and closes it again.
    EXPECT_EQ(countWithSqlite3(file, "pages"), "1\n");
    ASSERT_FALSE(first->recordPage(donePage("k", 2, rowsFor(2))));
    EXPECT_EQ(countWithSqlite3(file, "pages"), "2\n");
}

// Processes that start on the same new file at the same moment: one creates the store, the
// others are refused or come after it; none fails otherwise or finds a half-made store.
TEST(WriterLock, WritersRacingToCreateOneStoreEachGetItWholeOrAreRefused) {
    constexpr int kRounds = 5, kWriters = 6;
    for (int round = 0; round < kRounds; ++round) {
        TempDir dir;
        const fs::path file = dir / "batch.db";
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<std::unique_ptr<Child>> writers;
        for (int i = 0; i < kWriters; ++i) {
            writers.push_back(std::make_unique<Child>([&, i](int fd) {
                ::close(go[1]);
                char byte;
                (void)!::read(go[0], &byte, 1);  // returns when the parent closes its end
                StoreError error;
                auto store = HarvestStore::open(file, Mode::Write, error);
                if (!store) {
                    sendAll(fd, error.message);
                    return error.kind == Kind::Busy ? 1 : 2;
                }
                const Text keyword("k" + std::to_string(i));
                if (store->addKeywords({keyword}, 1, 0) ||
                    store->recordPage(donePage(keyword, 1, rowsFor(i))))
                    return 3;
                return 0;
            }));
        }
        ::close(go[0]);
        ::close(go[1]);

        std::set<std::string> wrote;
        for (int i = 0; i < kWriters; ++i) {
            const std::string message = writers[i]->readAll();
            const int status = writers[i]->wait();
            ASSERT_TRUE(WIFEXITED(status));
            const int code = WEXITSTATUS(status);
            EXPECT_TRUE(code == 0 || code == 1) << "writer " << i << ": " << code << " " << message;
            if (code == 0)
                wrote.insert("k" + std::to_string(i));
        }
        EXPECT_FALSE(wrote.empty());
        auto store = openStore(file);
        ASSERT_TRUE(store);
        std::set<std::string> stored;
        for (const KeywordInfo& info : store->keywords()) {
            stored.insert(info.keyword.bytes());
            EXPECT_EQ(replay(*store, info.keyword).size(), 1u);
        }
        EXPECT_EQ(stored, wrote);
    }
}

}  // namespace

}  // namespace sh::store
