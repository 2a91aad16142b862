// Which file a store is: the name given, as a plain file name; links resolved once at
// opening; a single hard link; and a writer that stops once its name no longer leads to the
// file it holds, since SQLite's journal goes by the name.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "store/harvest_store.h"
#include "store_test_support.h"

namespace sh::store {

namespace {

using namespace sh::store::testing;
using Kind = StoreError::Kind;
using Mode = HarvestStore::Mode;

// The working folder changed for the life of the object.
class InFolder {
public:
    explicit InFolder(const fs::path& dir) : m_before(fs::current_path()) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(m_before); }

private:
    fs::path m_before;
};

void makeStore(const fs::path& file, int pages = 3) {
    auto store = openStore(file);
    ASSERT_TRUE(store);
    ASSERT_FALSE(store->addKeywords({"k"}, 50, 0));
    for (int page = 1; page <= pages; ++page)
        ASSERT_FALSE(store->recordPage(donePage("k", page, rowsFor(page))));
}

std::vector<int> storedPages(const fs::path& file) {
    std::vector<int> pages;
    auto store = openStore(file, Mode::Read);
    if (store)
        for (const PageRecord& page : replay(*store, "k")) pages.push_back(page.page);
    return pages;
}

TEST(StoreNames, ANameIsAPlainFileNameNeverAnSqliteUriOrSpecialName) {
    for (const char* name :
         {"file:x.db", ":memory:", "file:y.db?mode=memory", "x.db?mode=ro", "a#b%41.db", "file"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        {
            const InFolder in(dir.path());
            makeStore(name);
            EXPECT_EQ(storedPages(name), (std::vector<int>{1, 2, 3}));
            StoreError error;
            auto known = KnownSites::open(name, error);
            ASSERT_TRUE(known) << error.message;
            EXPECT_TRUE(known->contains("http://p2-1.example/"));
        }
        // That very file and nothing else.
        EXPECT_EQ(names(dir.path()), std::vector<std::string>{name});
        RawDb raw(dir.path() / name, SQLITE_OPEN_READONLY);
        EXPECT_EQ(raw.scalar("SELECT count(*) FROM pages"), "3");
    }
}

// After a crash the journal that a run left sits beside the name it used; through another
// name a run would not see it, and would later be undone by it.
TEST(StoreNames, AStoreWithMoreThanOneHardLinkIsRefusedSayingWhy) {
    TempDir dir;
    const fs::path file = dir / "batch.db", other = dir / "link.db";
    makeStore(file);
    {
        Child writer(writerHoldingOnePage(file));
        ASSERT_EQ(writer.read(5), "ready");
    }  // killed: its WAL stays beside batch.db
    fs::create_hard_link(file, other);
    const auto before = snapshot(dir.path());
    for (const Mode mode : {Mode::Write, Mode::Read})
        for (const fs::path& name : {file, other}) {
            SCOPED_TRACE(name.string() + (mode == Mode::Write ? " for writing" : " for reading"));
            StoreError error;
            EXPECT_FALSE(HarvestStore::open(name, mode, error));
            EXPECT_EQ(error.kind, Kind::HardLinked) << error.message;
            EXPECT_EQ(error.message.rfind("'" + name.string() + "' has 2 hard links: ", 0), 0u)
                << error.message;
            EXPECT_EQ(snapshot(dir.path()), before);
        }
    StoreError error;
    EXPECT_FALSE(KnownSites::open(other, error));
    EXPECT_EQ(error.kind, Kind::HardLinked) << error.message;

    fs::remove(other);
    EXPECT_EQ(storedPages(file), (std::vector<int>{1, 2, 3}));
}

TEST(StoreNames, ASymbolicLinkIsFollowedOnceWhenTheStoreIsOpened) {
    TempDir dir;
    const fs::path link = dir / "batch.db", first = dir / "first.db", second = dir / "second.db";
    makeStore(first, 1);
    makeStore(second, 1);
    const std::string secondBefore = readFile(second);
    fs::create_symlink(first, link);
    auto store = openStore(link);
    ASSERT_TRUE(store);
    // The link now names another store: the run goes on with the file it opened.
    fs::remove(link);
    fs::create_symlink(second, link);
    EXPECT_FALSE(store->recordPage(donePage("k", 2, rowsFor(2))));
    store.reset();
    EXPECT_EQ(storedPages(first), (std::vector<int>{1, 2}));
    EXPECT_EQ(readFile(second), secondBefore);
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"batch.db", "first.db", "second.db"}));
}

struct NameCase {
    const char* name;
    std::function<void(const fs::path& folder)> change;  // done to folder/batch.db
    const char* now;                                     // what the message says of the name
    const char* heldAt;  // where the file the run held can be found afterwards, or nullptr
};

const NameCase kNameCases[] = {
    {"renamed", [](const fs::path& d) { fs::rename(d / "batch.db", d / "moved.db"); },
     "leads to no file any more", "moved.db"},
    {"replaced by another file",
     [](const fs::path& d) {
         writeFile(d / "new.db", "another file");
         fs::rename(d / "new.db", d / "batch.db");
     },
     "leads to another file", nullptr},
    {"removed", [](const fs::path& d) { fs::remove(d / "batch.db"); }, "leads to no file any more",
     nullptr},
    {"removed with its folder", [](const fs::path& d) { fs::remove_all(d); },
     "leads to no file any more", nullptr},
};

class NameGoneTest : public ::testing::TestWithParam<NameCase> {};

// Committing then would put pages into a file nobody can reach by that name, or, through
// the journal that goes by the name, mix them into another file.
TEST_P(NameGoneTest, StopsTheWriterAndKeepsTheCommittedPagesInTheFileItHeld) {
    const NameCase& c = GetParam();
    TempDir dir;
    const fs::path folder = dir / "batch";
    fs::create_directory(folder);
    const fs::path file = folder / "batch.db";
    auto store = openStore(file);
    ASSERT_TRUE(store);
    ASSERT_FALSE(store->addKeywords({"k"}, 50, 0));
    for (int page = 1; page <= 3; ++page)
        ASSERT_FALSE(store->recordPage(donePage("k", page, rowsFor(page))));

    c.change(folder);
    const StoreError error = store->recordPage(donePage("k", 4, rowsFor(4)));
    EXPECT_EQ(error.kind, Kind::Moved) << error.message;
    EXPECT_EQ(error.message, "cannot write '" + file.string() + "': the name " + c.now +
                                 ", not to the one this run opened (it was moved, replaced "
                                 "or removed)");
    // Nothing more goes in, whatever the name leads to now.
    EXPECT_EQ(store->recordPage(donePage("k", 5, rowsFor(5))).kind, Kind::Moved);
    EXPECT_EQ(store->addKeywords({"j"}, 1, 0).kind, Kind::Moved);
    EXPECT_EQ(store->benchRoute("direct", 1, "x").kind, Kind::Moved);
    store.reset();

    if (c.heldAt) {
        // Whole without its journal, which stayed under the old name.
        const fs::path held = folder / c.heldAt;
        EXPECT_FALSE(fs::exists(held.string() + "-wal"));
        RawDb raw(held, SQLITE_OPEN_READONLY);
        EXPECT_EQ(raw.scalar("SELECT group_concat(page) FROM pages"), "1,2,3");
    }
    if (std::string(c.name) == "replaced by another file") {
        EXPECT_EQ(readFile(file), "another file");
    }
    // A journal left under the name holds nothing that could be applied to a file there.
    if (fs::exists(file.string() + "-wal")) {
        EXPECT_EQ(fs::file_size(file.string() + "-wal"), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, NameGoneTest, ::testing::ValuesIn(kNameCases),
                         [](const ::testing::TestParamInfo<NameCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

}  // namespace

}  // namespace sh::store
