#include "store/store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/schema.h"

namespace sh::store {

namespace fs = std::filesystem;

namespace {

// Long enough for a reader to wait out a checkpoint, or a writer's recovery of the WAL
// that a killed run left; short enough that nothing ever seems to hang.
constexpr int kBusyTimeoutMs = 3000;

// Every column the program uses, named once, by layout version.
constexpr const char* kSchemaProbeV1Sql =
    "SELECT k.id, k.keyword, k.pages, k.added_at, p.keyword_id, p.page, p.fetched_at, p.route, "
    "p.outcome, p.reason, p.last, r.keyword_id, r.page, r.position, r.site, r.title, t.route, "
    "t.benched_until, t.reason FROM keywords k, pages p, rows r, routes t LIMIT 0";
constexpr const char* kSchemaProbeSql =
    "SELECT k.id, k.keyword, k.pages, k.added_at, p.keyword_id, p.engine, p.page, p.fetched_at, "
    "p.route, p.outcome, p.reason, p.last, r.keyword_id, r.engine, r.page, r.position, r.site, "
    "r.title, t.route, t.engine, t.benched_until, t.reason "
    "FROM keywords k, pages p, rows r, routes t LIMIT 0";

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
// A reader is never refused for a journal it cannot make: `unmakable` tells it to read the
// store without one.
std::optional<StoreError> journalProblem(const fs::path& file, const fs::path& real, bool present,
                                         bool creating, bool writing, bool& unmakable) {
    const fs::path dir = real.has_parent_path() ? real.parent_path() : fs::path(".");
    const bool dirWritable = ::access(dir.c_str(), W_OK | X_OK) == 0;
    const int dirError = errno;
    unmakable = false;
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
        if (!dirWritable && !writing) {
            unmakable = true;
            continue;
        }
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

// An SQLite URI for a file, every byte outside the plain characters percent-encoded, so
// that nothing of the name ('?', '#', '%') is read as part of the URI.
std::string fileUri(const fs::path& file, std::string_view query) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const unsigned char c : file.native()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    uri += '?';
    uri += query;
    return uri;
}

std::uint32_t word32(const unsigned char* p, bool bigEndianWords) {
    return bigEndianWords ? bigEndian32(p)
                          : std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                                std::uint32_t{p[1]} << 8 | std::uint32_t{p[0]};
}

// SQLite's WAL checksum, continued over `size` bytes (a multiple of 8).
void walChecksum(const unsigned char* data, std::size_t size, bool bigEndianWords,
                 std::uint32_t sum[2]) {
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        sum[0] += word32(data + i, bigEndianWords) + sum[1];
        sum[1] += word32(data + i + 4, bigEndianWords) + sum[0];
    }
}

// What the WAL beside a store holds in committed frames, read as SQLite's recovery reads
// it (salts and checksums): the store's size in pages after the last commit, and which
// pages the WAL holds. Nothing when there is no WAL of that page size with a commit in it.
struct WalPages {
    std::uint32_t pages = 0;
    std::vector<bool> held;  // by page number
};

std::optional<WalPages> readWal(const fs::path& wal, std::uint32_t pageSize) {
    std::ifstream in(wal, std::ios::binary);
    unsigned char header[32] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header))
        return std::nullopt;
    const std::uint32_t magic = bigEndian32(header);
    if ((magic & ~1u) != 0x377f0682u || bigEndian32(header + 8) != pageSize)
        return std::nullopt;
    const bool bigEndianWords = (magic & 1u) != 0;
    std::uint32_t sum[2] = {0, 0};
    walChecksum(header, 24, bigEndianWords, sum);
    if (sum[0] != bigEndian32(header + 24) || sum[1] != bigEndian32(header + 28))
        return std::nullopt;
    std::optional<WalPages> found;
    std::vector<std::uint32_t> pending;
    std::vector<unsigned char> frame(24 + std::size_t{pageSize});
    while (in.read(reinterpret_cast<char*>(frame.data()),
                   static_cast<std::streamsize>(frame.size()))) {
        if (std::memcmp(frame.data() + 8, header + 16, 8) != 0)
            break;
        walChecksum(frame.data(), 8, bigEndianWords, sum);
        walChecksum(frame.data() + 24, pageSize, bigEndianWords, sum);
        if (sum[0] != bigEndian32(frame.data() + 16) || sum[1] != bigEndian32(frame.data() + 20))
            break;
        const std::uint32_t page = bigEndian32(frame.data());
        if (page == 0)
            break;
        pending.push_back(page);
        if (const std::uint32_t commitSize = bigEndian32(frame.data() + 4); commitSize != 0) {
            if (!found)
                found.emplace();
            found->pages = commitSize;
            for (const std::uint32_t p : pending) {
                if (p >= found->held.size())
                    found->held.resize(std::size_t{p} + 1);
                found->held[p] = true;
            }
            pending.clear();
        }
    }
    return found;
}

// Up to this many of the problems SQLite's check finds are named.
constexpr int kProblemsNamed = 3;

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
        // Links resolved, so the journals are looked for where SQLite puts them, and once:
        // a writer checks before each commit that this name still leads to its file.
        // Absolute, so SQLite never takes the name for a URI ("file:x.db") or one of its
        // own (":memory:"): a store is always the file of that name.
        std::error_code ec;
        fs::path absolute = fs::absolute(file, ec);
        if (ec || absolute.empty())
            absolute = file;
        m_real = fs::weakly_canonical(absolute, ec);
        if (ec || m_real.empty())
            m_real = absolute;
        m_store->m_real = m_real;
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
        if (!problem && m_writing && m_store->m_version < kSchemaVersion)
            problem = upgrade();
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
                                              m_writing && (!present || st.st_size == 0), m_writing,
                                              m_readOnly))
                return problem;
            if (!m_writing) {
                if (st.st_nlink > 1)
                    return hardLinked(st.st_nlink);
                if (::access(m_real.c_str(), W_OK) != 0)
                    m_readOnly = true;
                m_id = idOf(st);
                m_store->m_use = FileUse(m_id);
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
            if (held.st_nlink > 1)
                return hardLinked(held.st_nlink);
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
        const fs::path wal = withSuffix(m_real, "-wal");
        m_journalFound = isPresent(wal);
        if (!m_writing && m_readOnly)
            return connectReadOnly(wal);
        sqlite3* raw = nullptr;
        // Read-write even for a reader (made query-only below): a read-only connection
        // cannot remove the -wal and -shm files it makes, so every export would leave
        // them behind.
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

    // A store this reader cannot write, or whose journals cannot be made beside it (a
    // read-only mount, a folder of another user): SQLite would fail to make its -wal and
    // -shm files. Without a journal, nobody writing it, the file is read as unchangeable
    // (no lock, nothing made). A journal beside it, a running search's or one a killed run
    // left, holds committed pages, so it is read through the journal, read-only, which
    // SQLite can do where the -shm file is there; only an unfinished journal is told.
    std::optional<StoreError> connectReadOnly(const fs::path& wal) {
        std::error_code ec;
        const auto walSize = m_journalFound ? fs::file_size(wal, ec) : 0;
        const bool writerRunning = writerLockHolder(m_id) != 0;
        const bool journal = (!ec && walSize > 0) || writerRunning;
        const std::string path = journal ? m_real.string() : fileUri(m_real, "immutable=1");
        sqlite3* raw = nullptr;
        int rc = sqlite3_open_v2(
            path.c_str(), &raw,
            SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | (journal ? 0 : SQLITE_OPEN_URI), nullptr);
        m_store->m_db.reset(raw);
        if (rc == SQLITE_OK) {
            sqlite3_extended_result_codes(raw, 1);
            sqlite3_busy_timeout(raw, kBusyTimeoutMs);
            std::int64_t pages = 0;
            rc = queryInt(raw, "PRAGMA page_count", pages);
        }
        if (rc == SQLITE_OK) {
            if (journal && !writerRunning)
                m_store->m_note = quoted(m_file) +
                                  " cannot be written here and holds a journal that a run left "
                                  "unfinished (" +
                                  quoted(withSuffix(m_file, "-wal")) +
                                  "): it is read as it stands, journal included";
            return std::nullopt;
        }
        if (journal && (rc & 0xFF) != SQLITE_CORRUPT && (rc & 0xFF) != SQLITE_NOTADB)
            return refusal(StoreError::Kind::CannotCreate,
                           "cannot read " + quoted(m_file) + ": it cannot be written here, and " +
                               "SQLite reads the pages its journal " +
                               quoted(withSuffix(m_file, "-wal")) + " holds only beside a " +
                               quoted(withSuffix(m_file, "-shm")) + " file it may make or write (" +
                               errorText(raw) + ")");
        return m_store->failure(rc, "read");
    }

    std::optional<StoreError> hardLinked(nlink_t links) const {
        return refusal(StoreError::Kind::HardLinked,
                       quoted(m_file) + " has " + std::to_string(links) +
                           " hard links: SQLite keeps a store's journal beside the name it is "
                           "opened by, so pages committed through one name would be missed or "
                           "undone through another; keep one name (copy the file instead)");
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
        struct stat st {};
        if (::stat(m_real.c_str(), &st) != 0)
            return refusal(Kind::Io, "cannot read " + name + ": " + systemText(errno));
        const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
        // The rest of a short read comes back as zeros.
        const bool sqliteHeader = (read == SQLITE_OK || read == SQLITE_IOERR_SHORT_READ) &&
                                  size >= 16 && std::memcmp(header, "SQLite format 3", 16) == 0;
        if (!sqliteHeader && (read == SQLITE_OK || read == SQLITE_IOERR_SHORT_READ))
            return refusal(Kind::NotAStore,
                           name + " is not a siteharvest store: it is not an SQLite database");
        if (read != SQLITE_OK && read != SQLITE_IOERR_SHORT_READ)
            return refusal(Kind::Io, "cannot read " + name + ": " + sqlite3_errstr(read));
        const std::uint32_t pageSize =
            (header[16] << 8 | header[17]) == 1
                ? 65536u
                : static_cast<std::uint32_t>(header[16] << 8 | header[17]);
        const std::uint32_t pages = bigEndian32(header + 28);
        if (read == SQLITE_IOERR_SHORT_READ)
            return refusal(
                Kind::Damaged,
                name + " is damaged: it holds " + std::to_string(size) +
                    (size >= 32 && pages > 0
                         ? " of its " + std::to_string(std::uint64_t{pages} * pageSize) + " bytes"
                         : " bytes, less than its header alone"));
        if (bigEndian32(header + 68) != static_cast<std::uint32_t>(kApplicationId))
            return refusal(Kind::NotAStore, name +
                                                " is not a siteharvest store: it is the "
                                                "SQLite database of another program");
        if (auto problem = newer(bigEndian32(header + 60)))
            return problem;
        // 1: rollback journal, 2: WAL. SQLite would read a store with a larger writing
        // version but refuse every write as "readonly"; this program never wrote one.
        if (header[18] < 1 || header[18] > 2 || header[19] < 1 || header[19] > 2)
            return refusal(Kind::Damaged, name + " is damaged: its header gives file format " +
                                              std::to_string(header[18]) + " for writing and " +
                                              std::to_string(header[19]) +
                                              " for reading, where SQLite knows 1 and 2");
        // A file cut short (a copy broken off, a full disk on the way) reads as empty
        // pages only when those pages are reached; its header tells at once. The file
        // must hold every page its header counts, except those that the WAL beside it
        // holds (which may also make it longer).
        const bool pagesValid = bigEndian32(header + 24) == bigEndian32(header + 92);
        if (pagesValid && pageSize >= 512) {
            std::uint64_t expected = std::uint64_t{pages} * pageSize;
            if (m_journalFound) {
                if (const auto wal = readWal(withSuffix(m_real, "-wal"), pageSize)) {
                    expected = 0;
                    for (std::uint64_t page = wal->pages; page > size / pageSize; --page)
                        if (page >= wal->held.size() || !wal->held[page]) {
                            expected = page * pageSize;
                            break;
                        }
                }
            }
            if (size < expected)
                return refusal(Kind::Damaged, name + " is damaged: it holds " +
                                                  std::to_string(size) + " of its " +
                                                  std::to_string(expected) + " bytes");
        }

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
        if (version < kFirstSchemaVersion)
            return refusal(Kind::NotAStore,
                           name + " is not a siteharvest store: it has no store version");
        m_store->m_version = static_cast<int>(version);
        // Every column the program uses, named once: a file with our id but other tables
        // is refused here, before a writer switches its journal.
        Statement probe;
        if (const int rc = prepare(db, version == 1 ? kSchemaProbeV1Sql : kSchemaProbeSql, probe);
            rc == SQLITE_ERROR)
            return refusal(Kind::NotAStore,
                           name + " is not a siteharvest store: " + sqlite3_errmsg(db));
        else if (rc != SQLITE_OK)
            return m_store->failure(rc, "read");
        return wholeness();
    }

    // SQLite's quick_check (every page readable and in order, NOT NULL and CHECK kept), and
    // the layout's rules that it does not look at: every page belongs to a keyword, every
    // row to a page. A store the check passes can still break them (a user's sqlite3
    // without foreign keys on); such a store is damaged too.
    std::optional<StoreError> wholeness() {
        sqlite3* db = m_store->db();
        const std::string name = quoted(m_file);
        std::vector<std::string> found;
        Statement check;
        int rc =
            prepare(db, "PRAGMA quick_check(" + std::to_string(kProblemsNamed + 1) + ")", check);
        if (rc == SQLITE_OK) {
            const StatementUse use(check);
            while ((rc = use.step()) == SQLITE_ROW) {
                std::string line(columnBytes(use.get(), 0));
                if (line == "ok")
                    continue;
                // "*** in database main ***\nPage 7: ..." becomes "Page 7: ...".
                for (std::size_t start = 0; start < line.size();) {
                    std::size_t end = line.find('\n', start);
                    if (end == std::string::npos)
                        end = line.size();
                    const std::string part = line.substr(start, end - start);
                    if (!part.empty() && part.rfind("***", 0) != 0)
                        found.push_back(part);
                    start = end + 1;
                }
            }
        }
        if (rc != SQLITE_DONE)
            return m_store->failure(rc, "read");
        if (!found.empty()) {
            std::string list;
            for (std::size_t i = 0; i < found.size() && i < kProblemsNamed; ++i)
                list += (i == 0 ? "" : "; ") + found[i];
            if (found.size() > kProblemsNamed)
                list += "; and more";
            return refusal(StoreError::Kind::Damaged,
                           name + " is damaged: SQLite's quick_check finds: " + list);
        }
        {
            struct Rule {
                const char* sql;
                const char* broken;
            };
            for (const Rule& rule :
                 {Rule{"SELECT 1 FROM pages p WHERE NOT EXISTS "
                       "(SELECT 1 FROM keywords k WHERE k.id = p.keyword_id) LIMIT 1",
                       "a page without its keyword"},
                  // Once per page of rows, not per row: a tenth of the time on a large store.
                  m_store->m_version == 1
                      ? Rule{"SELECT 1 FROM (SELECT DISTINCT keyword_id, page FROM rows) r "
                             "WHERE NOT EXISTS (SELECT 1 FROM pages p WHERE p.keyword_id = "
                             "r.keyword_id AND p.page = r.page) LIMIT 1",
                             "a row without its page"}
                      : Rule{"SELECT 1 FROM (SELECT DISTINCT keyword_id, engine, page FROM rows) "
                             "r WHERE NOT EXISTS (SELECT 1 FROM pages p WHERE p.keyword_id = "
                             "r.keyword_id AND p.engine = r.engine AND p.page = r.page) LIMIT 1",
                             "a row without its page"}}) {
                std::int64_t one = 0;
                rc = queryInt(db, rule.sql, one);
                if (rc == SQLITE_OK)
                    return refusal(StoreError::Kind::Damaged,
                                   name + " is damaged: it holds " + rule.broken);
                if (rc != SQLITE_ERROR)
                    return m_store->failure(rc, "read");
            }
        }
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
            ";\nPRAGMA user_version = " + std::to_string(kSchemaVersion) + ";\n" + schemaSql() +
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

    // A store of an older layout, opened for writing, becomes one of this layout before
    // anything else is written to it: in one transaction, so that a run killed part-way
    // leaves the old store untouched (its WAL holds no commit of the upgrade) and a run
    // that commits leaves the whole new one. Foreign keys are off meanwhile, as SQLite
    // requires for replacing tables that refer to each other; the copied pages and rows
    // passed the wholeness check just before.
    std::optional<StoreError> upgrade() {
        sqlite3* db = m_store->db();
        if (const int rc = execute(db, "PRAGMA foreign_keys = OFF"); rc != SQLITE_OK)
            return m_store->failure(rc, "upgrade");
        const std::string sql = "BEGIN IMMEDIATE;\n" + upgradeFromVersion1Sql() + "COMMIT;";
        if (const int rc = execute(db, sql.c_str()); rc != SQLITE_OK) {
            StoreError error = m_store->failure(rc, "upgrade");
            if (!sqlite3_get_autocommit(db))
                execute(db, "ROLLBACK");
            return error;
        }
        if (const int rc = execute(db, "PRAGMA foreign_keys = ON"); rc != SQLITE_OK)
            return m_store->failure(rc, "set up");
        m_store->m_version = kSchemaVersion;
        return std::nullopt;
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
    bool m_readOnly = false;  // a reader that cannot write the store or make its journals
    FileId m_id;              // a reader's file
    bool m_new = false;
    bool m_created = false;
    bool m_journalFound = false;
};

StoreError StoreFile::checkName() {
    if (m_moved || m_access != Access::Write || m_real.empty())
        return m_moved;
    struct stat st {};
    std::string now;
    if (::stat(m_real.c_str(), &st) != 0)
        now = errno == ENOENT || errno == ENOTDIR
                  ? "the name leads to no file any more"
                  : "the name cannot be followed (" + systemText(errno) + ")";
    else if (idOf(st) != m_lock.id())
        now = "the name leads to another file";
    else
        return {};
    m_moved = {StoreError::Kind::Moved, "cannot write " + quoted(m_file) + ": " + now +
                                            ", not to the one this run opened (it was moved, "
                                            "replaced or removed)"};
    return m_moved;
}

void StoreFile::keepPagesInHeldFile() {
    // Best effort: should the checkpoint not finish (a reader holds an old snapshot), the
    // pages stay in the journal, which is then still not removed by name.
    (void)sqlite3_wal_checkpoint_v2(m_db.get(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                    nullptr);
    sqlite3_db_config(m_db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

std::unique_ptr<StoreFile> StoreFile::open(const fs::path& file, Access access, StoreError& error) {
    return StoreOpener(file, access).open(error);
}

std::unique_ptr<StoreFile> StoreFile::openInMemory(StoreError& error) {
    std::unique_ptr<StoreFile> store(new StoreFile("(memory)", Access::Write));
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(":memory:", &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    store->m_db.reset(raw);
    if (rc != SQLITE_OK) {
        error = store->failure(rc, "create");
        return nullptr;
    }
    sqlite3_extended_result_codes(store->db(), 1);
    const std::string sql = "PRAGMA foreign_keys = ON;\nBEGIN;\nPRAGMA application_id = " +
                            std::to_string(kApplicationId) +
                            ";\nPRAGMA user_version = " + std::to_string(kSchemaVersion) + ";\n" +
                            schemaSql() + "COMMIT;";
    if (const int created = execute(store->db(), sql.c_str()); created != SQLITE_OK) {
        error = store->failure(created, "create");
        return nullptr;
    }
    error = {};
    return store;
}

}  // namespace sh::store
