// What the harvest store costs a batch: committing one page of 10 rows, synced to disk as a
// search does it; replaying 100,000 stored rows as an export does; looking sites up in a
// store of 1,000,000 as --skip-known does; opening those two stores, which checks them
// whole (SQLite's quick_check and the layout's rules) before anything is read; and the first
// search's opening of a store of 100,000 rows of layout version 1, which upgrades it. The stores
// are files in the temporary directory ($TMPDIR or /tmp), made once per run and removed at the end.
// peak_rss_MB is the process's peak so far: run one benchmark at a time (--benchmark_filter) for
// its own.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "store/harvest_store.h"
#include "text/codepage.h"

namespace {

namespace fs = std::filesystem;
using namespace sh::store;
using sh::text::Text;
using Clock = std::chrono::steady_clock;

// A store file in the temporary directory, removed with its journals at the end.
class ScratchStore {
public:
    explicit ScratchStore(const std::string& name)
        : m_file(fs::temp_directory_path() /
                 ("sh-bench-store-" + std::to_string(::getpid()) + "-" + name + ".db")) {
        remove();
    }
    ~ScratchStore() { remove(); }
    const fs::path& file() const { return m_file; }

private:
    void remove() const {
        std::error_code ec;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            fs::remove(m_file.string() + suffix, ec);
    }
    fs::path m_file;
};

double peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A result as the readers give it: an address and a Chinese title of about 30 bytes.
StoredRow row(long n) {
    static const std::string title = sh::text::gbk("北京网站建设公司_专业营销推广").bytes();
    return {Text("http://www.site" + std::to_string(n) + ".example.com/"),
            Text(title + std::to_string(n % 1000))};
}

PageRecord page(const Text& keyword, int number, long firstRow, int rows) {
    PageRecord record;
    record.keyword = keyword;
    record.page = number;
    record.fetchedAt = 1'765'000'000 + number;
    record.route = "direct";
    for (int i = 0; i < rows; ++i) record.rows.push_back(row(firstRow + i));
    return record;
}

std::unique_ptr<HarvestStore> openForWriting(const fs::path& file, benchmark::State& state) {
    StoreError error;
    auto store = HarvestStore::open(file, HarvestStore::Mode::Write, error);
    if (!store)
        state.SkipWithError(error.message.c_str());
    return store;
}

// (a) One page of 10 rows per iteration, each in its own synced transaction, as a search
// commits a page before it asks for the next.
void BM_RecordPageOf10Rows(benchmark::State& state) {
    ScratchStore scratch("record");
    auto store = openForWriting(scratch.file(), state);
    if (!store)
        return;
    const Text keyword = sh::text::gbk("北京公司");
    store->addKeywords({keyword}, 1 << 30, 0);
    std::vector<double> micros;
    int number = 0;
    for (auto _ : state) {
        ++number;
        const PageRecord record = page(keyword, number, number * 10L, 10);
        const auto start = Clock::now();
        const StoreError error = store->recordPage(record);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (error) {
            state.SkipWithError(error.message.c_str());
            return;
        }
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["peak_rss_MB"] = peakRssMiB();
}
BENCHMARK(BM_RecordPageOf10Rows)->UseRealTime()->Unit(benchmark::kMicrosecond);

// 100,000 rows as a batch leaves them: 200 keywords of 50 pages of 10 rows.
constexpr int kKeywords = 200, kPages = 50, kRowsPerPage = 10;

const fs::path& replayStore(double& buildSeconds) {
    static ScratchStore scratch("replay");
    static double seconds = -1;
    if (seconds < 0) {
        const auto start = Clock::now();
        StoreError error;
        auto store = HarvestStore::open(scratch.file(), HarvestStore::Mode::Write, error);
        std::vector<Text> keywords;
        for (int k = 0; k < kKeywords; ++k)
            keywords.push_back(sh::text::gbk("北京公司" + std::to_string(k)));
        if (store && !store->addKeywords(keywords, kPages, 0)) {
            long n = 0;
            for (const Text& keyword : keywords)
                for (int p = 1; p <= kPages; ++p, n += kRowsPerPage)
                    if (store->recordPage(page(keyword, p, n, kRowsPerPage)))
                        break;
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    buildSeconds = seconds;
    return scratch.file();
}

// (b) Every page of every keyword, in order, as an export replays them.
void BM_Replay100000Rows(benchmark::State& state) {
    double buildSeconds = 0;
    const fs::path& file = replayStore(buildSeconds);
    StoreError error;
    auto store = HarvestStore::open(file, HarvestStore::Mode::Read, error);
    if (!store) {
        state.SkipWithError(error.message.c_str());
        return;
    }
    const std::vector<KeywordInfo> keywords = store->keywords();
    std::int64_t rows = 0;
    for (auto _ : state) {
        for (const KeywordInfo& keyword : keywords) {
            error = store->forEachPage(keyword.keyword, keyword.pages, [&](const PageRecord& p) {
                rows += static_cast<std::int64_t>(p.rows.size());
                benchmark::DoNotOptimize(p.rows.data());
            });
            if (error) {
                state.SkipWithError(error.message.c_str());
                return;
            }
        }
    }
    state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    state.counters["store_MB"] = static_cast<double>(fs::file_size(file)) / (1 << 20);
    state.counters["build_s"] = buildSeconds;
    state.counters["peak_rss_MB"] = peakRssMiB();
}
BENCHMARK(BM_Replay100000Rows)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr long kKnownSites = 1'000'000;
constexpr int kSitesPerPage = 1000;

const fs::path& knownStore(double& buildSeconds) {
    static ScratchStore scratch("known");
    static double seconds = -1;
    if (seconds < 0) {
        const auto start = Clock::now();
        StoreError error;
        auto store = HarvestStore::open(scratch.file(), HarvestStore::Mode::Write, error);
        const Text keyword("k");
        if (store && !store->addKeywords({keyword}, 1 << 30, 0))
            for (long n = 0; n < kKnownSites; n += kSitesPerPage)
                if (store->recordPage(
                        page(keyword, static_cast<int>(n / kSitesPerPage) + 1, n, kSitesPerPage)))
                    break;
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    buildSeconds = seconds;
    return scratch.file();
}

// (c) Half the lookups find a site of the store, half miss, in random order.
void BM_KnownSitesAmong1000000(benchmark::State& state) {
    double buildSeconds = 0;
    const fs::path& file = knownStore(buildSeconds);
    StoreError error;
    auto known = KnownSites::open(file, error);
    if (!known) {
        state.SkipWithError(error.message.c_str());
        return;
    }
    // A fresh site each time (making its text costs about 0.1 µs), so the lookups wander
    // over the whole index as a day's harvest would.
    std::mt19937_64 random(42);
    std::int64_t found = 0;
    for (auto _ : state)
        found += known->contains(row(static_cast<long>(random() % (2 * kKnownSites))).site);
    state.counters["lookups_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["found_share"] =
        static_cast<double>(found) / static_cast<double>(state.iterations());
    state.counters["store_MB"] = static_cast<double>(fs::file_size(file)) / (1 << 20);
    state.counters["build_s"] = buildSeconds;
    state.counters["peak_rss_MB"] = peakRssMiB();
}
BENCHMARK(BM_KnownSitesAmong1000000)->UseRealTime();

// SQLite's quick_check alone on a store, through a plain connection, in milliseconds: the
// part of opening that grows with the store.
double quickCheckMs(const fs::path& file) {
    sqlite3* db = nullptr;
    double ms = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        const auto start = Clock::now();
        if (sqlite3_exec(db, "PRAGMA quick_check", nullptr, nullptr, nullptr) == SQLITE_OK)
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    sqlite3_close_v2(db);
    return ms;
}

// (d) Opening for export or status: each iteration opens the store of 100,000 rows, which
// checks it, and closes it.
void BM_OpenChecked100000Rows(benchmark::State& state) {
    double buildSeconds = 0;
    const fs::path& file = replayStore(buildSeconds);
    for (auto _ : state) {
        StoreError error;
        auto store = HarvestStore::open(file, HarvestStore::Mode::Read, error);
        if (!store) {
            state.SkipWithError(error.message.c_str());
            return;
        }
    }
    state.counters["quick_check_ms"] = quickCheckMs(file);
    state.counters["store_MB"] = static_cast<double>(fs::file_size(file)) / (1 << 20);
    state.counters["peak_rss_MB"] = peakRssMiB();
}
BENCHMARK(BM_OpenChecked100000Rows)->UseRealTime()->Unit(benchmark::kMillisecond);

// (e) Opening for --skip-known: the store of 1,000,000 sites, checked whole.
void BM_OpenKnownSitesChecked1000000(benchmark::State& state) {
    double buildSeconds = 0;
    const fs::path& file = knownStore(buildSeconds);
    for (auto _ : state) {
        StoreError error;
        auto known = KnownSites::open(file, error);
        if (!known) {
            state.SkipWithError(error.message.c_str());
            return;
        }
    }
    state.counters["quick_check_ms"] = quickCheckMs(file);
    state.counters["store_MB"] = static_cast<double>(fs::file_size(file)) / (1 << 20);
    state.counters["peak_rss_MB"] = peakRssMiB();
}
BENCHMARK(BM_OpenKnownSitesChecked1000000)->UseRealTime()->Unit(benchmark::kMillisecond);

// The layout of version 1 (pages without their service), as stores were made before.
constexpr const char* kVersion1Sql = R"sql(
PRAGMA journal_mode = WAL;
BEGIN;
PRAGMA application_id = 1397256822;
PRAGMA user_version = 1;
CREATE TABLE keywords(id INTEGER PRIMARY KEY, keyword TEXT NOT NULL UNIQUE,
  pages INTEGER NOT NULL, added_at INTEGER NOT NULL);
CREATE TABLE pages(keyword_id INTEGER NOT NULL REFERENCES keywords(id), page INTEGER NOT NULL,
  fetched_at INTEGER NOT NULL, route TEXT NOT NULL,
  outcome TEXT NOT NULL CHECK(outcome IN ('done','failed','blocked')),
  reason TEXT NOT NULL DEFAULT '', last INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(keyword_id, page)) WITHOUT ROWID;
CREATE TABLE rows(keyword_id INTEGER NOT NULL, page INTEGER NOT NULL, position INTEGER NOT NULL,
  site TEXT NOT NULL, title TEXT NOT NULL, PRIMARY KEY(keyword_id, page, position),
  FOREIGN KEY(keyword_id, page) REFERENCES pages(keyword_id, page)) WITHOUT ROWID;
CREATE INDEX rows_by_site ON rows(site);
CREATE TABLE routes(route TEXT PRIMARY KEY, benched_until INTEGER NOT NULL,
  reason TEXT NOT NULL DEFAULT '');
CREATE TABLE metadata(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199)
INSERT INTO keywords SELECT i + 1, '北京公司' || i, 50, 0 FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999)
INSERT INTO pages SELECT 1 + i / 50, 1 + i % 50, 1765000000 + i, 'direct', 'done', '', 0 FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999)
INSERT INTO rows SELECT 1 + i / 500, 1 + (i / 10) % 50, 1 + i % 10,
  'http://www.site' || i || '.example.com/', '北京网站建设公司_专业营销推广' || (i % 1000) FROM n;
INSERT INTO metadata VALUES('source:baidu', 'http://m.baidu.com');
COMMIT;
)sql";

// The same 100,000 rows as the replay's store, in a store of layout version 1.
const fs::path& version1Store() {
    static ScratchStore scratch("version1");
    static bool made = false;
    if (!made) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(scratch.file().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) == SQLITE_OK)
            sqlite3_exec(db, kVersion1Sql, nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
        made = true;
    }
    return scratch.file();
}

// (f) The first search on a store of version 1: opening it for writing checks it and then
// upgrades it in place, in one transaction, synced. Each iteration upgrades a fresh copy;
// open_upgraded_ms is the same opening of the store once upgraded, for the share of the
// upgrade itself.
void BM_UpgradeVersion1Of100000Rows(benchmark::State& state) {
    const fs::path& original = version1Store();
    ScratchStore copy("upgrade");
    for (auto _ : state) {
        state.PauseTiming();
        for (const char* suffix : {"-wal", "-shm"}) {
            std::error_code ec;
            fs::remove(copy.file().string() + suffix, ec);
        }
        fs::copy_file(original, copy.file(), fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        if (!openForWriting(copy.file(), state))
            return;
    }
    const auto start = Clock::now();
    if (!openForWriting(copy.file(), state))
        return;
    state.counters["open_upgraded_ms"] =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.counters["store_MB"] = static_cast<double>(fs::file_size(original)) / (1 << 20);
    state.counters["peak_rss_MB"] = peakRssMiB();
}
BENCHMARK(BM_UpgradeVersion1Of100000Rows)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
