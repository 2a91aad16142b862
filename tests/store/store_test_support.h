#pragma once

// Shared by the store tests: a scratch folder, a plain SQLite connection for looking at a
// store from outside the library, a child process with a pipe back, and page fixtures.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "store/harvest_store.h"
#include "text/codepage.h"

namespace sh::store::testing {

namespace fs = std::filesystem;
using sh::text::gbk;

// A fresh folder under the system's temporary directory, removed at the end.
class TempDir {
public:
    TempDir() {
        const fs::path base = fs::temp_directory_path();
        for (int i = 0;; ++i) {
            m_path = base / ("sh_store_" + std::to_string(::getpid()) + "_" + std::to_string(i));
            if (fs::create_directory(m_path))
                break;
        }
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }
    fs::path operator/(const char* name) const { return m_path / name; }

private:
    fs::path m_path;
};

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every entry of a folder with its size and a hash of its bytes ("folder" for a folder),
// to show that nothing was created, removed or changed there.
inline std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string& shown = entries[entry.path().filename().string()];
        if (entry.is_directory()) {
            shown = "folder";
            continue;
        }
        const std::string bytes = readFile(entry.path());
        shown = std::to_string(bytes.size()) + " bytes, hash " +
                std::to_string(std::hash<std::string>{}(bytes));
    }
    return entries;
}

inline std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> list;
    for (const auto& [name, bytes] : snapshot(dir)) list.push_back(name);
    return list;
}

// A connection of SQLite's own, as a user's program would open the file.
class RawDb {
public:
    explicit RawDb(const fs::path& file, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
        if (sqlite3_open_v2(file.c_str(), &m_db, flags, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << file << ": " << sqlite3_errmsg(m_db);
    }
    ~RawDb() { sqlite3_close_v2(m_db); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    sqlite3* get() const { return m_db; }

    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
            ADD_FAILURE() << sql << ": " << (message ? message : "?");
        sqlite3_free(message);
    }

    // Each row's columns as text (blobs as their bytes, NULL as "NULL").
    std::vector<std::vector<std::string>> query(const std::string& sql) {
        std::vector<std::vector<std::string>> rows;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(m_db);
            return rows;
        }
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string>& row = rows.emplace_back();
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const void* data = sqlite3_column_blob(statement, i);
                const int size = sqlite3_column_bytes(statement, i);
                row.push_back(data ? std::string(static_cast<const char*>(data), size)
                              : sqlite3_column_type(statement, i) == SQLITE_NULL ? "NULL"
                                                                                 : "");
            }
        }
        sqlite3_finalize(statement);
        return rows;
    }

    std::string scalar(const std::string& sql) {
        const auto rows = query(sql);
        return rows.empty() || rows[0].empty() ? "" : rows[0][0];
    }

private:
    sqlite3* m_db = nullptr;
};

// A forked child running `body`, which may write to the pipe back to the parent.
// The child never returns into the test framework: it ends with _exit(body's value).
class Child {
public:
    explicit Child(const std::function<int(int fd)>& body) {
        int fds[2];
        if (::pipe(fds) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            const int status = body(fds[1]);
            ::_exit(status);
        }
        ::close(fds[1]);
        m_fd = fds[0];
    }
    ~Child() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            wait();
        }
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }

    // Exactly `size` bytes from the child; fewer when it ended before sending them.
    std::string read(std::size_t size) {
        std::string bytes;
        char buffer[4096];
        while (bytes.size() < size) {
            const ssize_t n = ::read(m_fd, buffer, std::min(sizeof buffer, size - bytes.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }
    // Everything the child sends until it ends.
    std::string readAll() { return read(static_cast<std::size_t>(-1) / 2); }

    // The child's wait status; waits for it to end.
    int wait() {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return status;
    }

private:
    pid_t m_pid = -1;
    int m_fd = -1;
};

inline void sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Rows whose content and number follow from the page number, so a page read back can be
// checked whole: 1 to 9 rows.
inline std::vector<StoredRow> rowsFor(int page) {
    std::vector<StoredRow> rows;
    for (int i = 1; i <= 1 + page % 9; ++i) {
        const std::string n = std::to_string(page) + "-" + std::to_string(i);
        rows.push_back({Text("http://p" + n + ".example/"), gbk("北京公司 " + n)});
    }
    return rows;
}

inline PageRecord donePage(const Text& keyword, int page, std::vector<StoredRow> rows) {
    PageRecord record;
    record.keyword = keyword;
    record.page = page;
    record.fetchedAt = 1'700'000'000 + page;
    record.route = "direct";
    record.rows = std::move(rows);
    return record;
}

inline PageRecord missedPage(const Text& keyword, int page, PageState state, std::string reason) {
    PageRecord record = donePage(keyword, page, {});
    record.state = state;
    record.reason = std::move(reason);
    return record;
}

// Every page of a keyword as the store gives it back.
inline std::vector<PageRecord> replay(const HarvestStore& store, const Text& keyword,
                                      int maxPage = 1'000'000) {
    std::vector<PageRecord> pages;
    const StoreError error =
        store.forEachPage(keyword, maxPage, [&](const PageRecord& page) { pages.push_back(page); });
    EXPECT_FALSE(error) << error.message;
    return pages;
}

inline std::unique_ptr<HarvestStore> openStore(
    const fs::path& file, HarvestStore::Mode mode = HarvestStore::Mode::Write) {
    StoreError error;
    auto store = HarvestStore::open(file, mode, error);
    EXPECT_TRUE(store) << error.message;
    EXPECT_FALSE(error) << error.message;
    return store;
}

// The body of a child that opens the store for writing, records page 1 of "k", says
// "ready" and then holds the store until it is killed: a search caught in the middle.
inline std::function<int(int fd)> writerHoldingOnePage(const fs::path& file) {
    return [file](int fd) {
        StoreError error;
        auto store = HarvestStore::open(file, HarvestStore::Mode::Write, error);
        if (!store || store->addKeywords({"k"}, 5, 0) ||
            store->recordPage(donePage("k", 1, rowsFor(1))))
            return 1;
        sendAll(fd, "ready");
        for (;;) ::pause();
    };
}

// The layout of version 1, as stores were made before pages were kept per service: a copy,
// so that the tests make such a store as that program did.
inline constexpr const char* kVersion1SchemaSql = R"sql(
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
)sql";

// A store of version 1 (WAL, as its writer left it after a clean close), filled by `fill`
// (SQL run in the same transaction as the layout).
inline void makeVersion1Store(const fs::path& file, const std::string& fill,
                              bool withMetadata = true) {
    RawDb raw(file);
    raw.exec(
        "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; BEGIN; "
        "PRAGMA application_id = 1397256822; PRAGMA user_version = 1;" +
        std::string(kVersion1SchemaSql) +
        (withMetadata ? "CREATE TABLE metadata(key TEXT PRIMARY KEY, value TEXT NOT NULL) "
                        "WITHOUT ROWID;"
                      : "") +
        fill + "; COMMIT");
}

}  // namespace sh::store::testing

namespace sh::store {

inline bool operator==(const StoredRow& a, const StoredRow& b) {
    return a.site == b.site && a.title == b.title;
}

}  // namespace sh::store
