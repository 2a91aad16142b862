// A power cut loses what the disk was never asked to keep: every write since the last sync
// of its file. A killed process loses nothing the kernel already has, so the kill tests
// cannot tell a store that syncs each commit from one that does not; this one can.
//
// The store is opened through an SQLite VFS over the default one that remembers, for each
// file, its content as of its last sync. "Cutting the power" puts every file back to that
// content, and removes those never synced. A removal counts as kept at once, and a file
// that existed before SQLite opened it counts as synced as it was then.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "store/harvest_store.h"
#include "store_test_support.h"

namespace sh::store {

namespace {

using namespace sh::store::testing;
using Mode = HarvestStore::Mode;

class PowerCutVfs {
public:
    // Becomes SQLite's default VFS until the object is destroyed.
    PowerCutVfs() {
        s_instance = this;
        m_base = sqlite3_vfs_find(nullptr);
        m_vfs = *m_base;  // the calls not wrapped below go straight to the base
        m_vfs.zName = "power-cut";
        m_vfs.szOsFile = static_cast<int>(sizeof(File)) + m_base->szOsFile;
        m_vfs.xOpen = &PowerCutVfs::open;
        m_vfs.xDelete = &PowerCutVfs::remove;
        m_vfs.pNext = nullptr;
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~PowerCutVfs() {
        sqlite3_vfs_unregister(&m_vfs);
        sqlite3_vfs_register(m_base, 1);
        s_instance = nullptr;
    }
    PowerCutVfs(const PowerCutVfs&) = delete;
    PowerCutVfs& operator=(const PowerCutVfs&) = delete;

    // What the disk would hold after a power cut now: each file's content at its last
    // sync; nothing for a file never synced.
    std::map<std::string, std::optional<std::string>> kept() const {
        std::map<std::string, std::optional<std::string>> files;
        for (const std::string& path : m_seen) {
            const auto found = m_synced.find(path);
            if (found != m_synced.end())
                files[path] = found->second;
            else
                files[path] = std::nullopt;
        }
        return files;
    }

    // Puts the files back as `kept` had them.
    static void restore(const std::map<std::string, std::optional<std::string>>& files) {
        for (const auto& [path, content] : files) {
            std::error_code ec;
            if (content)
                writeFile(path, *content);
            else
                fs::remove(path, ec);
        }
    }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file* real;  // the base VFS's file, just behind this struct
        std::string* path;   // null for files without a name (temporary ones)
    };

    static File* self(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
    static sqlite3_file* real(sqlite3_file* file) { return self(file)->real; }

    static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
        PowerCutVfs& vfs = *s_instance;
        File* f = self(file);
        f->real = reinterpret_cast<sqlite3_file*>(f + 1);
        f->path = nullptr;
        f->base.pMethods = nullptr;
        if (name) {
            const std::string path = name;
            std::error_code ec;
            if (!vfs.m_synced.count(path) && fs::exists(path, ec))
                vfs.m_synced[path] = readFile(path);
            vfs.m_seen.insert(path);
            f->path = new std::string(path);
        }
        const int rc = vfs.m_base->xOpen(vfs.m_base, name, f->real, flags, outFlags);
        if (rc == SQLITE_OK && f->real->pMethods)
            f->base.pMethods = &kMethods;
        else {
            delete f->path;
            f->path = nullptr;
        }
        return rc;
    }

    static int remove(sqlite3_vfs*, const char* name, int syncDir) {
        PowerCutVfs& vfs = *s_instance;
        vfs.m_synced.erase(name);
        return vfs.m_base->xDelete(vfs.m_base, name, syncDir);
    }

    static int close(sqlite3_file* file) {
        const int rc = real(file)->pMethods->xClose(real(file));
        delete self(file)->path;
        return rc;
    }
    static int sync(sqlite3_file* file, int flags) {
        const int rc = real(file)->pMethods->xSync(real(file), flags);
        if (rc == SQLITE_OK && self(file)->path)
            s_instance->m_synced[*self(file)->path] = readFile(*self(file)->path);
        return rc;
    }
    static int read(sqlite3_file* f, void* data, int size, sqlite3_int64 offset) {
        return real(f)->pMethods->xRead(real(f), data, size, offset);
    }
    static int write(sqlite3_file* f, const void* data, int size, sqlite3_int64 offset) {
        return real(f)->pMethods->xWrite(real(f), data, size, offset);
    }
    static int truncate(sqlite3_file* f, sqlite3_int64 size) {
        return real(f)->pMethods->xTruncate(real(f), size);
    }
    static int fileSize(sqlite3_file* f, sqlite3_int64* size) {
        return real(f)->pMethods->xFileSize(real(f), size);
    }
    static int lock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
    static int unlock(sqlite3_file* f, int level) {
        return real(f)->pMethods->xUnlock(real(f), level);
    }
    static int checkReservedLock(sqlite3_file* f, int* out) {
        return real(f)->pMethods->xCheckReservedLock(real(f), out);
    }
    static int fileControl(sqlite3_file* f, int op, void* arg) {
        // The store reads its header through the file SQLite holds: that is this one, and
        // its reads are passed on.
        return real(f)->pMethods->xFileControl(real(f), op, arg);
    }
    static int sectorSize(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
    static int deviceCharacteristics(sqlite3_file* f) {
        return real(f)->pMethods->xDeviceCharacteristics(real(f));
    }
    static int shmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
        return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
    }
    static int shmLock(sqlite3_file* f, int offset, int n, int flags) {
        return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
    }
    static void shmBarrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
    static int shmUnmap(sqlite3_file* f, int deleteFlag) {
        return real(f)->pMethods->xShmUnmap(real(f), deleteFlag);
    }
    // No memory-mapped reads: every page comes through read() above.
    static int fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
        *out = nullptr;
        return SQLITE_OK;
    }
    static int unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

    static inline const sqlite3_io_methods kMethods = {3,
                                                       close,
                                                       read,
                                                       write,
                                                       truncate,
                                                       sync,
                                                       fileSize,
                                                       lock,
                                                       unlock,
                                                       checkReservedLock,
                                                       fileControl,
                                                       sectorSize,
                                                       deviceCharacteristics,
                                                       shmMap,
                                                       shmLock,
                                                       shmBarrier,
                                                       shmUnmap,
                                                       fetch,
                                                       unfetch};

    static inline PowerCutVfs* s_instance = nullptr;
    sqlite3_vfs* m_base = nullptr;
    sqlite3_vfs m_vfs{};
    std::set<std::string> m_seen;
    std::map<std::string, std::string> m_synced;
};

// Each page is reported recorded only once its commit is on the disk, so all of them
// outlive the cut, whole.
TEST(PowerCut, EveryPageReportedRecordedSurvivesLosingThePower) {
    TempDir dir;
    const fs::path file = dir / "batch.db";
    std::map<std::string, std::optional<std::string>> afterCut;
    {
        PowerCutVfs vfs;
        auto store = openStore(file);
        ASSERT_TRUE(store);
        ASSERT_FALSE(store->addKeywords({"k"}, 50, 0));
        for (int page = 1; page <= 5; ++page)
            ASSERT_FALSE(store->recordPage(donePage("k", page, rowsFor(page))));
        afterCut = vfs.kept();  // the power goes here, the store still open
        // What SQLite does on closing never reaches the disk.
        store.reset();
        PowerCutVfs::restore(afterCut);
    }
    ASSERT_TRUE(afterCut.count(file.string() + "-wal")) << "the run kept no journal";

    auto store = openStore(file, Mode::Read);
    ASSERT_TRUE(store);
    const std::vector<PageRecord> pages = replay(*store, "k");
    ASSERT_EQ(pages.size(), 5u);
    for (const PageRecord& page : pages) EXPECT_EQ(page.rows, rowsFor(page.page)) << page.page;
}

}  // namespace

}  // namespace sh::store
