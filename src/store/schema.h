#pragma once

// The layout of a store. The comments are part of the statements, so SQLite keeps them in
// the file: `sqlite3 FILE .schema` shows a user what every column holds.
//
// Texts that come from the program (keyword, site, title) are UTF-8 TEXT, or a BLOB of
// their GBK bytes where UTF-8 could not hold those bytes exactly (see stored_text.h).
// Times are unix seconds.

#include <string>

namespace sh::store {

// 'SHrv'. Tells a store from any other SQLite file before anything is written to it.
inline constexpr int kApplicationId = 0x53487276;

// The layout below. A store with a larger user_version comes from a newer program and is
// refused rather than misread or changed.
//
// Version 1 kept the pages of one service, Baidu's, without naming it: its pages, rows and
// routes had no engine column. A writer upgrades such a store to this layout in place (see
// kUpgradeFromVersion1Sql); a reader reads it as it is, every page as Baidu's.
inline constexpr int kSchemaVersion = 2;
inline constexpr int kFirstSchemaVersion = 1;

inline constexpr const char* kKeywordsTableSql = R"sql(
CREATE TABLE keywords(
  id INTEGER PRIMARY KEY,          -- keywords in the order they were first added
  keyword TEXT NOT NULL UNIQUE,    -- the keyword searched for
  pages INTEGER NOT NULL,          -- the most pages a search of it asked for
  added_at INTEGER NOT NULL        -- when it was first added
);
)sql";

inline constexpr const char* kPagesTableSql = R"sql(
CREATE TABLE pages(
  keyword_id INTEGER NOT NULL REFERENCES keywords(id),
  engine TEXT NOT NULL CHECK(engine IN ('baidu','sogou','360','shenma','bing')),
                                   -- the service the page comes from
  page INTEGER NOT NULL,           -- result page number, 1 for the first
  fetched_at INTEGER NOT NULL,     -- when it was fetched
  route TEXT NOT NULL,             -- 'direct', or the address of the proxy it came through
  outcome TEXT NOT NULL CHECK(outcome IN ('done','failed','blocked')),
                                   -- done: read, its rows are in rows; failed: no usable
                                   -- reply; blocked: the service refused the client.
                                   -- Failed and blocked pages are fetched again.
  reason TEXT NOT NULL DEFAULT '', -- why it failed or was blocked: 'HTTP 503', 'time-out',
                                   -- 'verification page', ...
  last INTEGER NOT NULL DEFAULT 0, -- 1: the service has no page after this one
  PRIMARY KEY(keyword_id, engine, page)
) WITHOUT ROWID;
)sql";

inline constexpr const char* kRowsTableSql = R"sql(
CREATE TABLE rows(
  keyword_id INTEGER NOT NULL,
  engine TEXT NOT NULL,            -- the service, as in pages
  page INTEGER NOT NULL,
  position INTEGER NOT NULL,       -- order on the page from 1, before repeated and
                                   -- excluded sites are dropped (that happens on output)
  site TEXT NOT NULL,              -- the site's address as the page gave it
  title TEXT NOT NULL,             -- the result's title as the page gave it
  PRIMARY KEY(keyword_id, engine, page, position),
  FOREIGN KEY(keyword_id, engine, page) REFERENCES pages(keyword_id, engine, page)
) WITHOUT ROWID;
)sql";

inline constexpr const char* kRowsIndexSql = "CREATE INDEX rows_by_site ON rows(site);\n";

inline constexpr const char* kRoutesTableSql = R"sql(
CREATE TABLE routes(
  route TEXT NOT NULL,             -- 'direct', or a proxy's address
  engine TEXT NOT NULL CHECK(engine IN ('baidu','sogou','360','shenma','bing')),
                                   -- the service that refused it; it rests for that one only
  benched_until INTEGER NOT NULL,  -- not used for that service before this time
  reason TEXT NOT NULL DEFAULT '', -- why it was benched
  PRIMARY KEY(route, engine)
) WITHOUT ROWID;
)sql";

inline constexpr const char* kMetadataTableCreateSql = R"sql(
CREATE TABLE metadata(
  key TEXT PRIMARY KEY,            -- 'source:<service>', e.g. 'source:baidu'
  value TEXT NOT NULL              -- the address the batch's pages of that service come
                                   -- from: 'http://m.baidu.com'
) WITHOUT ROWID;
)sql";

// The whole layout, as a new store is made.
inline std::string schemaSql() {
    return std::string(kKeywordsTableSql) + kPagesTableSql + kRowsTableSql + kRowsIndexSql +
           kRoutesTableSql + kMetadataTableCreateSql;
}

// What the batch keeps about itself. Stores made before it have no such table; a writer
// adds it the first time it records a value, so their layout version stays the same.
inline constexpr const char* kMetadataTableSql =
    "CREATE TABLE IF NOT EXISTS metadata(key TEXT PRIMARY KEY, value TEXT NOT NULL) "
    "WITHOUT ROWID";

// Version 1 to this layout, run in one transaction with foreign keys off (pages, rows and
// routes are replaced together): the old tables step aside, the new ones are made as a new
// store has them (so `.schema` reads the same), every page, row and rest becomes Baidu's,
// and the old tables go. keywords and metadata stay as they are.
inline std::string upgradeFromVersion1Sql() {
    return std::string(
               "DROP INDEX rows_by_site;\n"
               "ALTER TABLE rows RENAME TO rows_v1;\n"
               "ALTER TABLE pages RENAME TO pages_v1;\n"
               "ALTER TABLE routes RENAME TO routes_v1;\n") +
           kPagesTableSql + kRowsTableSql + kRoutesTableSql +
           "INSERT INTO pages(keyword_id, engine, page, fetched_at, route, outcome, reason, last) "
           "SELECT keyword_id, 'baidu', page, fetched_at, route, outcome, reason, last "
           "FROM pages_v1 ORDER BY keyword_id, page;\n"
           "INSERT INTO rows(keyword_id, engine, page, position, site, title) "
           "SELECT keyword_id, 'baidu', page, position, site, title "
           "FROM rows_v1 ORDER BY keyword_id, page, position;\n"
           "INSERT INTO routes(route, engine, benched_until, reason) "
           "SELECT route, 'baidu', benched_until, reason FROM routes_v1;\n" +
           kRowsIndexSql +
           "DROP TABLE rows_v1;\n"
           "DROP TABLE pages_v1;\n"
           "DROP TABLE routes_v1;\n"
           "PRAGMA user_version = 2;\n";
}

}  // namespace sh::store
