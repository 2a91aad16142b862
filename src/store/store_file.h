#pragma once

// Opening a store file: deciding whether it is a store of ours that this program can use,
// before anything is written to it; creating a new one; and, for a writer, holding the
// lock that keeps every other writer out (file_lock.h).

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "store/file_lock.h"
#include "store/harvest_store.h"
#include "store/schema.h"
#include "store/sqlite_owner.h"

namespace sh::store {

class StoreFile {
public:
    enum class Access { Write, Read };

    // The checks and refusals HarvestStore::open promises. A writer's connection has
    // synchronous=FULL and foreign keys on; a reader's is query-only, or read-only where
    // the store cannot be written.
    static std::unique_ptr<StoreFile> open(const std::filesystem::path& file, Access access,
                                           StoreError& error);
    // A new store in memory, for a batch that keeps no file: gone when it closes.
    static std::unique_ptr<StoreFile> openInMemory(StoreError& error);
    ~StoreFile() = default;

    sqlite3* db() const { return m_db.get(); }
    Access access() const { return m_access; }
    const std::filesystem::path& file() const { return m_file; }
    const std::string& note() const { return m_note; }
    // The layout version of the open store: kSchemaVersion, except for an older store
    // opened for reading, which is read as it is (a writer has upgraded it).
    int version() const { return m_version; }
    // A reader's store, found upgraded by a writer since it was opened.
    void setVersion(int version) { m_version = version; }

    // For a writer, before each commit: whether the name it opened still leads to the file
    // it holds (same device and inode). Moved when not, and from then on; None otherwise
    // (always for a store in memory).
    StoreError checkName();
    // After Moved, with no transaction open: every committed page goes from the journal
    // into the file held, through SQLite's own descriptors, and the journal is emptied, so
    // the file is whole wherever it now is and a journal left under the old name holds
    // nothing that could be applied to another file. Closing then removes nothing by name.
    void keepPagesInHeldFile();

    // The error of a failed SQLite call on this file: "cannot <doing> 'x.db': <errmsg>",
    // its kind from the result code.
    StoreError failure(int rc, std::string_view doing) const;

private:
    StoreFile(std::filesystem::path file, Access access)
        : m_file(std::move(file)), m_access(access) {}

    std::filesystem::path m_file;
    std::filesystem::path m_real;  // absolute, links resolved once at opening; empty in memory
    Access m_access;
    std::string m_note;
    int m_version = kSchemaVersion;
    StoreError m_moved;
    // Destroyed in reverse: the connection closes first, then this process stops using
    // the file, and only then may the lock's descriptor be closed.
    WriterLock m_lock;
    FileUse m_use;
    Database m_db;

    friend class StoreOpener;
};

// The kind of error an SQLite result code stands for.
StoreError::Kind errorKind(int rc);

// A file name as messages show it: 'x.db'.
std::string quoted(const std::filesystem::path& file);

}  // namespace sh::store
