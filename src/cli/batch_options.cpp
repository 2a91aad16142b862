/*
 * Turns the parsed options into what a batch runs with: the routes (the --proxy addresses, then
 * those of the proxy file, read whole and checked line by line), the filters for replaying stored
 * pages, and the opened stores. Before any store is opened, the -o file is compared with each
 * store and the journals beside it, by device and inode, or by fully resolved path when it does
 * not exist yet, so that the output cannot overwrite one. storeExitStatus turns a store's failure
 * into the exit status that openBatchStores returns for the first store that cannot be used.
 */
#include "cli/batch_options.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <system_error>

#include "batch/proxy_address.h"
#include "cli/batch_input.h"
#include "cli/command_line.h"

namespace sh::cli {

using sh::batch::kDirectRoute;
using sh::batch::parseProxyAddress;
using sh::batch::ProxyAddress;

namespace {

// Larger proxy files are refused rather than read into memory.
constexpr std::size_t kMaxProxyFileBytes = 16u << 20;

// Reads the file, or standard input when the path is "-", in 64 KiB chunks, and stops with a
// reason as soon as more than kMaxProxyFileBytes have been gathered: a file of exactly 16 MiB is
// accepted, one byte more is refused. `content` keeps whatever was appended before a failure.
bool readWhole(const std::string& path, std::string& content, std::string& why) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (path != "-") {
        file.open(path, std::ios::binary);
        if (!file) {
            // The reason comes from errno as the failed open left it.
            why = std::strerror(errno);
            return false;
        }
        in = &file;
    }
    char buffer[65536];
    // read fails on the final short chunk yet still sets gcount, so the second test keeps those
    // bytes; the loop ends when a read yields nothing.
    while (in->read(buffer, sizeof buffer) || in->gcount() > 0) {
        content.append(buffer, static_cast<std::size_t>(in->gcount()));
        if (content.size() > kMaxProxyFileBytes) {
            why = "it is larger than " + std::to_string(kMaxProxyFileBytes >> 20) + " MiB";
            return false;
        }
    }
    // Reaching the end sets eof and fail, which are expected; only bad marks a read that went
    // wrong.
    if (in->bad()) {
        why = "a read failed";
        return false;
    }
    return true;
}

// Drops spaces, tabs and carriage returns at both ends, so CRLF lines read like LF ones: " a:1\r"
// gives "a:1", and a line of blanks alone gives an empty view.
std::string_view trimmed(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string_view::npos)
        return {};
    const std::size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

}  // namespace

bool gatherRoutes(const Options& options, Reporter& report, std::vector<RouteSpec>& routes) {
    std::vector<std::string> proxies = options.proxies;
    if (options.proxyFile) {
        std::string content;
        std::string why;
        if (!readWhole(*options.proxyFile, content, why)) {
            report.error("cannot read proxy file " + singleQuoted(*options.proxyFile) + ": " +
                         why);
            return false;
        }
        // A UTF-8 byte-order mark would otherwise stick to the first address and make it
        // unparsable.
        if (content.starts_with("\xEF\xBB\xBF"))
            content.erase(0, 3);
        std::size_t number = 0;
        for (std::size_t at = 0; at < content.size();) {
            // The last line may lack a newline; find returns npos then, and min clamps the end to
            // the content's size.
            const std::size_t end = std::min(content.find('\n', at), content.size());
            const std::string_view line = trimmed(std::string_view(content).substr(at, end - at));
            at = end + 1;
            // Every line is counted, blank and comment lines too, so the number reported is the
            // line's number in the file.
            ++number;
            if (line.empty() || line.front() == '#')
                continue;
            if (std::string problem = proxyProblem(line); !problem.empty()) {
                // The check speaks of the option; here it is a line of the file.
                if (problem.starts_with("--proxy: "))
                    problem.erase(0, 9);
                // Stops at the first bad line; `routes` is untouched then, since it is filled only
                // after the whole file has passed.
                report.error("proxy file " + singleQuoted(*options.proxyFile) + ", line " +
                             std::to_string(number) + ": " + problem);
                return false;
            }
            // Lines of the file come after the --proxy addresses, so when both give one route, the
            // spelling from the command line is the one kept.
            proxies.emplace_back(line);
        }
    }

    // Every route starts from these same request settings; only its proxy differs.
    const sh::harvest::ServiceSettings common = serviceSettings(options);
    std::map<std::string, std::optional<std::string>> passwords;  // by key, the first given
    for (const std::string& proxy : proxies) {
        std::string problem;
        const std::optional<ProxyAddress> address = parseProxyAddress(proxy, problem);
        if (!address) {
            // Checked when the options were read; kept from the command line all the same.
            report.error("--proxy: " + problem);
            return false;
        }
        // Keyed by the route's key, so two spellings of one proxy make one route; the map
        // remembers the password of the first spelling.
        const auto [first, added] = passwords.try_emplace(address->key(), address->password);
        if (!added) {
            // A later spelling without a password is dropped silently; one whose password differs
            // from the first, including when the first had none, warns.
            if (address->password && first->second != address->password)
                report.warning("proxy " + singleQuoted(address->key()) +
                               " is listed more than once with different passwords; the "
                               "first one is used");
            continue;
        }
        // Only whether a password was given goes beside the shown and key forms; the proxy setting
        // takes the connection form of the address.
        RouteSpec route{address->shown(), address->key(), common, address->password.has_value()};
        route.settings.proxy = Text(address->forConnection());
        routes.push_back(std::move(route));
    }
    // With no proxy at all, a single direct route is used, with the same common settings.
    if (routes.empty())
        routes.push_back({kDirectRoute, kDirectRoute, common});
    return true;
}

// Copies the page, uniqueness and across switches; domains are asked for only for TSV or JSON
// output. The exclusion list is loaded last, so the other fields are set even when it returns
// false.
bool replayFiltersFor(const Options& options, Reporter& report, ReplayFilters& filters) {
    filters.allPages = options.allPages;
    filters.unique = options.unique;
    filters.across = options.across;
    filters.domains = options.format == Format::Tsv || options.format == Format::Json;
    return loadExclusions(options, report, filters.exclusions);
}

namespace {

namespace fs = std::filesystem;

// A path with every symbolic link on the way followed, a last one that leads nowhere yet
// too: the file that writing to the path would make or replace.
fs::path resolved(const fs::path& path) {
    // A path that cannot be made absolute is returned as given; every later error returns the path
    // resolved so far.
    std::error_code error;
    fs::path current = fs::absolute(path, error);
    if (error)
        return path;
    // The hop limit of the kernel's own path walk.
    for (int hops = 0; hops < 40; ++hops) {
        // weakly_canonical resolves links and dot entries in the part of the path that exists and
        // keeps the rest as written; a link whose target is missing stays as the last component
        // and is followed below.
        const fs::path canonical = fs::weakly_canonical(current, error);
        if (error)
            return current;
        current = canonical;
        if (!fs::is_symlink(fs::symlink_status(current, error)) || error)
            return current;
        const fs::path target = fs::read_symlink(current, error);
        if (error)
            return current;
        // A relative link target is taken from the link's own directory: a link /d/out pointing to
        // ../f continues at /d/../f, which the next pass tidies.
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    // After 40 hops, as in a loop of links, the path reached so far is returned.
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

// stat follows links, so two paths to one file, through a symbolic link, a hard link or another
// spelling, give the same device and inode.
FileIdentity identify(const fs::path& path) {
    FileIdentity id;
    id.path = resolved(path);
    struct stat st {};
    if (::stat(id.path.c_str(), &st) == 0) {
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
    }
    return id;
}

// A file that exists never matches one that does not; two missing files match only when their
// resolved paths are equal.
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
    // Journals are looked for beside the resolved store, so for a store reached through a link
    // they are those next to the link's target.
    const FileIdentity id = identify(store);
    if (sameFile(output, id))
        return std::string();
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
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
    // Names the journal and the store it sits beside when the suffix is not empty, as in
    // 'b.db-wal', which SQLite keeps beside the batch's store 'b.db'.
    const auto problem = [&](const std::string& store, const std::string& whose,
                             const std::string& suffix) {
        const std::string what = suffix.empty() ? whose + " " + singleQuoted(store)
                                                : singleQuoted(store + suffix) +
                                                      ", which SQLite keeps beside " + whose +
                                                      " " + singleQuoted(store);
        return "the output file " + singleQuoted(*options.outputFile) + " is " + what +
               ": writing the list there would destroy the store";
    };
    // The batch's store is checked before the --skip-known stores, and only the first hit is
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
    // A kind not listed leaves the switch and gets kExitFailure.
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
    // The output check runs before any store is opened, so a conflict leaves no store file
    // created.
    if (std::string why = outputStoreProblem(options); !why.empty()) {
        report.error(why);
        return kExitUsage;
    }
    sh::store::StoreError error;
    for (const std::string& file : options.skipKnown) {
        // Checked for each --skip-known file before it is opened; a store skipping its own sites
        // would drop every row.
        if (options.storeFile && sameFile(identify(file), identify(*options.storeFile))) {
            report.error("--skip-known " + singleQuoted(file) +
                         " names the batch's own store: every site would be skipped");
            return kExitUsage;
        }
        auto known = sh::store::KnownSites::open(file, error);
        // On a failure the stores opened so far stay in stores.known; the status returned is that
        // of this store.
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
    // Every --skip-known store is already open when the batch's store fails here.
    if (!stores.batch) {
        report.error(error.message);
        return storeExitStatus(error);
    }
    if (!stores.batch->note().empty())
        report.warning(stores.batch->note());
    return kExitSuccess;
}

int keepSearchSourceStatus(sh::store::HarvestStore& store, Reporter& report) {
    // NotRecorded, and any value outside the switch, end in kExitFailure.
    switch (sh::batch::keepSearchSource(store, report)) {
        case sh::batch::SourceCheck::Kept:
            return kExitSuccess;
        case sh::batch::SourceCheck::OtherSource:
            return kExitUsage;
        case sh::batch::SourceCheck::NotRecorded:
            break;
    }
    return kExitFailure;
}

}  // namespace sh::cli
