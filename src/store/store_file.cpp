#include "store/store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "store/schema.h"

namespace sh::store {

namespace fs = std::filesystem;

namespace {

// Long enough for a reader to wait out a checkpoint, or a writer's recovery of the WAL
// that a killed run left; short enough that nothing ever seems to hang.
constexpr int kBusyTimeoutMs = 3000;

constexpr const char* kSchemaProbeSql =
    "SELECT k.id, k.keyword, k.pages, k.added_at, p.keyword_id, p.page, p.fetched_at, p.route, "
    "p.outcome, p.reason, p.last, r.keyword_id, r.page, r.position, r.site, r.title, t.route, "
    "t.benched_until, t.reason FROM keywords k, pages p, rows r, routes t LIMIT 0";

// Rounds of "the path named another file once we held it" before giving up; each round
// means another process created or removed the file at that very moment.
constexpr int kOpenAttempts = 20;

StoreError refusal(StoreError::Kind kind, std::string message) {
    return {kind, std::move(message)};
}

std::string systemText(int error) {
    return std::strerror(error);
}

FileId idOf(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

std::uint32_t bigEndian32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

fs::path withSuffix(const fs::path& file, const char* suffix) {
    fs::path named = file;
    named += suffix;
    return named;
}

bool isPresent(const fs::path& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0;
}

// SQLite keeps its journals beside the store: -wal and -shm while it is open, -journal
// while a new store is made. Something else under one of those names, or a folder that
// takes no new file, would make SQLite fail half-way through; this finds out first.
std::optional<StoreError> journalProblem(const fs::path& file, const fs::path& real, bool present,
                                         bool creating) {
    const fs::path dir = real.has_parent_path() ? real.parent_path() : fs::path(".");
    const bool dirWritable = ::access(dir.c_str(), W_OK | X_OK) == 0;
    const int dirError = errno;
    if (!present && !dirWritable)
        return refusal(StoreError::Kind::CannotCreate,
                       "cannot create " + quoted(file) + ": " + systemText(dirError));
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const fs::path journal = withSuffix(real, suffix);
        const std::string journalName = quoted(withSuffix(file, suffix));
        struct stat st {};
        const bool found = ::lstat(journal.c_str(), &st) == 0;
        const int error = errno;
        if (found) {
            if (S_ISREG(st.st_mode))
                continue;
            return refusal(StoreError::Kind::CannotCreate,
                           "cannot use " + quoted(file) + ": " + journalName + " beside it is " +
                               (S_ISDIR(st.st_mode) ? "a folder" : "not a regular file"));
        }
        if (error != ENOENT)
            return refusal(
                StoreError::Kind::CannotCreate,
                "cannot use " + quoted(file) + ": " + journalName + ": " + systemText(error));
        if (std::strcmp(suffix, "-journal") == 0 && !creating)
            continue;
        if (!dirWritable)
            return refusal(StoreError::Kind::CannotCreate, "cannot create " + journalName +
                                                               " beside " + quoted(file) + ": " +
                                                               systemText(dirError));
    }
    return std::nullopt;
}

std::string busyMessage(const fs::path& file, FileId id) {
    const pid_t holder = writerLockHolder(id);
    if (holder == ::getpid())
        return quoted(file) + " is already open for writing in this program";
    return quoted(file) + " is in use by another siteharvest-cli (" +
           (holder > 0 ? "pid " + std::to_string(holder) : std::string("pid unknown")) + ")";
}

// The first column of the first row a statement gives, read by `take`; an SQLite result
// code (SQLITE_ERROR when there is no row).
template <class Take>
int queryOne(sqlite3* db, const char* sql, Take take) {
    Statement statement;
    if (const int rc = prepare(db, sql, statement); rc != SQLITE_OK)
        return rc;
    const StatementUse use(statement);
    const int rc = use.step();
    if (rc != SQLITE_ROW)
        return rc == SQLITE_DONE ? SQLITE_ERROR : rc;
    take(use.get());
    return SQLITE_OK;
}

// One integer from a pragma; an SQLite result code.
int queryInt(sqlite3* db, const char* sql, std::int64_t& value) {
    return queryOne(db, sql, [&](sqlite3_stmt* row) { value = sqlite3_column_int64(row, 0); });
}

int queryText(sqlite3* db, const char* sql, std::string& value) {
    return queryOne(db, sql, [&](sqlite3_stmt* row) { value = std::string(columnBytes(row, 0)); });
}

int execute(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

}  // namespace

std::string quoted(const fs::path& file) {
    return "'" + file.string() + "'";
}

StoreError::Kind errorKind(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW:
            return StoreError::Kind::None;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return StoreError::Kind::Busy;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return StoreError::Kind::Damaged;
        case SQLITE_READONLY:
            return StoreError::Kind::ReadOnly;
        case SQLITE_CANTOPEN:
            return StoreError::Kind::CannotCreate;
        default:
            return StoreError::Kind::Io;
    }
}

StoreError StoreFile::failure(int rc, std::string_view doing) const {
    const StoreError::Kind kind = errorKind(rc);
    if (kind == StoreError::Kind::Damaged)
        return {kind, quoted(m_file) + " is damaged: " + errorText(m_db.get())};
    return {kind,
            "cannot " + std::string(doing) + " " + quoted(m_file) + ": " + errorText(m_db.get())};
}

// The steps of StoreFile::open, in the order that keeps a refused file untouched.
class StoreOpener {
public:
    StoreOpener(const fs::path& file, StoreFile::Access access)
        : m_store(new StoreFile(file, access)),
          m_file(file),
          m_writing(access == StoreFile::Access::Write) {
        // Links resolved, so the journals are looked for where SQLite puts them.
        std::error_code ec;
        m_real = fs::weakly_canonical(file, ec);
        if (ec || m_real.empty())
            m_real = file;
    }

    std::unique_ptr<StoreFile> open(StoreError& error) {
        error = {};
        std::optional<StoreError> problem = locate();
        if (!problem)
            problem = connect();
        if (!problem && !m_new)
            problem = check();
        if (!problem && m_new)
            problem = create();
        else if (!problem && m_writing)
            problem = prepareForWriting();
        if (!problem)
            return std::move(m_store);
        error = std::move(*problem);
        m_store.reset();  // closes the connection before the lock's descriptor
        return nullptr;
    }

private:
    // What the path names; for a writer, the file opened (created when missing) and locked.
    std::optional<StoreError> locate() {
        using Kind = StoreError::Kind;
        const std::string name = quoted(m_file);
        for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
            struct stat st {};
            const bool present = ::stat(m_real.c_str(), &st) == 0;
            const int statError = errno;
            if (!present && statError != ENOENT)
                return m_writing ? refusal(Kind::CannotCreate,
                                           "cannot create " + name + ": " + systemText(statError))
                                 : refusal(Kind::NotAStore,
                                           "cannot read " + name + ": " + systemText(statError));
            if (present && S_ISDIR(st.st_mode))
                return refusal(Kind::NotAStore, name + " is a folder, not a store");
            if (present && !S_ISREG(st.st_mode))
                return refusal(Kind::NotAStore, name + " is not a regular file, not a store");
            if (!m_writing && !present)
                return refusal(Kind::NotAStore, name + " does not exist");
            if (!m_writing && st.st_size == 0)
                return refusal(Kind::NotAStore, name + " is empty, not a store");
            // Root could write it anyway; a file made read-only was meant to stay as it is.
            if (m_writing && present && (st.st_mode & 0222) == 0)
                return refusal(Kind::ReadOnly, name + " is read-only");
            if (auto problem = journalProblem(m_file, m_real, present,
                                              m_writing && (!present || st.st_size == 0)))
                return problem;
            if (!m_writing) {
                m_store->m_use = FileUse(idOf(st));
                return std::nullopt;
            }

            const int fd = present ? ::open(m_real.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY)
                                   : ::open(m_real.c_str(),
                                            O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
            if (fd < 0) {
                const int e = errno;
                if ((present && e == ENOENT) || (!present && e == EEXIST))
                    continue;  // another process removed or created it just now
                if (present && (e == EACCES || e == EPERM || e == EROFS || e == ETXTBSY))
                    return refusal(Kind::ReadOnly, "cannot write " + name + ": " + systemText(e));
                return refusal(Kind::CannotCreate, (present ? "cannot open " : "cannot create ") +
                                                       name + ": " + systemText(e));
            }
            struct stat held {};
            const bool opened = ::fstat(fd, &held) == 0;
            const int openedError = errno;
            WriterLock lock(fd, idOf(held));
            if (!opened)
                return refusal(Kind::Io, "cannot read " + name + ": " + systemText(openedError));
            if (const int e = lock.tryLock(); e != 0)
                return e == EWOULDBLOCK
                           ? refusal(Kind::Busy, busyMessage(m_file, lock.id()))
                           : refusal(Kind::Io, "cannot lock " + name + ": " + systemText(e));
            // The lock counts only on the file the path names now: a writer that could not
            // set up a store it had just created removes it again, and the name may have
            // been given to another file meanwhile.
            struct stat now {};
            if (::stat(m_real.c_str(), &now) != 0 || idOf(now) != lock.id())
                continue;
            if (::fstat(fd, &held) != 0)
                return refusal(Kind::Io, "cannot read " + name + ": " + systemText(errno));
            m_new = held.st_size == 0;
            m_created = !present;
            m_store->m_use = FileUse(lock.id());
            m_store->m_lock = std::move(lock);
            return std::nullopt;
        }
        return refusal(Kind::CannotCreate,
                       "cannot open " + name + ": other processes keep creating and removing it");
    }

    std::optional<StoreError> connect() {
        m_journalFound = isPresent(withSuffix(m_real, "-wal"));
        sqlite3* raw = nullptr;
        // Read-write even for a reader (made query-only below): a read-only connection
        // cannot remove the -wal and -shm files it makes, so every export would leave
        // them behind. SQLite falls back to read-only by itself where the file is.
        const int rc = sqlite3_open_v2(m_real.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        m_store->m_db.reset(raw);
        if (rc != SQLITE_OK)
            return m_store->failure(rc, "open");
        sqlite3* db = m_store->db();
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        // A WAL someone else left (a running search, or a killed one) stays as it was
        // found; a writer takes it over once the file has proved to be a store.
        if (m_journalFound)
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        if (!m_writing)
            if (const int rc = execute(db, "PRAGMA query_only = ON"); rc != SQLITE_OK)
                return m_store->failure(rc, "read");
        return std::nullopt;
    }

    // Whether the file is a store this program understands, before anything is written:
    // the header is read as raw bytes through SQLite's own descriptor (a descriptor of
    // ours would cost the connection its locks when closed, see file_lock.h), so nothing
    // of another program's file, its journal included, is ever interpreted or changed.
    std::optional<StoreError> check() {
        using Kind = StoreError::Kind;
        const std::string name = quoted(m_file);
        sqlite3* db = m_store->db();
        sqlite3_file* handle = nullptr;
        if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &handle) != SQLITE_OK ||
            !handle || !handle->pMethods)
            return refusal(Kind::Io, "cannot read " + name);
        unsigned char header[100] = {};
        const int read = handle->pMethods->xRead(handle, header, sizeof header, 0);
        if (read == SQLITE_IOERR_SHORT_READ ||
            (read == SQLITE_OK && std::memcmp(header, "SQLite format 3", 16) != 0))
            return refusal(Kind::NotAStore,
                           name + " is not a siteharvest store: it is not an SQLite database");
        if (read != SQLITE_OK)
            return refusal(Kind::Io, "cannot read " + name + ": " + sqlite3_errstr(read));
        if (bigEndian32(header + 68) != static_cast<std::uint32_t>(kApplicationId))
            return refusal(Kind::NotAStore, name +
                                                " is not a siteharvest store: it is the "
                                                "SQLite database of another program");
        if (auto problem = newer(bigEndian32(header + 60)))
            return problem;
        // A file cut short (a copy broken off, a full disk on the way) reads as empty
        // pages only when those pages are reached; its header tells at once. Without a
        // WAL beside it the file must hold every page its header counts.
        const std::uint32_t pageSize =
            (header[16] << 8 | header[17]) == 1
                ? 65536u
                : static_cast<std::uint32_t>(header[16] << 8 | header[17]);
        const std::uint32_t pages = bigEndian32(header + 28);
        const bool pagesValid = bigEndian32(header + 24) == bigEndian32(header + 92);
        struct stat st {};
        if (pagesValid && !m_journalFound && ::stat(m_real.c_str(), &st) == 0 &&
            static_cast<std::uint64_t>(st.st_size) < std::uint64_t{pages} * pageSize)
            return refusal(Kind::Damaged, name + " is damaged: it holds " +
                                              std::to_string(st.st_size) + " of its " +
                                              std::to_string(std::uint64_t{pages} * pageSize) +
                                              " bytes");

        // The header may lag behind the WAL; what SQLite reads through it is final.
        std::int64_t pageCount = 0, applicationId = 0, version = 0;
        if (const int rc = queryInt(db, "PRAGMA page_count", pageCount); rc != SQLITE_OK)
            return m_store->failure(rc, "read");
        if (pageCount == 0) {
            // A store whose creation was cut off: SQLite rolled the attempt back.
            if (m_writing) {
                m_new = true;
                return std::nullopt;
            }
            return refusal(Kind::NotAStore, name + " is empty, not a store");
        }
        if (const int rc = queryInt(db, "PRAGMA application_id", applicationId); rc != SQLITE_OK)
            return m_store->failure(rc, "read");
        if (applicationId != kApplicationId)
            return refusal(Kind::NotAStore, name +
                                                " is not a siteharvest store: it is the "
                                                "SQLite database of another program");
        if (const int rc = queryInt(db, "PRAGMA user_version", version); rc != SQLITE_OK)
            return m_store->failure(rc, "read");
        if (auto problem = newer(version))
            return problem;
        if (version < kSchemaVersion)
            return refusal(Kind::NotAStore,
                           name + " is not a siteharvest store: it has no store version");
        // Every column the program uses, named once: a file with our id but other tables
        // is refused here, before a writer switches its journal.
        Statement probe;
        if (const int rc = prepare(db, kSchemaProbeSql, probe); rc == SQLITE_ERROR)
            return refusal(Kind::NotAStore,
                           name + " is not a siteharvest store: " + sqlite3_errmsg(db));
        else if (rc != SQLITE_OK)
            return m_store->failure(rc, "read");
        return std::nullopt;
    }

    std::optional<StoreError> newer(std::int64_t version) const {
        if (version <= kSchemaVersion)
            return std::nullopt;
        return refusal(StoreError::Kind::NewerSchema,
                       quoted(m_file) + " was written by a newer siteharvest (store version " +
                           std::to_string(version) + "; this one knows version " +
                           std::to_string(kSchemaVersion) + ")");
    }

    // A new store is made with a rollback journal, so that its header, with the
    // application id, is in the file itself from the first commit on; in WAL mode the
    // header would wait in the WAL until a checkpoint, and a reader checking the file
    // meanwhile would take it for another program's.
    std::optional<StoreError> create() {
        sqlite3* db = m_store->db();
        const std::string sql =
            "BEGIN IMMEDIATE;\nPRAGMA application_id = " + std::to_string(kApplicationId) +
            ";\nPRAGMA user_version = " + std::to_string(kSchemaVersion) + ";\n" + kSchemaSql +
            "COMMIT;";
        if (const int rc = execute(db, sql.c_str()); rc != SQLITE_OK) {
            StoreError error = m_store->failure(rc, "create");
            if (!sqlite3_get_autocommit(db))
                execute(db, "ROLLBACK");
            forgetCreated();
            return error;
        }
        if (auto problem = prepareForWriting()) {
            forgetCreated();
            return problem;
        }
        return std::nullopt;
    }

    // A file this open made and could not set up goes again: a refused open leaves
    // nothing behind. The connection closes first, so that it cannot remove journals by
    // name once another process has made the file anew; the lock is held until the end,
    // so no other writer is using the file meanwhile.
    void forgetCreated() {
        if (!m_created)
            return;
        m_store->m_db.reset();
        ::unlink(m_real.c_str());
    }

    std::optional<StoreError> prepareForWriting() {
        sqlite3* db = m_store->db();
        std::string mode;
        if (const int rc = queryText(db, "PRAGMA journal_mode = WAL", mode); rc != SQLITE_OK)
            return m_store->failure(rc, "set up the journal of");
        if (mode != "wal")
            return refusal(StoreError::Kind::CannotCreate, "cannot use " + quoted(m_file) +
                                                               ": its journal stays in " + mode +
                                                               " mode instead of WAL");
        // FULL: a page reported committed survives a power cut, not only a crash.
        if (const int rc = execute(db, "PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON");
            rc != SQLITE_OK)
            return m_store->failure(rc, "set up");
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
        return std::nullopt;
    }

    std::unique_ptr<StoreFile> m_store;
    fs::path m_file;
    fs::path m_real;
    bool m_writing;
    bool m_new = false;
    bool m_created = false;
    bool m_journalFound = false;
};

std::unique_ptr<StoreFile> StoreFile::open(const fs::path& file, Access access, StoreError& error) {
    return StoreOpener(file, access).open(error);
}

std::unique_ptr<StoreFile> StoreFile::openInMemory(StoreError& error) {
    std::unique_ptr<StoreFile> store(new StoreFile("(memory)", Access::Write));
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(":memory:", &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    store->m_db.reset(raw);
    if (rc != SQLITE_OK) {
        error = store->failure(rc, "create");
        return nullptr;
    }
    sqlite3_extended_result_codes(store->db(), 1);
    const std::string sql = "PRAGMA foreign_keys = ON;\nBEGIN;\nPRAGMA application_id = " +
                            std::to_string(kApplicationId) + ";\nPRAGMA user_version = " +
                            std::to_string(kSchemaVersion) + ";\n" + kSchemaSql + "COMMIT;";
    if (const int created = execute(store->db(), sql.c_str()); created != SQLITE_OK) {
        error = store->failure(created, "create");
        return nullptr;
    }
    error = {};
    return store;
}

}  // namespace sh::store
