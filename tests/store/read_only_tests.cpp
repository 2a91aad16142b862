// Reading a store where nothing can be written beside it (a read-only mount, a folder of
// another user): SQLite cannot make its -wal and -shm files there, so the store is read
// without them, and only a journal that a run left unfinished is told.
//
// Root writes into any folder, so as root the reader runs as the user nobody in a folder
// that only root may write; otherwise the folder is made read-only. Either way SQLite
// meets the refusal a read-only mount gives (making a file beside the store fails).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "store/harvest_store.h"
#include "store_test_support.h"

namespace sh::store {

namespace {

using namespace sh::store::testing;
using Kind = StoreError::Kind;
using Mode = HarvestStore::Mode;

constexpr uid_t kNobody = 65534;

void makeStore(const fs::path& file) {
    auto store = openStore(file);
    ASSERT_TRUE(store);
    ASSERT_FALSE(store->addKeywords({"k"}, 50, 0));
    for (int page = 2; page <= 20; ++page)
        ASSERT_FALSE(store->recordPage(donePage("k", page, rowsFor(page))));
}

// What a reader that may not write the folder finds: "<pages> <known> <note>" or
// "error <kind> <message>".
std::string readAsOutsider(const fs::path& dir, const fs::path& file) {
    const bool root = ::geteuid() == 0;
    if (!root)
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    Child reader([&](int fd) {
        if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            return 1;
        StoreError error;
        auto store = HarvestStore::open(file, Mode::Read, error);
        if (!store) {
            sendAll(fd,
                    "error " + std::to_string(static_cast<int>(error.kind)) + " " + error.message);
            return 0;
        }
        std::size_t pages = 0;
        error = store->forEachPage("k", 100, [&](const PageRecord&) { ++pages; });
        auto known = KnownSites::open(file, error);
        sendAll(fd, std::to_string(pages) + " " +
                        (known && known->contains("http://p1-1.example/") ? "known" : "unknown") +
                        " " + store->note());
        return 0;
    });
    const std::string said = reader.readAll();
    const int status = reader.wait();
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    return said;
}

TEST(ReadOnlyPlace, AStoreWithoutJournalIsReadAndNothingIsMadeBesideIt) {
    TempDir dir;
    const fs::path file = dir / "batch.db";
    makeStore(file);
    {
        auto store = openStore(file);
        ASSERT_TRUE(store);
        ASSERT_FALSE(store->recordPage(donePage("k", 1, rowsFor(1))));
    }
    const auto before = snapshot(dir.path());
    EXPECT_EQ(readAsOutsider(dir.path(), file), "20 known ");
    EXPECT_EQ(snapshot(dir.path()), before);
}

// A run killed meanwhile left its last pages in the WAL, with the -shm beside it.
TEST(ReadOnlyPlace, AnUnfinishedJournalIsReadThroughAndTold) {
    TempDir dir;
    const fs::path file = dir / "batch.db";
    makeStore(file);
    {
        Child writer(writerHoldingOnePage(file));
        ASSERT_EQ(writer.read(5), "ready");
    }
    const auto before = snapshot(dir.path());
    EXPECT_EQ(readAsOutsider(dir.path(), file),
              "20 known '" + file.string() +
                  "' cannot be written here and holds a journal that a run left unfinished ('" +
                  file.string() + "-wal'): it is read as it stands, journal included");
    EXPECT_EQ(snapshot(dir.path()), before);
}

// Without its -shm file, SQLite cannot read the pages of a WAL read-only; reading the file
// alone would leave them out silently.
TEST(ReadOnlyPlace, AnUnfinishedJournalThatCannotBeReadIsRefused) {
    TempDir dir;
    const fs::path file = dir / "batch.db";
    makeStore(file);
    {
        Child writer(writerHoldingOnePage(file));
        ASSERT_EQ(writer.read(5), "ready");
    }
    fs::remove(file.string() + "-shm");
    const auto before = snapshot(dir.path());
    const std::string said = readAsOutsider(dir.path(), file);
    EXPECT_EQ(said.rfind("error " + std::to_string(static_cast<int>(Kind::CannotCreate)) +
                             " cannot read '" + file.string() + "': it cannot be written here",
                         0),
              0u)
        << said;
    EXPECT_NE(said.find("-wal'"), std::string::npos) << said;
    EXPECT_EQ(snapshot(dir.path()), before);
}

// A search writing the store meanwhile: its journal is not unfinished, nothing is told.
TEST(ReadOnlyPlace, AStoreBeingWrittenIsReadThroughItsJournalWithoutANote) {
    TempDir dir;
    const fs::path file = dir / "batch.db";
    makeStore(file);
    Child writer(writerHoldingOnePage(file));
    ASSERT_EQ(writer.read(5), "ready");
    EXPECT_EQ(readAsOutsider(dir.path(), file), "20 known ");
}

}  // namespace

}  // namespace sh::store
