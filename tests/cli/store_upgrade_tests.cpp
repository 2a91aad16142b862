// A store that an earlier version of the program made (layout version 1, every page
// Baidu's): export, status and --skip-known read it as it is and leave it so; the next
// search upgrades it and goes on where it stopped, and the output stays the same.

#include <sqlite3.h>

#include <filesystem>
#include <map>

#include "command_fixture.h"

namespace sh::clitest {

namespace {

namespace fs = std::filesystem;

// Two keywords of two pages each, all done: nothing is left to fetch for -p 2.
constexpr const char* kVersion1Store = R"sql(
PRAGMA journal_mode = WAL;
BEGIN;
PRAGMA application_id = 1397256822;
PRAGMA user_version = 1;
CREATE TABLE keywords(id INTEGER PRIMARY KEY, keyword TEXT NOT NULL UNIQUE,
  pages INTEGER NOT NULL, added_at INTEGER NOT NULL);
CREATE TABLE pages(keyword_id INTEGER NOT NULL REFERENCES keywords(id), page INTEGER NOT NULL,
  fetched_at INTEGER NOT NULL, route TEXT NOT NULL,
  outcome TEXT NOT NULL CHECK(outcome IN ('done','failed','blocked')),
  reason TEXT NOT NULL DEFAULT '', last INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(keyword_id, page)) WITHOUT ROWID;
CREATE TABLE rows(keyword_id INTEGER NOT NULL, page INTEGER NOT NULL, position INTEGER NOT NULL,
  site TEXT NOT NULL, title TEXT NOT NULL, PRIMARY KEY(keyword_id, page, position),
  FOREIGN KEY(keyword_id, page) REFERENCES pages(keyword_id, page)) WITHOUT ROWID;
CREATE INDEX rows_by_site ON rows(site);
CREATE TABLE routes(route TEXT PRIMARY KEY, benched_until INTEGER NOT NULL,
  reason TEXT NOT NULL DEFAULT '');
INSERT INTO keywords VALUES(1, '北京公司', 2, 100), (2, 'seo', 2, 100);
INSERT INTO pages VALUES(1, 1, 1000, 'direct', 'done', '', 0), (1, 2, 1001, 'direct', 'done', '', 0),
                        (2, 1, 1002, 'direct', 'done', '', 0), (2, 2, 1003, 'direct', 'done', '', 1);
INSERT INTO rows VALUES(1, 1, 1, 'http://www.a.example/', '北京某某有限公司'),
                       (1, 1, 2, 'http://www.b.example/', 'B'),
                       (1, 2, 1, 'http://www.a.example/', '又一次'),
                       (1, 2, 2, 'http://www.c.example/', 'C'),
                       (2, 1, 1, 'http://www.d.example/', 'D'),
                       (2, 2, 1, 'http://www.b.example/', 'B again');
COMMIT;
)sql";

void makeVersion1Store(const fs::path& file) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, kVersion1Store, nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

std::string userVersion(const fs::path& file) {
    sqlite3* db = nullptr;
    std::string version;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        version = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return version;
}

std::map<std::string, std::string> folder(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = readBytes(entry.path());
    return files;
}

using StoreUpgradeTest = CommandTest;

TEST_F(StoreUpgradeTest, AnOlderStoreIsReadAsItIsAndTheNextSearchUpgradesItWithTheSameOutput) {
    const fs::path store = path("batch.db");
    makeVersion1Store(store);
    const auto before = folder(dir);

    // A site repeated within a keyword's pages is written once.
    const std::string expected =
        "http://www.a.example/\r\nhttp://www.b.example/\r\n"
        "http://www.c.example/\r\nhttp://www.d.example/\r\n"
        "http://www.b.example/\r\n";
    const Result exported = run({"export", "--store", store.string()});
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(exported.out, expected);
    const Result status = run({"status", "--store", store.string()});
    EXPECT_EQ(status.status, 0) << status.err;
    // The sites of the old store are known to a harvest that skips them.
    writeBytes(path("other.db"), readBytes(store));
    const Result skipped =
        run({"export", "--store", store.string(), "--skip-known", path("other.db")});
    EXPECT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_EQ(skipped.out, "");
    fs::remove(path("other.db"));
    EXPECT_EQ(folder(dir), before);
    EXPECT_EQ(userVersion(store), "1");

    // Every page is done: the search fetches nothing, and writes what the export wrote.
    const Result searched = run(
        {"search", "-p", "2", "--store", store.string(), "-o", path("out.txt"), "北京公司", "seo"});
    EXPECT_EQ(searched.status, 0) << searched.err;
    EXPECT_EQ(searchCount(), 0u);
    EXPECT_EQ(userVersion(store), "2");
    EXPECT_EQ(readBytes(path("out.txt")), expected);
    EXPECT_EQ(run({"export", "--store", store.string()}).out, expected);
    EXPECT_EQ(run({"status", "--store", store.string()}).out, status.out);
}

}  // namespace

}  // namespace sh::clitest
