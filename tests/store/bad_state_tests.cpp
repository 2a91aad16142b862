// Files that cannot serve as a store: each is refused with one line naming it, and the
// folder is left byte for byte as it was (no journal, no new file).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "store/harvest_store.h"
#include "store/schema.h"
#include "store_test_support.h"

namespace sh::store {

namespace {

using namespace sh::store::testing;
using Kind = StoreError::Kind;
using Mode = HarvestStore::Mode;

// A store with enough rows to span several database pages.
void makeStore(const fs::path& file) {
    auto store = openStore(file);
    ASSERT_TRUE(store);
    ASSERT_FALSE(store->addKeywords({"k"}, 50, 0));
    for (int page = 1; page <= 40; ++page)
        ASSERT_FALSE(store->recordPage(donePage("k", page, rowsFor(page))));
}

// Another program's SQLite file, optionally with an application id of its own.
void makeForeign(const fs::path& file, int applicationId) {
    RawDb raw(file);
    raw.exec("PRAGMA application_id = " + std::to_string(applicationId) +
             "; CREATE TABLE notes(text); INSERT INTO notes VALUES('mine')");
}

// Bytes replaced in place, the file's length kept.
void overwrite(const fs::path& file, std::size_t offset, std::string_view bytes) {
    std::string content = readFile(file);
    ASSERT_LE(offset + bytes.size(), content.size());
    content.replace(offset, bytes.size(), bytes);
    writeFile(file, content);
}

struct Case {
    const char* name;
    std::function<void(const fs::path& file)> make;  // prepares batch.db in its folder
    Mode mode;
    Kind kind;
    const char* says;  // part of the message
};

const Case kCases[] = {
    {"a missing file, for reading", [](const fs::path&) {}, Mode::Read, Kind::NotAStore,
     "does not exist"},
    {"an empty file, for reading", [](const fs::path& f) { writeFile(f, ""); }, Mode::Read,
     Kind::NotAStore, "is empty"},
    {"a text file", [](const fs::path& f) { writeFile(f, "http://a.example/\r\n"); }, Mode::Write,
     Kind::NotAStore, "not an SQLite database"},
    {"a text file, for reading", [](const fs::path& f) { writeFile(f, "x"); }, Mode::Read,
     Kind::NotAStore, "not an SQLite database"},
    {"a folder", [](const fs::path& f) { fs::create_directory(f); }, Mode::Write, Kind::NotAStore,
     "is a folder"},
    {"another program's SQLite file", [](const fs::path& f) { makeForeign(f, 0); }, Mode::Write,
     Kind::NotAStore, "another program"},
    {"another program's SQLite file, for reading", [](const fs::path& f) { makeForeign(f, 0); },
     Mode::Read, Kind::NotAStore, "another program"},
    {"an SQLite file with another application id",
     [](const fs::path& f) { makeForeign(f, 0x12345678); }, Mode::Write, Kind::NotAStore,
     "another program"},
    {"another program's SQLite file with a WAL it left",
     [](const fs::path& f) {
         RawDb raw(f);
         raw.exec("PRAGMA journal_mode = WAL; CREATE TABLE notes(text)");
         sqlite3_db_config(raw.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
         raw.exec("INSERT INTO notes VALUES('still in the WAL')");
     },
     Mode::Write, Kind::NotAStore, "another program"},
    {"our id without our tables",
     [](const fs::path& f) {
         RawDb raw(f);
         raw.exec("PRAGMA application_id = " + std::to_string(kApplicationId) +
                  "; PRAGMA user_version = 1; CREATE TABLE notes(text)");
     },
     Mode::Write, Kind::NotAStore, "no such table"},
    {"a store of a newer version",
     [](const fs::path& f) {
         makeStore(f);
         RawDb(f).exec("PRAGMA user_version = 2");
     },
     Mode::Write, Kind::NewerSchema, "newer"},
    {"a store of a newer version, for reading",
     [](const fs::path& f) {
         makeStore(f);
         RawDb(f).exec("PRAGMA user_version = 7");
     },
     Mode::Read, Kind::NewerSchema, "store version 7"},
    {"a store whose table of tables is garbled",
     [](const fs::path& f) {
         makeStore(f);
         overwrite(f, 100, std::string(8, '\xFF'));
     },
     Mode::Write, Kind::Damaged, "is damaged"},
    {"a store cut short",
     [](const fs::path& f) {
         makeStore(f);
         fs::resize_file(f, 2 * 4096);
     },
     Mode::Write, Kind::Damaged, "is damaged"},
    {"a store cut short, for reading",
     [](const fs::path& f) {
         makeStore(f);
         fs::resize_file(f, 3 * 4096);
     },
     Mode::Read, Kind::Damaged, "is damaged"},
    {"a read-only store",
     [](const fs::path& f) {
         makeStore(f);
         fs::permissions(f, fs::perms::owner_read | fs::perms::group_read);
     },
     Mode::Write, Kind::ReadOnly, "read-only"},
    {"a store whose -wal name is taken by a folder",
     [](const fs::path& f) {
         makeStore(f);
         fs::create_directory(f.string() + "-wal");
     },
     Mode::Write, Kind::CannotCreate, "-wal' beside it is a folder"},
    {"a store whose -shm name is taken by a folder, for reading",
     [](const fs::path& f) {
         makeStore(f);
         fs::create_directory(f.string() + "-shm");
     },
     Mode::Read, Kind::CannotCreate, "-shm' beside it is a folder"},
    {"a new store whose -wal name is taken by a folder",
     [](const fs::path& f) { fs::create_directory(f.string() + "-wal"); }, Mode::Write,
     Kind::CannotCreate, "-wal' beside it is a folder"},
    {"a new store whose -journal name is taken by a folder",
     [](const fs::path& f) { fs::create_directory(f.string() + "-journal"); }, Mode::Write,
     Kind::CannotCreate, "-journal' beside it is a folder"},
};

class BadStateTest : public ::testing::TestWithParam<Case> {};

TEST_P(BadStateTest, IsRefusedWithOneLineAndLeavesTheFolderAsItWas) {
    const Case& c = GetParam();
    TempDir dir;
    const fs::path file = dir / "batch.db";
    c.make(file);
    if (::testing::Test::HasFatalFailure())
        return;
    const auto before = snapshot(dir.path());

    StoreError error;
    auto store = HarvestStore::open(file, c.mode, error);
    EXPECT_FALSE(store);
    EXPECT_EQ(error.kind, c.kind) << error.message;
    EXPECT_NE(error.message.find("'" + file.string() + "'"), std::string::npos) << error.message;
    EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
    EXPECT_EQ(error.message.find('\n'), std::string::npos) << error.message;
    EXPECT_EQ(snapshot(dir.path()), before);

    if (c.mode == Mode::Read) {
        // Looking up known sites in such a file opens it the same way.
        StoreError knownError;
        EXPECT_FALSE(KnownSites::open(file, knownError));
        EXPECT_EQ(knownError.kind, c.kind) << knownError.message;
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BadStateTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

TEST(StorePlaces, AFolderThatCannotHoldTheFileIsRefusedAndNothingIsCreated) {
    TempDir dir;
    writeFile(dir / "a-file", "x");
    for (const fs::path& file : {dir / "missing" / "batch.db", dir / "a-file" / "batch.db"}) {
        SCOPED_TRACE(file);
        StoreError error;
        EXPECT_FALSE(HarvestStore::open(file, Mode::Write, error));
        EXPECT_EQ(error.kind, Kind::CannotCreate) << error.message;
        EXPECT_EQ(error.message.rfind("cannot create '" + file.string() + "': ", 0), 0u)
            << error.message;
    }
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"a-file"}));
}

TEST(StorePlaces, AFolderThatTakesNoNewFileIsRefusedForAnyMissingJournal) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into any folder";
    TempDir dir;
    makeStore(dir / "batch.db");
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    for (const Mode mode : {Mode::Write, Mode::Read}) {
        StoreError error;
        EXPECT_FALSE(HarvestStore::open(dir / "batch.db", mode, error));
        EXPECT_EQ(error.kind, Kind::CannotCreate) << error.message;
        EXPECT_NE(error.message.find("-wal'"), std::string::npos) << error.message;
    }
}

// A read-only store can still be exported from: only writing is refused. (Where the user
// may not write the file, SQLite reads it read-only and leaves its -wal and -shm behind.)
TEST(StorePlaces, AReadOnlyStoreIsReadAndLeftAsItWas) {
    TempDir dir;
    const fs::path file = dir / "batch.db";
    makeStore(file);
    fs::permissions(file, fs::perms::owner_read);
    const std::string before = readFile(file);
    {
        auto store = openStore(file, Mode::Read);
        ASSERT_TRUE(store);
        EXPECT_EQ(replay(*store, "k").size(), 40u);
    }
    EXPECT_EQ(readFile(file), before);
}

// Damage in a part of the file that opening does not read shows when it is read.
TEST(StorePlaces, DamageFoundWhileReplayingComesBackAsDamaged) {
    TempDir dir;
    const fs::path file = dir / "batch.db";
    makeStore(file);
    const std::size_t size = fs::file_size(file);
    overwrite(file, 4096, std::string(size - 4096, '\xA5'));  // every page but the first

    auto store = openStore(file, Mode::Read);
    ASSERT_TRUE(store);
    const StoreError error = store->forEachPage("k", 50, [](const PageRecord&) {});
    EXPECT_EQ(error.kind, Kind::Damaged) << error.message;
    EXPECT_EQ(error.message.rfind("'" + file.string() + "' is damaged: ", 0), 0u) << error.message;
}

// A file of 0 bytes is where a user (or a shell's redirection) prepared a new store.
TEST(StorePlaces, AnEmptyFileBecomesANewStore) {
    TempDir dir;
    const fs::path file = dir / "batch.db";
    writeFile(file, "");
    auto store = openStore(file);
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->addKeywords({"k"}, 1, 0));
    EXPECT_EQ(store->keywords().size(), 1u);
}

}  // namespace

}  // namespace sh::store
