#pragma once

// The layout of a store. The comments are part of the statements, so SQLite keeps them in
// the file: `sqlite3 FILE .schema` shows a user what every column holds.
//
// Texts that come from the program (keyword, site, title) are UTF-8 TEXT, or a BLOB of
// their GBK bytes where UTF-8 could not hold those bytes exactly (see stored_text.h).
// Times are unix seconds.

namespace sh::store {

// 'SHrv'. Tells a store from any other SQLite file before anything is written to it.
inline constexpr int kApplicationId = 0x53487276;

// The layout below. A store with a larger user_version comes from a newer program and is
// refused rather than misread or changed.
inline constexpr int kSchemaVersion = 1;

inline constexpr const char* kSchemaSql = R"sql(
CREATE TABLE keywords(
  id INTEGER PRIMARY KEY,          -- keywords in the order they were first added
  keyword TEXT NOT NULL UNIQUE,    -- the keyword searched for
  pages INTEGER NOT NULL,          -- the most pages a search of it asked for
  added_at INTEGER NOT NULL        -- when it was first added
);
CREATE TABLE pages(
  keyword_id INTEGER NOT NULL REFERENCES keywords(id),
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
  PRIMARY KEY(keyword_id, page)
) WITHOUT ROWID;
CREATE TABLE rows(
  keyword_id INTEGER NOT NULL,
  page INTEGER NOT NULL,
  position INTEGER NOT NULL,       -- order on the page from 1, before repeated and
                                   -- excluded sites are dropped (that happens on output)
  site TEXT NOT NULL,              -- the site's address as the page gave it
  title TEXT NOT NULL,             -- the result's title as the page gave it
  PRIMARY KEY(keyword_id, page, position),
  FOREIGN KEY(keyword_id, page) REFERENCES pages(keyword_id, page)
) WITHOUT ROWID;
CREATE INDEX rows_by_site ON rows(site);
CREATE TABLE routes(
  route TEXT PRIMARY KEY,          -- 'direct', or a proxy's address
  benched_until INTEGER NOT NULL,  -- not used before this time
  reason TEXT NOT NULL DEFAULT ''  -- why it was benched
);
CREATE TABLE metadata(
  key TEXT PRIMARY KEY,            -- 'source:<service>', e.g. 'source:baidu'
  value TEXT NOT NULL              -- the address the batch's pages of that service come
                                   -- from: 'http://m.baidu.com'
) WITHOUT ROWID;
)sql";

// What the batch keeps about itself. Stores made before it have no such table; a writer
// adds it the first time it records a value, so their layout version stays the same.
inline constexpr const char* kMetadataTableSql =
    "CREATE TABLE IF NOT EXISTS metadata(key TEXT PRIMARY KEY, value TEXT NOT NULL) "
    "WITHOUT ROWID";

}  // namespace sh::store
