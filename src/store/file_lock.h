#pragma once

// Keeping a second writer off a store.
//
// A writer holds flock(LOCK_EX) on a descriptor of the store file itself. Linux keeps flock
// locks apart from the fcntl record locks that SQLite takes, so readers (export, status, a
// user's sqlite3) still read while a search writes; and the kernel drops the lock when its
// process ends, however it ends, so a killed run leaves nothing stale behind.
//
// The catch: fcntl record locks belong to a process and a file, and closing *any*
// descriptor of that file in the process drops all of them. SQLite guards its own
// descriptors against this, but the lock's descriptor is ours. Closing it while another
// connection of this process has the same file open would silently take that
// connection's locks away, and another process could then checkpoint and delete a WAL
// the connection still writes to. So every connection marks its file as in use
// (FileUse) while it is open, and a lock's descriptor let go meanwhile is unlocked at
// once but closed only when the last use of its file ends.

#include <sys/types.h>

#include <compare>
#include <optional>

namespace sh::store {

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    friend auto operator<=>(const FileId&, const FileId&) = default;
};

// Marks a file as open by a connection of this process, for the life of the object.
class FileUse {
public:
    FileUse() = default;
    explicit FileUse(FileId id);
    ~FileUse();
    FileUse(FileUse&& other) noexcept : m_id(other.m_id) { other.m_id.reset(); }
    FileUse& operator=(FileUse&& other) noexcept;
    FileUse(const FileUse&) = delete;
    FileUse& operator=(const FileUse&) = delete;

private:
    std::optional<FileId> m_id;
};

// Owns a descriptor of a store file and, once tryLock succeeded, the writer's lock.
class WriterLock {
public:
    WriterLock() = default;
    WriterLock(int fd, FileId id) : m_fd(fd), m_id(id) {}
    ~WriterLock();
    WriterLock(WriterLock&& other) noexcept;
    WriterLock& operator=(WriterLock&& other) noexcept;
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    // Takes the lock without waiting. 0 on success; EWOULDBLOCK when another descriptor
    // holds it (another process, or another store object of this one); errno otherwise.
    int tryLock();

    int fd() const { return m_fd; }
    FileId id() const { return m_id; }

private:
    void release() noexcept;

    int m_fd = -1;
    FileId m_id;
};

// The process holding the writer's lock on a file, as /proc/locks tells it; 0 when it
// cannot tell (no /proc, or a holder outside this process's PID namespace).
pid_t writerLockHolder(FileId id);

}  // namespace sh::store
