/*
 * Opens the stores a batch reads and writes, and keeps a store to one search service's address.
 * Before anything is opened, the -o file is compared by device and inode, or by resolved path when
 * it does not exist, with each store and the journals SQLite keeps beside it; then the
 * --skip-known stores are opened in order, and the batch's own store last. keepSearchSource
 * compares the address recorded under kSearchSourceKey with the one searchSource derives for this
 * run, and records it when the store has none.
 */
#include "cli/batch_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <system_error>

#include "harvest/harvest_run.h"
#include "cli/command_line.h"

namespace sh::cli {

namespace {

namespace fs = std::filesystem;

// A path with every symbolic link on the way followed, a last one that leads nowhere yet
// too: the file that writing to the path would make or replace.
fs::path resolved(const fs::path& path) {
    // A path that cannot be made absolute is returned as given; any later error returns the path
    // resolved so far.
    std::error_code error;
    fs::path current = fs::absolute(path, error);
    if (error)
        return path;
    // The hop limit of the kernel's own path walk.
    for (int hops = 0; hops < 40; ++hops) {
        const fs::path canonical = fs::weakly_canonical(current, error);
        if (error)
            return current;
        current = canonical;
        if (!fs::is_symlink(fs::symlink_status(current, error)) || error)
            return current;
        const fs::path target = fs::read_symlink(current, error);
        if (error)
            return current;
        // A relative target is joined to the link's directory; the next pass canonicalises the
        // joined path, up to 40 hops in all.
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return current;
}

// A file as the system tells files apart: its device and inode when it exists; the
// resolved path where it would be made otherwise.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    fs::path path;
};

FileIdentity identify(const fs::path& path) {
    FileIdentity id;
    id.path = resolved(path);
    struct stat st {};
    // stat follows links, so every path that reaches one file yields the same device and inode
    // pair.
    if (::stat(id.path.c_str(), &st) == 0) {
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
    }
    return id;
}

// Existing files match by device and inode, missing ones by resolved path; one of each never
// matches.
bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    if (a.exists != b.exists)
        return false;
    if (a.exists)
        return a.device == b.device && a.inode == b.inode;
    return a.path == b.path;
}

// What the -o file would replace among a store and the journals SQLite keeps beside it
// (named after the store's resolved path); nothing when it is none of them.
std::optional<std::string> storeFileHit(const FileIdentity& output, const std::string& store) {
    const FileIdentity id = identify(store);
    if (sameFile(output, id))
        return std::string();
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        // Journal names are built from the store's resolved path, not the name given, so a store
        // reached through a link is guarded too.
        if (sameFile(output, identify(id.path.string() + suffix)))
            return suffix;
    }
    return std::nullopt;
}

// Why the -o file cannot be written without harm to a store; empty when it can.
std::string outputStoreProblem(const Options& options) {
    if (!options.outputFile)
        return {};
    const FileIdentity output = identify(*options.outputFile);
    const auto problem = [&](const std::string& store, const std::string& whose,
                             const std::string& suffix) {
        const std::string what = suffix.empty() ? whose + " " + singleQuoted(store)
                                                : singleQuoted(store + suffix) +
                                                      ", which SQLite keeps beside " + whose +
                                                      " " + singleQuoted(store);
        return "the output file " + singleQuoted(*options.outputFile) + " is " + what +
               ": writing the list there would destroy the store";
    };
    // The batch's store is checked first, then each --skip-known store; only the first hit is
    // reported.
    if (options.storeFile)
        if (auto hit = storeFileHit(output, *options.storeFile))
            return problem(*options.storeFile, "the batch's store", *hit);
    for (const std::string& file : options.skipKnown)
        if (auto hit = storeFileHit(output, file))
            return problem(file, "the --skip-known store", *hit);
    return {};
}

}  // namespace

int storeExitStatus(const sh::store::StoreError& error) {
    using Kind = sh::store::StoreError::Kind;
    switch (error.kind) {
        case Kind::None:
            return kExitSuccess;
        case Kind::Io:
        case Kind::Moved:
            return kExitFailure;
        case Kind::Busy:
        case Kind::NotAStore:
        case Kind::NewerSchema:
        case Kind::Damaged:
        case Kind::ReadOnly:
        case Kind::CannotCreate:
        case Kind::HardLinked:
            return kExitUsage;
    }
    return kExitFailure;
}

int openBatchStores(const Options& options, sh::store::HarvestStore::Mode mode, Reporter& report,
                    BatchStores& stores) {
    // Checked before any store opens, so a refused -o file leaves no new store behind.
    if (std::string why = outputStoreProblem(options); !why.empty()) {
        report.error(why);
        return kExitUsage;
    }
    sh::store::StoreError error;
    for (const std::string& file : options.skipKnown) {
        // Compared as files, so a link to the batch's store, or another spelling of its path, is
        // caught too.
        if (options.storeFile && sameFile(identify(file), identify(*options.storeFile))) {
            report.error("--skip-known " + singleQuoted(file) +
                         " names the batch's own store: every site would be skipped");
            return kExitUsage;
        }
        auto known = sh::store::KnownSites::open(file, error);
        // Stores opened before a failure remain in stores.known.
        if (!known) {
            report.error(error.message);
            return storeExitStatus(error);
        }
        if (!known->note().empty())
            report.warning(known->note());
        stores.known.push_back(std::move(known));
    }
    if (options.storeFile)
        stores.batch = sh::store::HarvestStore::open(*options.storeFile, mode, error);
    else
        stores.batch = sh::store::HarvestStore::openInMemory(error);
    if (!stores.batch) {
        report.error(error.message);
        return storeExitStatus(error);
    }
    if (!stores.batch->note().empty())
        report.warning(stores.batch->note());
    return kExitSuccess;
}

std::string searchSource() {
    // Scheme and host of the address a page is asked at, port included.
    std::string address = sh::harvest::searchAddress(sh::text::Text("x"), 1).bytes();
    const std::size_t host = address.find("://");
    const std::size_t path = address.find('/', host == std::string::npos ? 0 : host + 3);
    if (path != std::string::npos)
        address.resize(path);
    // Lower-cased so that spellings differing only in case compare equal with the recorded value.
    std::transform(address.begin(), address.end(), address.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return address;
}

int keepSearchSource(sh::store::HarvestStore& store, Reporter& report) {
    const std::string source = searchSource();
    const std::optional<std::string> recorded = store.metadata(kSearchSourceKey);
    // A matching record needs no write.
    if (recorded && *recorded == source)
        return kExitSuccess;
    // A store recorded for another address is refused, naming both addresses.
    if (recorded) {
        report.error("the store " + singleQuoted(store.file().string()) +
                     " holds pages that the search service baidu answered at " + *recorded +
                     ", and this run would ask it at " + source +
                     ": the two would be mixed in one list. Use another store, or set "
                     "SITEHARVEST_SEARCH_HOST as for the earlier runs of this batch.");
        return kExitUsage;
    }
    // A store with no record yet gets this run's address; a failed write ends in kExitFailure.
    if (const sh::store::StoreError error = store.setMetadata(kSearchSourceKey, source); error) {
        report.error(error.message);
        return kExitFailure;
    }
    return kExitSuccess;
}

}  // namespace sh::cli
