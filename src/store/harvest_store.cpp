/*
 * Keeps a batch's keywords, the pages fetched for them per search service, each page's rows, and
 * the routes' rests, all in one SQLite store. prepared() prepares every statement once when the
 * store opens. The read statements are fitted to the file's layout by forLayout. The write
 * statements exist only for a store of the current version. Every change goes through
 * State::write, which refuses read-only stores, checks the file's name before and after the work,
 * and wraps the work in BEGIN IMMEDIATE … COMMIT. A reader of an old store calls followUpgrade
 * before each read, so its statements catch up once a writer upgrades the file. KnownSites opens a
 * store for reading only, to ask whether any row holds a given site.
 */
#include "store/harvest_store.h"

#include <sqlite3.h>

#include <string_view>
#include <utility>

#include "store/schema.h"
#include "store/sqlite_owner.h"
#include "store/store_file.h"
#include "store/stored_text.h"
#include "text/codepage.h"

namespace sh::store {

namespace {

// recordPage uses this to turn a keyword into its id; no row means the keyword was never added,
// which recordPage reports as an error.
constexpr std::string_view kKeywordIdSql = "SELECT id FROM keywords WHERE keyword = ?1";
// Adding a keyword again keeps its row, id and added_at, and only raises pages to the larger
// value. With 5 stored, adding it with 3 leaves 5, and adding it with 8 stores 8.
constexpr std::string_view kAddKeywordSql =
    "INSERT INTO keywords(keyword, pages, added_at) VALUES(?1, ?2, ?3) "
    "ON CONFLICT(keyword) DO UPDATE SET pages = max(pages, excluded.pages)";
// Ordered by id, which the upsert above never changes for a keyword already present.
constexpr std::string_view kKeywordsSql = "SELECT keyword, pages FROM keywords ORDER BY id";
constexpr std::string_view kKeywordSql = "SELECT keyword, pages FROM keywords WHERE keyword = ?1";
// The statements that read pages, rows and rests are written for the current layout, where
// `{p.engine}` names a table's engine column. A store of version 1, which only a reader
// opens as it is, has no such column: every page and rest in it is Baidu's, so there the
// column reads as the constant 'baidu' (see forLayout).
constexpr std::string_view kPageStatesSql =
    "SELECT p.page, p.outcome, p.last FROM pages p JOIN keywords k ON k.id = p.keyword_id "
    "WHERE k.keyword = ?1 AND {p.engine} = ?2 ORDER BY p.page";
// Parameters: ?1 keyword, ?2 highest page (inclusive), ?3 engine. forEachPage binds them in
// exactly this order.
constexpr std::string_view kPagesSql =
    "SELECT p.keyword_id, p.page, p.fetched_at, p.route, p.outcome, p.reason, p.last "
    "FROM pages p JOIN keywords k ON k.id = p.keyword_id "
    "WHERE k.keyword = ?1 AND {p.engine} = ?3 AND p.page BETWEEN 1 AND ?2 ORDER BY p.page";
// Parameters: ?1 keyword id, ?2 page, ?3 engine, matching the bind order in forEachPage.
constexpr std::string_view kRowsSql =
    "SELECT site, title FROM rows "
    "WHERE keyword_id = ?1 AND {engine} = ?3 AND page = ?2 ORDER BY position";
// The LEFT JOINs and coalesce give every keyword a line, with zeros when it has no pages. Each
// sum(outcome = '…') counts matches, because a comparison yields 0 or 1. Rows are counted only for
// pages whose outcome is 'done'. The single ?1 carries the engine in both subqueries, so one
// binding serves both.
constexpr std::string_view kStatusSql = R"sql(
SELECT k.keyword, k.pages, coalesce(p.done, 0), coalesce(p.failed, 0), coalesce(p.blocked, 0),
       coalesce(r.count, 0)
FROM keywords k
LEFT JOIN (SELECT keyword_id, sum(outcome = 'done') AS done, sum(outcome = 'failed') AS failed,
                  sum(outcome = 'blocked') AS blocked
           FROM pages WHERE {engine} = ?1 GROUP BY keyword_id) p ON p.keyword_id = k.id
LEFT JOIN (SELECT r.keyword_id, count(*) AS count
           FROM rows r JOIN pages q ON q.keyword_id = r.keyword_id AND {q.engine} = {r.engine}
                                       AND q.page = r.page
           WHERE q.outcome = 'done' AND {q.engine} = ?1 GROUP BY r.keyword_id) r
          ON r.keyword_id = k.id
ORDER BY k.id)sql";
// The comparison is strict: a rest that ends exactly at ?1 is not returned.
constexpr std::string_view kBenchedSql =
    "SELECT route, benched_until, reason FROM routes WHERE benched_until > ?1 AND {engine} = ?2 "
    "ORDER BY route";
// The statements that write are only ever used on a store of the current layout: a writer
// upgrades an older store when it opens it.
constexpr std::string_view kDeleteRowsSql =
    "DELETE FROM rows WHERE keyword_id = ?1 AND engine = ?2 AND page = ?3";
// A page recorded again replaces every column of its earlier row, matched on (keyword_id, engine,
// page).
constexpr std::string_view kPutPageSql =
    "INSERT INTO pages(keyword_id, engine, page, fetched_at, route, outcome, reason, last) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(keyword_id, engine, page) DO UPDATE SET "
    "fetched_at = excluded.fetched_at, route = excluded.route, outcome = excluded.outcome, "
    "reason = excluded.reason, last = excluded.last";
// There is no conflict clause. recordPage first deletes the page's rows, so recording a page again
// writes its rows anew instead of adding to them.
constexpr std::string_view kPutRowSql =
    "INSERT INTO rows(keyword_id, engine, page, position, site, title) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6)";
// Overwrites a stored rest unconditionally, even with an earlier end. kMergeRouteSql, by contrast,
// keeps the later one.
constexpr std::string_view kBenchSql =
    "INSERT INTO routes(route, engine, benched_until, reason) VALUES(?1, ?2, ?3, ?4) "
    "ON CONFLICT(route, engine) DO UPDATE SET benched_until = excluded.benched_until, "
    "reason = excluded.reason";
// Prepared only when used; see metadata().
constexpr std::string_view kMetadataSql = "SELECT value FROM metadata WHERE key = ?1";
constexpr std::string_view kSetMetadataSql =
    "INSERT INTO metadata(key, value) VALUES(?1, ?2) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value";
// Clears the route's rest for one engine; kClearRouteEverywhereSql clears it for all of them.
constexpr std::string_view kClearRouteSql = "DELETE FROM routes WHERE route = ?1 AND engine = ?2";
constexpr std::string_view kClearRouteEverywhereSql = "DELETE FROM routes WHERE route = ?1";
// UNION drops duplicates, so each route name that appears in pages or routes comes back once.
constexpr std::string_view kRouteNamesSql = "SELECT route FROM pages UNION SELECT route FROM routes";
constexpr std::string_view kRenamePagesRouteSql = "UPDATE pages SET route = ?2 WHERE route = ?1";
// Per engine, the later rest of the two entries is kept.
constexpr std::string_view kMergeRouteSql =
    "INSERT INTO routes(route, engine, benched_until, reason) "
    "SELECT ?2, engine, benched_until, reason FROM routes WHERE route = ?1 "
    "ON CONFLICT(route, engine) DO UPDATE SET benched_until = excluded.benched_until, "
    "reason = excluded.reason WHERE excluded.benched_until > routes.benched_until";
// LIMIT 1 lets the lookup stop at the first matching row.
constexpr std::string_view kSiteSql = "SELECT 1 FROM rows WHERE site = ?1 LIMIT 1";

// A statement of the current layout for a store of `version`: each `{x.engine}` is the
// column itself, or, for a store of version 1, 'baidu'.
std::string forLayout(std::string_view sql, int version) {
    // Copies the text between placeholders unchanged and replaces each {…} as it goes. For
    // example, "{p.engine} = ?2" becomes "'baidu' = ?2" at version 1 and "p.engine = ?2"
    // otherwise. Statements without braces come out as given.
    std::string out;
    for (std::size_t at = 0; at < sql.size();) {
        const std::size_t open = sql.find('{', at);
        if (open == std::string_view::npos) {
            out += sql.substr(at);
            break;
        }
        const std::size_t close = sql.find('}', open);
        out += sql.substr(at, open - at);
        // Only version 1 gets the constant. At every other version the braces are dropped and the
        // column name inside is kept.
        out += version == 1 ? std::string_view("'baidu'") : sql.substr(open + 1, close - open - 1);
        at = close + 1;
    }
    return out;
}

// Turns a PageState into the text stored in pages.outcome; the reverse of outcomeState.
const char* outcomeText(PageState state) {
    switch (state) {
        case PageState::Done:
            return "done";
        case PageState::Failed:
            return "failed";
        case PageState::Blocked:
            return "blocked";
    }
    // Reached only for a value outside the three states, which is stored as "failed".
    return "failed";
}

// Any text other than "done" or "blocked" reads as Failed.
PageState outcomeState(std::string_view text) {
    if (text == "done")
        return PageState::Done;
    if (text == "blocked")
        return PageState::Blocked;
    return PageState::Failed;
}

// Binds a statement's parameters in turn and keeps the first failure, so a statement is
// stepped only once every value went in.
class Bindings {
public:
    // SQLite numbers parameters from 1, so the first bind goes to ?1. Each call takes the next
    // number, so the calls must follow the statement's ?N order.
    explicit Bindings(const StatementUse& use) : m_statement(use.get()) {}

    Bindings& text(const Text& gbk) { return add(bindStoredText(m_statement, m_next, gbk)); }
    Bindings& string(std::string_view value) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the view may point into a
        // temporary that dies before the step.
        return add(sqlite3_bind_text(m_statement, m_next, value.data(),
                                     static_cast<int>(value.size()), SQLITE_TRANSIENT));
    }
    Bindings& integer(std::int64_t value) {
        return add(sqlite3_bind_int64(m_statement, m_next, value));
    }
    int result() const { return m_rc; }

private:
    // Every call binds and advances, even after a failure, but only the first failing code is kept
    // for result().
    Bindings& add(int rc) {
        if (m_rc == SQLITE_OK)
            m_rc = rc;
        ++m_next;
        return *this;
    }

    sqlite3_stmt* m_statement;
    int m_next = 1;
    int m_rc = SQLITE_OK;
};

// Prepares each statement of a list, for the layout of the file's store; on failure, why
// the file cannot serve as a store.
std::optional<StoreError> prepareAll(
    const StoreFile& file, std::initializer_list<std::pair<Statement*, std::string_view>> list) {
    // Stops at the first statement that fails. The statements before it stay prepared in their
    // Statement objects.
    for (const auto& [statement, sql] : list) {
        // Every statement goes through forLayout. Those without placeholders, such as BEGIN
        // IMMEDIATE, are unchanged.
        const int rc = prepare(file.db(), forLayout(sql, file.version()), *statement);
        if (rc == SQLITE_OK)
            continue;
        // "no such table: rows", "no such column: site": ours by its id, not by its content.
        if (rc == SQLITE_ERROR)
            return StoreError{
                // SQLITE_ERROR at prepare time means a table or column the code names is missing,
                // so the file is taken as some other database. Other codes, such as busy or I/O,
                // go through failure() as read errors.
                StoreError::Kind::NotAStore,
                quoted(file.file()) + " is not a siteharvest store: " + sqlite3_errmsg(file.db())};
        return file.failure(rc, "read");
    }
    return std::nullopt;
}

}  // namespace

// Compares the name with each entry of kEngineNames in turn; exact matches only.
bool isEngineName(std::string_view name) {
    for (const std::string_view known : kEngineNames)
        if (name == known)
            return true;
    return false;
}

// Owns the store's connection and every statement prepared on it. HarvestStore's methods reach
// both through m_state.
struct HarvestStore::State {
    // First member, so it is destroyed last, after every statement of its connection.
    std::unique_ptr<StoreFile> file;
    // Prepared once and reused by every call to write.
    Statement begin, commit, rollback;
    Statement keywordId, addKeyword, keywords, keyword, pageStates, pages, rows, status, benched;
    // Prepared for a store of the current layout only; an older one is only ever read.
    Statement deleteRows, putPage, putRow, bench, clearRoute;

    sqlite3* db() const { return file->db(); }

    StoreError readFailure(int rc) const { return file->failure(rc, "read"); }

    // The statements that read pages, rows and rests, for the layout of the store.
    std::optional<StoreError> prepareReads() {
        // Also called again by followUpgrade, which ignores its result.
        return prepareAll(*file, {{&pageStates, kPageStatesSql},
                                  {&pages, kPagesSql},
                                  {&rows, kRowsSql},
                                  {&status, kStatusSql},
                                  {&benched, kBenchedSql}});
    }

    // A reader that opened a store of version 1 reads it as it is. Should a writer upgrade
    // it meanwhile, SQLite would run the reader's statements on the new tables as written,
    // every service's pages taken for Baidu's; so before each read the reader looks, and
    // makes its statements again for the current layout once the store has it.
    void followUpgrade() {
        // A store opened at the current version never needs the check, so those reads pay nothing
        // for it.
        if (file->version() >= kSchemaVersion)
            return;
        Statement check;
        if (prepare(db(), "PRAGMA user_version", check) != SQLITE_OK)
            return;
        {
            const StatementUse use(check);
            // A user_version still below the current one means no writer has upgraded the file
            // yet.
            if (use.step() != SQLITE_ROW || sqlite3_column_int(use.get(), 0) < kSchemaVersion)
                return;
        }
        // The version is recorded before the statements are made again, so the next read skips the
        // check.
        file->setVersion(kSchemaVersion);
        (void)prepareReads();
    }

    // Runs `work` in one write transaction, committed when it succeeds and rolled back
    // otherwise. After a full disk or an I/O error SQLite may already have rolled back by
    // itself; the rollback is only asked for while a transaction is still open.
    // Why `engine` is not one to store pages or rests of; nothing when it is.
    std::optional<StoreError> unknownEngine(std::string_view engine) const {
        // recordPage and benchRoute call this before write, so an engine name outside kEngineNames
        // is refused before any transaction begins.
        if (isEngineName(engine))
            return std::nullopt;
        return StoreError{StoreError::Kind::Io, "cannot write " + quoted(file->file()) + ": '" +
                                                    std::string(engine) +
                                                    "' is not a search service it keeps"};
    }

    // Checks run in a fixed order: a read-only store is refused before any SQL runs, the name is
    // checked before BEGIN, then the work runs, then the name is checked again, then COMMIT.
    // `work` returns an empty StoreError on success, and its first error stops the commit.
    template <class Work>
    StoreError write(Work work) {
        if (file->access() == StoreFile::Access::Read)
            return {StoreError::Kind::ReadOnly,
                    quoted(file->file()) + " was opened for reading only"};
        if (StoreError moved = file->checkName(); moved) {
            file->keepPagesInHeldFile();
            return moved;
        }
        // BEGIN IMMEDIATE takes SQLite's write lock when the transaction begins, so a store that
        // another writer holds fails here, before any of the work runs.
        if (const int rc = run(begin); rc != SQLITE_OK)
            return file->failure(rc, "write");
        StoreError error = work();
        // The file may have been moved or replaced while this run wrote it; a commit now
        // would go to the file held while the journal goes by the name.
        if (!error)
            error = file->checkName();
        if (!error)
            if (const int rc = run(commit); rc != SQLITE_OK)
                error = file->failure(rc, "write");
        // The first failure is the one to report. Should the rollback fail as well, nothing
        // of the transaction was committed, and SQLite drops it when the store closes.
        if (error && !sqlite3_get_autocommit(db()))
            (void)run(rollback);
        // A move found after the work got its error from the second checkName, and is handled as
        // the one found before BEGIN was.
        if (error.kind == StoreError::Kind::Moved)
            file->keepPagesInHeldFile();
        return error;
    }
};

HarvestStore::HarvestStore(std::unique_ptr<State> state) : m_state(std::move(state)) {}

HarvestStore::~HarvestStore() = default;

// Mode::Write opens the file for writing, and any other mode for reading. Only Write can change
// the store.
std::unique_ptr<HarvestStore> HarvestStore::open(const std::filesystem::path& file, Mode mode,
                                                 StoreError& error) {
    auto state = std::make_unique<State>();
    state->file = StoreFile::open(
        file, mode == Mode::Write ? StoreFile::Access::Write : StoreFile::Access::Read, error);
    // On failure the caller gets nullptr, with error as StoreFile::open left it.
    if (!state->file)
        return nullptr;
    return prepared(std::move(state), error);
}

std::unique_ptr<HarvestStore> HarvestStore::openInMemory(StoreError& error) {
    auto state = std::make_unique<State>();
    state->file = StoreFile::openInMemory(error);
    if (!state->file)
        return nullptr;
    return prepared(std::move(state), error);
}

// Prepares in three stages: transaction control and keyword statements, then the reads for the
// file's layout, then the writes. The writes are prepared only when the file is at exactly
// kSchemaVersion. The first failure ends the open, with error set.
std::unique_ptr<HarvestStore> HarvestStore::prepared(std::unique_ptr<State> state,
                                                     StoreError& error) {
    State& s = *state;
    if (auto problem = prepareAll(*s.file, {{&s.begin, "BEGIN IMMEDIATE"},
                                            {&s.commit, "COMMIT"},
                                            {&s.rollback, "ROLLBACK"},
                                            {&s.keywordId, kKeywordIdSql},
                                            {&s.addKeyword, kAddKeywordSql},
                                            {&s.keywords, kKeywordsSql},
                                            {&s.keyword, kKeywordSql}})) {
        error = std::move(*problem);
        return nullptr;
    }
    if (auto problem = s.prepareReads()) {
        error = std::move(*problem);
        return nullptr;
    }
    if (s.file->version() == kSchemaVersion)
        if (auto problem = prepareAll(*s.file, {{&s.deleteRows, kDeleteRowsSql},
                                                {&s.putPage, kPutPageSql},
                                                {&s.putRow, kPutRowSql},
                                                {&s.bench, kBenchSql},
                                                {&s.clearRoute, kClearRouteSql}})) {
            error = std::move(*problem);
            return nullptr;
        }
    return std::unique_ptr<HarvestStore>(new HarvestStore(std::move(state)));
}

const std::filesystem::path& HarvestStore::file() const {
    return m_state->file->file();
}

const std::string& HarvestStore::note() const {
    return m_state->file->note();
}

// Adds all keywords in one transaction: one failing keyword rolls back those before it. An empty
// list commits an empty transaction.
StoreError HarvestStore::addKeywords(const std::vector<Text>& keywords, int pages,
                                     std::int64_t now) {
    State& s = *m_state;
    return s.write([&]() -> StoreError {
        for (const Text& keyword : keywords) {
            const StatementUse use(s.addKeyword);
            // Binds ?1 keyword, ?2 pages and ?3 now. A bind failure skips the step and is then
            // reported, because its code is not SQLITE_DONE.
            int rc = Bindings(use).text(keyword).integer(pages).integer(now).result();
            if (rc == SQLITE_OK)
                rc = use.step();
            if (rc != SQLITE_DONE)
                return s.file->failure(rc, "write");
        }
        return {};
    });
}

// Lists every keyword with its pages, in id order. The loop stops at the first step that gives no
// row.
std::vector<KeywordInfo> HarvestStore::keywords() const {
    std::vector<KeywordInfo> list;
    const StatementUse use(m_state->keywords);
    while (use.step() == SQLITE_ROW)
        list.push_back({columnStoredText(use.get(), 0), sqlite3_column_int(use.get(), 1)});
    return list;
}

// Gives nullopt both for a keyword not in the store and for a failed bind or step.
std::optional<KeywordInfo> HarvestStore::keyword(const Text& keyword) const {
    const StatementUse use(m_state->keyword);
    if (Bindings(use).text(keyword).result() != SQLITE_OK || use.step() != SQLITE_ROW)
        return std::nullopt;
    return KeywordInfo{columnStoredText(use.get(), 0), sqlite3_column_int(use.get(), 1)};
}

// Runs followUpgrade first, so the statement matches the store's current layout. A failed bind
// gives an empty list.
std::vector<PageSummary> HarvestStore::pageStates(const Text& keyword,
                                                  std::string_view engine) const {
    std::vector<PageSummary> list;
    m_state->followUpgrade();
    const StatementUse use(m_state->pageStates);
    if (Bindings(use).text(keyword).string(engine).result() != SQLITE_OK)
        return list;
    while (use.step() == SQLITE_ROW)
        list.push_back({sqlite3_column_int(use.get(), 0), outcomeState(columnBytes(use.get(), 1)),
                        sqlite3_column_int(use.get(), 2) != 0});
    return list;
}

// Calls visit once per page, in ascending page order, for pages 1..maxPage of the keyword and
// engine. It returns the first read failure, or an empty error at the end.
StoreError HarvestStore::forEachPage(const Text& keyword, int maxPage,
                                     const std::function<void(const PageRecord&)>& visit,
                                     std::string_view engine) const {
    m_state->followUpgrade();
    const State& s = *m_state;
    // While this statement is part-way through, the connection keeps one read
    // transaction, so the rows read below come from the same snapshot as the pages.
    const StatementUse pages(s.pages);
    // The bind order gives ?1 keyword, ?2 maxPage and ?3 engine, matching kPagesSql's numbering.
    if (const int rc = Bindings(pages).text(keyword).integer(maxPage).string(engine).result();
        rc != SQLITE_OK)
        return s.readFailure(rc);
    // One record is reused for every page: each field is overwritten and rows cleared before the
    // next visit. visit must copy whatever it keeps.
    PageRecord record;
    record.keyword = keyword;
    record.engine = std::string(engine);
    for (;;) {
        int rc = pages.step();
        if (rc == SQLITE_DONE)
            return {};
        if (rc != SQLITE_ROW)
            return s.readFailure(rc);
        sqlite3_stmt* page = pages.get();
        const std::int64_t keywordId = sqlite3_column_int64(page, 0);
        record.page = sqlite3_column_int(page, 1);
        record.fetchedAt = sqlite3_column_int64(page, 2);
        record.route = std::string(columnBytes(page, 3));
        record.state = outcomeState(columnBytes(page, 4));
        record.reason = std::string(columnBytes(page, 5));
        record.last = sqlite3_column_int(page, 6) != 0;
        record.rows.clear();
        // Rows are read only for done pages. Failed and blocked pages reach visit with no rows.
        if (record.state == PageState::Done) {
            const StatementUse rows(s.rows);
            rc = Bindings(rows).integer(keywordId).integer(record.page).string(engine).result();
            // Setting rc back to SQLITE_OK after each row keeps the loop going. It ends with
            // SQLITE_DONE, or with the code of a failed bind or step.
            while (rc == SQLITE_OK && (rc = rows.step()) == SQLITE_ROW) {
                record.rows.push_back(
                    {columnStoredText(rows.get(), 0), columnStoredText(rows.get(), 1)});
                rc = SQLITE_OK;
            }
            if (rc != SQLITE_DONE)
                return s.readFailure(rc);
        }
        visit(record);
    }
}

// Records one page and replaces whatever was stored for it, all in one transaction. The steps are:
// check the engine, look up the keyword id, delete the page's old rows, upsert the page, and for a
// done page insert its rows. For example, page 3 recorded again as done with 2 rows, after 5 were
// stored, ends with exactly those 2 rows at positions 1 and 2. Page 3 recorded again as failed
// ends with no rows at all.
StoreError HarvestStore::recordPage(const PageRecord& page) {
    State& s = *m_state;
    if (auto problem = s.unknownEngine(page.engine))
        return std::move(*problem);
    return s.write([&]() -> StoreError {
        std::int64_t keywordId = 0;
        {
            const StatementUse use(s.keywordId);
            int rc = Bindings(use).text(page.keyword).result();
            if (rc == SQLITE_OK)
                rc = use.step();
            if (rc == SQLITE_DONE)
                return {StoreError::Kind::Io, "cannot write " + quoted(s.file->file()) +
                                                  ": the keyword '" + sh::text::utf8(page.keyword) +
                                                  "' was never added to it"};
            if (rc != SQLITE_ROW)
                return s.file->failure(rc, "write");
            keywordId = sqlite3_column_int64(use.get(), 0);
        }
        const bool done = page.state == PageState::Done;
        {
            const StatementUse use(s.deleteRows);
            int rc =
                Bindings(use).integer(keywordId).string(page.engine).integer(page.page).result();
            if (rc == SQLITE_OK)
                rc = use.step();
            if (rc != SQLITE_DONE)
                return s.file->failure(rc, "write");
        }
        {
            const StatementUse use(s.putPage);
            int rc = Bindings(use)
                         .integer(keywordId)
                         .string(page.engine)
                         .integer(page.page)
                         .integer(page.fetchedAt)
                         .string(page.route)
                         .string(outcomeText(page.state))
                         .string(page.reason)
                         .integer(done && page.last ? 1 : 0)
                         .result();
            if (rc == SQLITE_OK)
                rc = use.step();
            if (rc != SQLITE_DONE)
                return s.file->failure(rc, "write");
        }
        if (!done)
            return {};
        // Positions start at 1, in the order of page.rows, and kRowsSql reads them back in that
        // order.
        std::int64_t position = 0;
        for (const StoredRow& row : page.rows) {
            const StatementUse use(s.putRow);
            int rc = Bindings(use)
                         .integer(keywordId)
                         .string(page.engine)
                         .integer(page.page)
                         .integer(++position)
                         .text(row.site)
                         .text(row.title)
                         .result();
            if (rc == SQLITE_OK)
                rc = use.step();
            if (rc != SQLITE_DONE)
                return s.file->failure(rc, "write");
        }
        return {};
    });
}

// Gives one line per keyword, in id order, with counts for the given engine. The one binding
// serves both uses of ?1.
std::vector<KeywordStatus> HarvestStore::status(std::string_view engine) const {
    std::vector<KeywordStatus> list;
    m_state->followUpgrade();
    const StatementUse use(m_state->status);
    if (Bindings(use).string(engine).result() != SQLITE_OK)
        return list;
    while (use.step() == SQLITE_ROW) {
        sqlite3_stmt* row = use.get();
        list.push_back({columnStoredText(row, 0), sqlite3_column_int(row, 1),
                        sqlite3_column_int(row, 2), sqlite3_column_int(row, 3),
                        sqlite3_column_int(row, 4), sqlite3_column_int64(row, 5)});
    }
    return list;
}

// Gives the routes whose rest for the engine ends after now, keyed by route name. (route, engine)
// is the table's conflict key, so each name appears at most once.
std::map<std::string, HarvestStore::RouteBench> HarvestStore::benchedRoutes(
    std::int64_t now, std::string_view engine) const {
    std::map<std::string, RouteBench> routes;
    m_state->followUpgrade();
    const StatementUse use(m_state->benched);
    if (Bindings(use).integer(now).string(engine).result() != SQLITE_OK)
        return routes;
    while (use.step() == SQLITE_ROW)
        routes.emplace(
            std::string(columnBytes(use.get(), 0)),
            RouteBench{sqlite3_column_int64(use.get(), 1), std::string(columnBytes(use.get(), 2))});
    return routes;
}

// Stores the rest for the route and engine, replacing any stored one; see kBenchSql.
StoreError HarvestStore::benchRoute(const std::string& route, std::int64_t until,
                                    const std::string& reason, std::string_view engine) {
    State& s = *m_state;
    if (auto problem = s.unknownEngine(engine))
        return std::move(*problem);
    return s.write([&]() -> StoreError {
        const StatementUse use(s.bench);
        int rc = Bindings(use).string(route).string(engine).integer(until).string(reason).result();
        if (rc == SQLITE_OK)
            rc = use.step();
        if (rc != SQLITE_DONE)
            return s.file->failure(rc, "write");
        return {};
    });
}

// The metadata statements are prepared when used: a store made before the table has none
// until a writer adds it, and is no less a store for that.
std::optional<std::string> HarvestStore::metadata(const std::string& key) const {
    // A failed prepare, as on a store with no metadata table, gives nullopt, the same answer as
    // for a key that is not set.
    Statement statement;
    if (prepare(m_state->db(), kMetadataSql, statement) != SQLITE_OK)
        return std::nullopt;
    const StatementUse use(statement);
    if (Bindings(use).string(key).result() != SQLITE_OK || use.step() != SQLITE_ROW)
        return std::nullopt;
    return std::string(columnBytes(use.get(), 0));
}

StoreError HarvestStore::setMetadata(const std::string& key, const std::string& value) {
    State& s = *m_state;
    return s.write([&]() -> StoreError {
        // The table statement and the upsert are prepared inside the transaction, so the table is
        // made, when it has to be, in the same transaction that sets the value.
        Statement create, set;
        int rc = prepare(s.db(), kMetadataTableSql, create);
        if (rc == SQLITE_OK)
            rc = run(create);
        if (rc == SQLITE_OK)
            rc = prepare(s.db(), kSetMetadataSql, set);
        if (rc != SQLITE_OK)
            return s.file->failure(rc, "write");
        const StatementUse use(set);
        rc = Bindings(use).string(key).string(value).result();
        if (rc == SQLITE_OK)
            rc = use.step();
        if (rc != SQLITE_DONE)
            return s.file->failure(rc, "write");
        return {};
    });
}

// Removes the route's rest for one engine only. A route that has none is not an error.
StoreError HarvestStore::clearRoute(const std::string& route, std::string_view engine) {
    State& s = *m_state;
    return s.write([&]() -> StoreError {
        const StatementUse use(s.clearRoute);
        int rc = Bindings(use).string(route).string(engine).result();
        if (rc == SQLITE_OK)
            rc = use.step();
        if (rc != SQLITE_DONE)
            return s.file->failure(rc, "write");
        return {};
    });
}

// Reads every route name outside any transaction and asks keyOf for each one. Only names whose key
// differs are renamed, and when none differ no transaction is opened. For each rename, the pages
// move to the new name, the rests merge into it with the later end kept per engine, and then the
// old name's rests are deleted. For example, with "a" resting until 100 and "b" until 50, renaming
// "a" to "b" leaves "b" resting until 100.
StoreError HarvestStore::renameRoutes(
    const std::function<std::string(const std::string&)>& keyOf) {
    State& s = *m_state;
    std::vector<std::pair<std::string, std::string>> renames;
    {
        Statement names;
        int rc = prepare(s.db(), kRouteNamesSql, names);
        if (rc != SQLITE_OK)
            return s.readFailure(rc);
        const StatementUse use(names);
        while ((rc = use.step()) == SQLITE_ROW) {
            std::string name(columnBytes(use.get(), 0));
            std::string key = keyOf(name);
            if (key != name)
                renames.emplace_back(std::move(name), std::move(key));
        }
        if (rc != SQLITE_DONE)
            return s.readFailure(rc);
    }
    if (renames.empty())
        return {};
    return s.write([&]() -> StoreError {
        Statement pages, merge, clear;
        for (const auto& [statement, sql] :
             {std::pair{&pages, kRenamePagesRouteSql}, std::pair{&merge, kMergeRouteSql},
              std::pair{&clear, kClearRouteEverywhereSql}}) {
            if (const int rc = prepare(s.db(), sql, *statement); rc != SQLITE_OK)
                return s.file->failure(rc, "write");
        }
        for (const auto& [from, to] : renames) {
            // The order matters: the merge reads the old name's rests, so they may be cleared only
            // after it.
            for (const Statement* statement : {&pages, &merge, &clear}) {
                const StatementUse use(*statement);
                // The clear statement has only ?1, the old name. The other two take ?1 old and ?2
                // new.
                int rc = statement == &clear ? Bindings(use).string(from).result()
                                             : Bindings(use).string(from).string(to).result();
                if (rc == SQLITE_OK)
                    rc = use.step();
                if (rc != SQLITE_DONE)
                    return s.file->failure(rc, "write");
            }
        }
        return {};
    });
}

// Answers, for reading only, whether a store already holds a row with a given site.
struct KnownSites::State {
    std::unique_ptr<StoreFile> file;  // first, so it outlives the statement
    Statement site;
};

KnownSites::KnownSites(std::unique_ptr<State> state) : m_state(std::move(state)) {}

KnownSites::~KnownSites() = default;

std::unique_ptr<KnownSites> KnownSites::open(const std::filesystem::path& file, StoreError& error) {
    auto state = std::make_unique<State>();
    state->file = StoreFile::open(file, StoreFile::Access::Read, error);
    if (!state->file)
        return nullptr;
    // kSiteSql has no placeholders, so the store's version does not change it.
    if (auto problem = prepareAll(*state->file, {{&state->site, kSiteSql}})) {
        error = std::move(*problem);
        return nullptr;
    }
    return std::unique_ptr<KnownSites>(new KnownSites(std::move(state)));
}

const std::string& KnownSites::note() const {
    return m_state->file->note();
}

// True only when the bind succeeded and at least one row of any keyword or engine has that site.
bool KnownSites::contains(const Text& site) const {
    const StatementUse use(m_state->site);
    return Bindings(use).text(site).result() == SQLITE_OK && use.step() == SQLITE_ROW;
}

}  // namespace sh::store
