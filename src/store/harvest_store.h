#pragma once

// The harvest store: the pages a command-line batch fetched, in an SQLite file, so that a
// batch resumes after a block, an interrupt, a kill or a power cut, and its output is a
// replay of what was stored.
//
// Each page is committed in a transaction of its own, synced to disk before recordPage
// returns; a page is in the store with all its rows or not at all. One process writes a
// store at a time; any number read it meanwhile (a reader sees the pages committed when
// its read began). The layout, for users who query the file with sqlite3, is in schema.h.
//
// Texts reach the store as GBK and come back as the same bytes (see stored_text.h for how
// they are kept). Nothing throws; failures come back as a StoreError naming the file.
// A store object is not for concurrent use by several threads.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace sh::store {

using sh::text::Text;

// The search services a store keeps pages of, by the names the engines go by (the same as
// sh::engines::engineName gives; the store does not depend on the engines). Every page,
// row and route rest is one service's. Calls that leave the service out mean Baidu's, the
// one service a store of layout version 1 kept.
inline constexpr std::array<std::string_view, 5> kEngineNames = {"baidu", "sogou", "360", "shenma",
                                                                 "bing"};
inline constexpr std::string_view kDefaultEngine = "baidu";

// Whether `name` is one of kEngineNames, exactly.
bool isEngineName(std::string_view name);

struct StoreError {
    enum class Kind {
        None,
        Busy,          // another process (or store object) writes it
        NotAStore,     // missing (when reading), a folder, empty, not SQLite, or another
                       // program's SQLite file
        NewerSchema,   // written by a newer version of this program
        Damaged,       // SQLite finds it corrupt (its quick_check, or its rows break the
                       // layout's rules), or it is shorter than its header says
        ReadOnly,      // opened for writing but not writable; or a write to a store
                       // opened for reading
        CannotCreate,  // the file, or its -wal/-shm/-journal beside it, cannot be made
        Io,            // a read or write failed after opening: disk full, I/O error
        HardLinked,    // the file has more than one name: SQLite's journal follows the name
                       // it is opened by, so another name would read or finish another journal
        Moved,         // a writer's name no longer leads to the file it holds: the file was
                       // moved, replaced or removed while the run wrote it
    };
    Kind kind = Kind::None;
    std::string message;  // one line naming the file; empty for None
    explicit operator bool() const { return kind != Kind::None; }
};

enum class PageState { Done, Failed, Blocked };

struct StoredRow {
    Text site;  // GBK, as the readers gave them
    Text title;
};

struct PageRecord {
    Text keyword;
    std::string engine = std::string(kDefaultEngine);  // one of kEngineNames
    int page = 0;
    std::int64_t fetchedAt = 0;  // unix seconds
    std::string route;           // "direct" or the proxy's address
    PageState state = PageState::Done;
    std::string reason;           // Failed/Blocked: why ("HTTP 503", "time-out", ...)
    bool last = false;            // Done: the service has no page after this one
    std::vector<StoredRow> rows;  // Done: in page order, before any repeat/exclusion check
};

struct PageSummary {
    int page;
    PageState state;
    bool last;
};

struct KeywordInfo {
    Text keyword;
    int pages;  // the most pages a search asked for
};

struct KeywordStatus {
    Text keyword;
    int pages;
    int done = 0, failed = 0, blocked = 0;
    std::int64_t rows = 0;  // rows stored for its done pages
};

class HarvestStore {
public:
    enum class Mode {
        // A search: the file is created when missing (a missing file or one of 0 bytes
        // becomes a new store) and held exclusively until the store is destroyed.
        Write,
        // Export and status: the file is never created or written, and no writer's lock
        // is taken, so a running search does not stop it. SQLite makes a -wal and a -shm
        // file beside the store while it reads and removes them afterwards, except where
        // they were there before. A store that cannot be written here (the user may not
        // write it, or its folder takes no new file, as on a read-only mount) is read
        // without making anything: as a file nobody changes, or, where a journal lies
        // beside it, through that journal read-only.
        Read,
    };

    // Opens a store, checking that it is one of ours that this program understands, and
    // that it is whole (SQLite's quick_check, and the layout's own rules), before anything
    // is written to it: whatever is refused is left byte for byte as it was, and no file is
    // left behind. A store of layout version 1 (pages of Baidu only) opened for writing is
    // then upgraded to the current layout in one transaction: a run killed meanwhile
    // leaves the version-1 store as it was, and the next writer upgrades it. Opened for
    // reading, it is read as it is, unchanged, its pages and rests all Baidu's (and as the
    // current layout once a writer has upgraded it meanwhile).
    // `file` is a plain file name, never an SQLite URI; a symbolic link is
    // resolved here, once. nullptr and `error` set on failure; `error` cleared on success.
    // Refusals: Busy (Write only: another writer holds it; never waits), NotAStore,
    // NewerSchema, Damaged, ReadOnly (Write only: a file without write permission is
    // refused even where root could write it), CannotCreate, HardLinked, and Io for a disk
    // that refuses to take a new store or an upgrade ("cannot upgrade 'x.db': ...", the
    // store left as it was).
    static std::unique_ptr<HarvestStore> open(const std::filesystem::path& file, Mode mode,
                                              StoreError& error);
    // A store in memory, for a search that keeps no file: the same interface, so that its
    // output is a replay too. Gone when it is destroyed.
    static std::unique_ptr<HarvestStore> openInMemory(StoreError& error);

    // Closes; a clean close of the last connection leaves no -wal/-shm files behind.
    ~HarvestStore();
    HarvestStore(const HarvestStore&) = delete;
    HarvestStore& operator=(const HarvestStore&) = delete;

    // Registers a batch's keywords: new ones are appended in the order given (a keyword
    // keeps the place of its first addition) with added_at `now`, and each one's pages is
    // raised to `pages` when that is larger. One transaction: all or nothing.
    StoreError addKeywords(const std::vector<Text>& keywords, int pages, std::int64_t now);

    // Read failures (rare after a successful open: I/O errors, damage found late) give an
    // empty result, as for a store without that data.
    std::vector<KeywordInfo> keywords() const;  // in order of first addition
    std::optional<KeywordInfo> keyword(const Text& keyword) const;
    // Every stored page of a keyword from one service, ascending. An engine that is not one
    // of kEngineNames has no pages.
    std::vector<PageSummary> pageStates(const Text& keyword,
                                        std::string_view engine = kDefaultEngine) const;

    // Calls `visit` for each stored page of a keyword from one service, from 1 to maxPage,
    // ascending, with its rows (empty unless Done), one page in memory at a time. The pages form
    // one snapshot: pages a writer commits meanwhile are not seen. `visit` must not call this
    // store. A keyword that was never added has no pages (no error).
    StoreError forEachPage(const Text& keyword, int maxPage,
                           const std::function<void(const PageRecord&)>& visit,
                           std::string_view engine = kDefaultEngine) const;

    // Stores one page, replacing whatever the store held for (keyword, engine, page), rows
    // included; the rows of a page that is not Done are not kept. An engine that is not one
    // of kEngineNames is refused (Io) before anything is written. One transaction,
    // committed and synced before this returns. The keyword must have been added (Io
    // otherwise). On any failure nothing of this page is stored, every page committed
    // before stays, and the error names the file: Io ("cannot write 'x.db': database or
    // disk is full", "... disk I/O error"), Damaged, Busy (another program, such as a
    // user's sqlite3, kept the file locked for writing longer than a few seconds), or
    // ReadOnly for a store opened for reading. Before committing, the name the store was
    // opened by must still lead to the file this store holds: when the file was moved,
    // replaced or removed meanwhile, nothing more is written (Moved, from then on), and the
    // pages committed before are left in the file it holds, whole without its journal. The
    // same holds for addKeywords and benchRoute.
    StoreError recordPage(const PageRecord& page);

    // One entry per keyword, in order of addition, counted by SQL over the stored pages of
    // one service (every keyword is listed, with zeros where that service has no page).
    std::vector<KeywordStatus> status(std::string_view engine = kDefaultEngine) const;

    // Routes (proxies, or "direct") resting for one service until a time, so a resumed run
    // knows which ones still cool down: those with benched_until > now. A route that one
    // service refused rests for that service only.
    struct RouteBench {
        std::int64_t until = 0;  // unix seconds
        std::string reason;
    };
    std::map<std::string, RouteBench> benchedRoutes(std::int64_t now,
                                                    std::string_view engine = kDefaultEngine) const;
    // Rests a route for one service until `until`, replacing that service's earlier entry
    // (a time in the past ends it). An engine not of kEngineNames is refused (Io).
    StoreError benchRoute(const std::string& route, std::int64_t until, const std::string& reason,
                          std::string_view engine = kDefaultEngine);
    // Ends a route's rest for one service: its entry goes (none is no error). Fails as
    // recordPage does.
    StoreError clearRoute(const std::string& route, std::string_view engine = kDefaultEngine);
    // Renames routes, in the pages and in the routes table, for every service: each name
    // `keyOf` turns into another is replaced by that one, so that a name the store should
    // no longer hold (a proxy's password) goes. Where two entries of the routes table meet
    // (same service), the later rest is kept. Reads every page's route; writes nothing when no name
    // changes, and otherwise in one transaction. Fails as recordPage does.
    StoreError renameRoutes(const std::function<std::string(const std::string&)>& keyOf);

    // What the batch keeps about itself, by key: "source:baidu" is the address that the
    // batch's pages of that service came from. Nothing when the key was never set, the
    // store is older than these values, or the read fails.
    std::optional<std::string> metadata(const std::string& key) const;
    // Sets a value, replacing an earlier one; one transaction. Fails as recordPage does.
    StoreError setMetadata(const std::string& key, const std::string& value);

    const std::filesystem::path& file() const;

    // One line for the user about how the store was read, or empty: set when a store that
    // cannot be written here holds a journal that a run left unfinished.
    const std::string& note() const;

private:
    struct State;
    explicit HarvestStore(std::unique_ptr<State> state);
    static std::unique_ptr<HarvestStore> prepared(std::unique_ptr<State> state, StoreError& error);
    std::unique_ptr<State> m_state;
};

// The sites another store lists (`--skip-known OTHER.db`), for dropping them from a harvest.
// The match is exact, byte for byte on the GBK site, and goes through the store's site
// index, so a lookup stays fast against a million sites.
class KnownSites {
public:
    // Opens as HarvestStore's Read mode does: never created, written or locked.
    // nullptr and `error` set on failure.
    static std::unique_ptr<KnownSites> open(const std::filesystem::path& file, StoreError& error);
    ~KnownSites();
    KnownSites(const KnownSites&) = delete;
    KnownSites& operator=(const KnownSites&) = delete;

    // Whether any stored row has exactly this site. False also when the lookup fails.
    bool contains(const Text& site) const;

    // As HarvestStore::note.
    const std::string& note() const;

private:
    struct State;
    explicit KnownSites(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}  // namespace sh::store
