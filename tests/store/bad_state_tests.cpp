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

// One byte of a table's root page changed: its first cell pointer, now 4 bytes off, so
// the page no longer leads where it did. SQLite's quick_check sees it; plain reads may
// skip rows or find keywords with empty names.
void flipRootPageByte(const fs::path& file, const char* table) {
    std::size_t page = 0;
    {
        RawDb raw(file);
        page = std::stoul(raw.scalar(
            std::string("SELECT rootpage FROM sqlite_schema WHERE name = '") + table + "'"));
    }
    std::string content = readFile(file);
    const std::size_t start = (page - 1) * 4096;
    ASSERT_LT(start + 12, content.size());
    // The pointers follow the page's header: 12 bytes on an interior page, 8 on a leaf.
    const char type = content[start];
    const std::size_t offset = start + (type == 2 || type == 5 ? 12 : 8) + 1;
    content[offset] = static_cast<char>(content[offset] ^ 0x04);
    writeFile(file, content);
}

// A store whose rows break the layout's rules, as a user's sqlite3 can leave it: the rule
// is dropped from the layout for the change and put back afterwards.
void breakRule(const fs::path& file, const std::string& change) {
    makeStore(file);
    RawDb raw(file);
    raw.exec(
        "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = replace(sql, 'title TEXT NOT "
        "NULL', 'title TEXT') "
        "WHERE name = 'rows'");
    RawDb changed(file);
    changed.exec("PRAGMA ignore_check_constraints = ON; " + change);
    RawDb restored(file);
    restored.exec(
        "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = "
        "replace(sql, 'title TEXT,', 'title TEXT NOT NULL,') WHERE name = 'rows'");
}

// A writer killed after page 41 went in, so its WAL holds the latest pages.
void makeStoreWithWalLeft(const fs::path& file) {
    makeStore(file);
    Child writer([&](int fd) {
        StoreError error;
        auto store = HarvestStore::open(file, Mode::Write, error);
        if (!store || store->recordPage(donePage("k", 41, rowsFor(41))))
            return 1;
        sendAll(fd, "ready");
        for (;;) ::pause();
    });
    ASSERT_EQ(writer.read(5), "ready");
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
         RawDb(f).exec("PRAGMA user_version = 3");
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
     Mode::Read, Kind::Damaged, "is damaged: it holds 12288 of its "},
    {"a store cut short with a WAL left beside it",
     [](const fs::path& f) {
         makeStoreWithWalLeft(f);
         fs::resize_file(f, 3 * 4096);
     },
     Mode::Read, Kind::Damaged, "is damaged: it holds 12288 of its "},
    {"a store cut short with a WAL left beside it, for writing",
     [](const fs::path& f) {
         makeStoreWithWalLeft(f);
         fs::resize_file(f, 5 * 4096);
     },
     Mode::Write, Kind::Damaged, "is damaged: it holds 20480 of its "},
    {"a store cut inside its header",
     [](const fs::path& f) {
         makeStore(f);
         fs::resize_file(f, 50);
     },
     Mode::Read, Kind::Damaged, "is damaged: it holds 50 of its "},
    {"a store with a byte turned over in a table page",
     [](const fs::path& f) {
         makeStore(f);
         flipRootPageByte(f, "rows");
     },
     Mode::Read, Kind::Damaged, "is damaged: SQLite's quick_check finds: "},
    {"a store with a byte turned over in a table page, for writing",
     [](const fs::path& f) {
         makeStore(f);
         flipRootPageByte(f, "rows");
     },
     Mode::Write, Kind::Damaged, "is damaged: SQLite's quick_check finds: "},
    {"a store with a byte turned over in a table page, its WAL left beside it",
     [](const fs::path& f) {
         makeStoreWithWalLeft(f);
         flipRootPageByte(f, "keywords");
     },
     Mode::Read, Kind::Damaged, "is damaged"},
    {"a store with a NULL where the layout forbids it",
     [](const fs::path& f) { breakRule(f, "UPDATE rows SET title = NULL WHERE page = 3"); },
     Mode::Read, Kind::Damaged, "NULL value in rows.title"},
    {"a store with a page without its keyword",
     [](const fs::path& f) { breakRule(f, "DELETE FROM keywords"); }, Mode::Read, Kind::Damaged,
     "is damaged: it holds a page without its keyword"},
    {"a store with a row without its page",
     [](const fs::path& f) { breakRule(f, "DELETE FROM pages WHERE page = 7"); }, Mode::Write,
     Kind::Damaged, "is damaged: it holds a row without its page"},
    {"a store with an outcome the layout does not know",
     [](const fs::path& f) { breakRule(f, "UPDATE pages SET outcome = 'lost' WHERE page = 2"); },
     Mode::Read, Kind::Damaged, "CHECK constraint failed in pages"},
    {"a store whose header's writing version was turned over",
     [](const fs::path& f) {
         makeStore(f);
         overwrite(f, 18, "\x03");
     },
     Mode::Write, Kind::Damaged, "file format 3 for writing and 2 for reading"},
    {"a store whose header's reading version was turned over, for reading",
     [](const fs::path& f) {
         makeStore(f);
         overwrite(f, 19, "\x42");
     },
     Mode::Read, Kind::Damaged, "file format 2 for writing and 66 for reading"},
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

// A reader is not refused there: it reads the store without a journal (see
// read_only_tests.cpp).
TEST(StorePlaces, AFolderThatTakesNoNewFileIsRefusedToAWriterForAnyMissingJournal) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into any folder";
    TempDir dir;
    makeStore(dir / "batch.db");
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    StoreError error;
    EXPECT_FALSE(HarvestStore::open(dir / "batch.db", Mode::Write, error));
    EXPECT_EQ(error.kind, Kind::CannotCreate) << error.message;
    EXPECT_NE(error.message.find("-wal'"), std::string::npos) << error.message;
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

// Damage that comes after opening (a failing disk, a program writing into the file) shows
// when the pages are read. Another connection's commit makes the reader drop the pages it
// read while opening, so it reads them from the file again.
TEST(StorePlaces, DamageFoundWhileReplayingComesBackAsDamaged) {
    TempDir dir;
    const fs::path file = dir / "batch.db";
    makeStore(file);
    auto store = openStore(file, Mode::Read);
    ASSERT_TRUE(store);

    const std::size_t size = fs::file_size(file);
    overwrite(file, 4096, std::string(size - 4096, '\xA5'));  // every page but the first
    RawDb(file).exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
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
