#include "store/file_lock.h"

#include <sys/file.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace sh::store {

namespace {

struct Uses {
    int connections = 0;
    std::vector<int> parked;  // descriptors waiting for the last connection to close
};

// Stores may live on several threads, each its own; the table is shared by all. Never
// destroyed, so a store that is itself a static object can still close at exit.
struct Registry {
    std::mutex mutex;
    std::map<FileId, Uses> files;
};

Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

void closeWhenUnused(FileId id, int fd) {
    Registry& r = registry();
    const std::lock_guard guard(r.mutex);
    const auto it = r.files.find(id);
    if (it != r.files.end() && it->second.connections > 0) {
        it->second.parked.push_back(fd);
        return;
    }
    ::close(fd);
}

}  // namespace

FileUse::FileUse(FileId id) : m_id(id) {
    Registry& r = registry();
    const std::lock_guard guard(r.mutex);
    ++r.files[id].connections;
}

FileUse::~FileUse() {
    if (!m_id)
        return;
    std::vector<int> parked;
    {
        Registry& r = registry();
        const std::lock_guard guard(r.mutex);
        const auto it = r.files.find(*m_id);
        if (it == r.files.end())
            return;
        if (--it->second.connections > 0)
            return;
        parked = std::move(it->second.parked);
        r.files.erase(it);
    }
    for (const int fd : parked) ::close(fd);
}

FileUse& FileUse::operator=(FileUse&& other) noexcept {
    if (this != &other) {
        FileUse gone(std::move(*this));
        m_id = std::exchange(other.m_id, std::nullopt);
    }
    return *this;
}

WriterLock::~WriterLock() {
    release();
}

WriterLock::WriterLock(WriterLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_id(other.m_id) {}

WriterLock& WriterLock::operator=(WriterLock&& other) noexcept {
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
        m_id = other.m_id;
    }
    return *this;
}

void WriterLock::release() noexcept {
    if (m_fd < 0)
        return;
    // Unlocked now, so the next writer need not wait for this process's readers.
    ::flock(m_fd, LOCK_UN);
    closeWhenUnused(m_id, std::exchange(m_fd, -1));
}

int WriterLock::tryLock() {
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return errno == EAGAIN ? EWOULDBLOCK : errno;
    }
    return 0;
}

pid_t writerLockHolder(FileId id) {
    // Lines read "1: FLOCK  ADVISORY  WRITE 4242 fe:01:1234567 0 EOF"; waiters add "->"
    // after the number. The device is major:minor in hex, the inode in decimal.
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, where;
        long pid = 0;
        fields >> number >> kind;
        if (kind != "FLOCK")
            continue;
        fields >> advisory >> access >> pid >> where;
        unsigned deviceMajor = 0, deviceMinor = 0;
        unsigned long long inode = 0;
        if (access != "WRITE" ||
            std::sscanf(where.c_str(), "%x:%x:%llu", &deviceMajor, &deviceMinor, &inode) != 3)
            continue;
        if (deviceMajor == major(id.device) && deviceMinor == minor(id.device) && inode == id.inode)
            return pid > 0 ? static_cast<pid_t>(pid) : 0;
    }
    return 0;
}

}  // namespace sh::store
