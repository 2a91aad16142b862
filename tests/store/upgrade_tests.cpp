// Stores of layout version 1, made before pages were kept per search service: a writer
// upgrades one in place, in one transaction, every page, row and rest becoming Baidu's; a
// reader reads it as it is and leaves it so. And pages and rests of several services side
// by side in a store of the current layout.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <random>
#include <sstream>
#include <thread>
#include <tuple>

#include "store/harvest_store.h"
#include "store/schema.h"
#include "store_test_support.h"

namespace sh::store {

namespace {

using namespace sh::store::testing;
using Kind = StoreError::Kind;
using Mode = HarvestStore::Mode;

constexpr uid_t kNobody = 65534;

// Two keywords, pages of each outcome, a rest that still runs and one that ended.
constexpr const char* kVersion1Fill = R"sql(
INSERT INTO keywords VALUES(1, 'alpha', 3, 100), (2, 'beta', 2, 101);
INSERT INTO pages VALUES(1, 1, 1000, 'direct', 'done', '', 0),
                        (1, 2, 1001, 'http://p1:8080', 'done', '', 1),
                        (1, 3, 1002, 'direct', 'failed', 'HTTP 503', 0),
                        (2, 1, 1003, 'http://p2:8080', 'blocked', 'verification page', 0);
INSERT INTO rows VALUES(1, 1, 1, 'http://a.example/', 'A one'),
                       (1, 1, 2, 'http://b.example/', 'B one'),
                       (1, 2, 1, 'http://c.example/', 'C two');
INSERT INTO routes VALUES('http://p2:8080', 5000, 'blocked'), ('direct', 10, 'time-out');
)sql";

constexpr std::int64_t kNow = 2000;

// Everything a store gives back for a service, as text: the replay of every keyword (what
// an export prints from), the status and the rests still running.
std::string describe(const HarvestStore& store, std::string_view engine = kDefaultEngine) {
    std::ostringstream out;
    for (const KeywordInfo& info : store.keywords()) {
        out << "keyword " << info.keyword.bytes() << " " << info.pages << "\n";
        const StoreError error = store.forEachPage(
            info.keyword, 1'000'000,
            [&](const PageRecord& page) {
                out << " page " << page.engine << " " << page.page << " "
                    << static_cast<int>(page.state) << " " << page.fetchedAt << " " << page.route
                    << " '" << page.reason << "' " << page.last << "\n";
                for (const StoredRow& row : page.rows)
                    out << "  " << row.site.bytes() << " " << row.title.bytes() << "\n";
            },
            engine);
        EXPECT_FALSE(error) << error.message;
    }
    for (const KeywordStatus& k : store.status(engine))
        out << "status " << k.keyword.bytes() << " " << k.done << " " << k.failed << " "
            << k.blocked << " " << k.rows << "\n";
    for (const auto& [route, bench] : store.benchedRoutes(kNow, engine))
        out << "rest " << route << " " << bench.until << " " << bench.reason << "\n";
    return out.str();
}

constexpr const char* kExpected =
    "keyword alpha 3\n"
    " page baidu 1 0 1000 direct '' 0\n"
    "  http://a.example/ A one\n"
    "  http://b.example/ B one\n"
    " page baidu 2 0 1001 http://p1:8080 '' 1\n"
    "  http://c.example/ C two\n"
    " page baidu 3 1 1002 direct 'HTTP 503' 0\n"
    "keyword beta 2\n"
    " page baidu 1 2 1003 http://p2:8080 'verification page' 0\n"
    "status alpha 2 1 0 3\n"
    "status beta 0 0 1 0\n"
    "rest http://p2:8080 5000 blocked\n";

std::string userVersion(const fs::path& file) {
    RawDb raw(file, SQLITE_OPEN_READONLY);
    return raw.scalar("PRAGMA user_version");
}

TEST(Upgrade, AVersion1StoreOpenedForWritingBecomesTheCurrentLayoutWithEverythingBaidus) {
    struct Case {
        const char* name;
        bool withMetadata;
    };
    for (const Case& c :
         {Case{"with its metadata table", true}, Case{"made before the metadata table", false}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "batch.db";
        makeVersion1Store(file, std::string(kVersion1Fill) +
                                    (c.withMetadata ? ";INSERT INTO metadata VALUES("
                                                      "'source:baidu', 'http://m.baidu.com')"
                                                    : ""));
        {
            auto store = openStore(file);
            ASSERT_TRUE(store);
            EXPECT_EQ(describe(*store), kExpected);
            EXPECT_EQ(describe(*store, "sogou"),
                      "keyword alpha 3\nkeyword beta 2\nstatus alpha 0 0 0 0\n"
                      "status beta 0 0 0 0\n");
            EXPECT_EQ(
                store->metadata("source:baidu"),
                c.withMetadata ? std::optional<std::string>("http://m.baidu.com") : std::nullopt);
            // It is written as any store of the current layout.
            PageRecord sogou = donePage("alpha", 1, {{"http://s.example/", "S one"}});
            sogou.engine = "sogou";
            EXPECT_FALSE(store->recordPage(sogou));
            EXPECT_FALSE(store->setMetadata("source:sogou", "http://m.sogou.com"));
        }
        EXPECT_EQ(userVersion(file), std::to_string(kSchemaVersion));
        RawDb raw(file, SQLITE_OPEN_READONLY);
        EXPECT_EQ(raw.scalar("SELECT group_concat(engine || ':' || n, ' ') FROM (SELECT engine, "
                             "count(*) AS n FROM pages GROUP BY engine ORDER BY engine)"),
                  "baidu:4 sogou:1");
        EXPECT_EQ(raw.scalar("SELECT group_concat(engine || ':' || n, ' ') FROM (SELECT engine, "
                             "count(*) AS n FROM rows GROUP BY engine ORDER BY engine)"),
                  "baidu:3 sogou:1");
        EXPECT_EQ(raw.scalar("SELECT group_concat(route || ':' || engine, ' ') FROM routes"),
                  "direct:baidu http://p2:8080:baidu");
        EXPECT_EQ(raw.scalar("PRAGMA foreign_key_check"), "");
        // No table of the old layout is left, and the layout reads as a new store's does.
        TempDir fresh;
        openStore(fresh / "new.db");
        RawDb made(fresh / "new.db", SQLITE_OPEN_READONLY);
        const std::string layout =
            "SELECT group_concat(name || ':' || sql, '|') FROM (SELECT name, sql FROM "
            "sqlite_master WHERE name NOT IN ('keywords', 'metadata') AND name NOT LIKE 'sqlite_%' "
            "ORDER BY name)";
        EXPECT_EQ(raw.scalar(layout), made.scalar(layout));
    }
}

// Status, export and --skip-known read a version-1 store as it is: nothing of the file
// changes, with or without the right to write beside it.
TEST(Upgrade, AVersion1StoreIsReadAsItIsAndLeftUnchanged) {
    struct Case {
        const char* name;
        bool outsider;  // the reader may not write the folder: the file is read immutable
    };
    for (const Case& c : {Case{"by a reader who may write beside it", false},
                          Case{"by a reader who may not", true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "batch.db";
        makeVersion1Store(file, kVersion1Fill);
        const auto before = snapshot(dir.path());
        const bool root = ::geteuid() == 0;
        if (c.outsider && !root)
            fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
        Child reader([&](int fd) {
            if (c.outsider && root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                return 1;
            StoreError error;
            auto store = HarvestStore::open(file, Mode::Read, error);
            if (!store) {
                sendAll(fd, "error " + error.message);
                return 0;
            }
            auto known = KnownSites::open(file, error);
            sendAll(fd, describe(*store) + (known && known->contains("http://c.example/")
                                                ? "known"
                                                : "unknown: " + error.message));
            return 0;
        });
        EXPECT_EQ(reader.readAll(), std::string(kExpected) + "known");
        EXPECT_TRUE(WIFEXITED(reader.wait()));
        fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::add);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// An export that opened a version-1 store goes on reading it while the first search of
// several services upgrades it and adds Sogou's page 1 of the same keyword: each service's
// pages stay apart.
TEST(Upgrade, AReaderOfAVersion1StoreFollowsItsUpgradeByAWriter) {
    TempDir dir;
    const fs::path file = dir / "batch.db";
    makeVersion1Store(file, kVersion1Fill);
    auto reader = openStore(file, Mode::Read);
    ASSERT_TRUE(reader);
    EXPECT_EQ(describe(*reader), kExpected);
    {
        auto writer = openStore(file);
        ASSERT_TRUE(writer);
        PageRecord sogou = donePage("alpha", 1, {{"http://s.example/", "S one"}});
        sogou.engine = "sogou";
        ASSERT_FALSE(writer->recordPage(sogou));
        ASSERT_FALSE(writer->benchRoute("direct", 7000, "blocked", "sogou"));
    }
    EXPECT_EQ(describe(*reader), kExpected);
    EXPECT_EQ(describe(*reader, "sogou"),
              "keyword alpha 3\n"
              " page sogou 1 0 1700000001 direct '' 0\n"
              "  http://s.example/ S one\n"
              "keyword beta 2\n"
              "status alpha 1 0 0 1\n"
              "status beta 0 0 0 0\n"
              "rest direct 7000 blocked\n");
}

// The whole-store check on opening knows both layouts: a version-1 store whose rows lost
// their page is refused, as a reader's and as a writer's, and a writer does not upgrade it.
TEST(Upgrade, ADamagedVersion1StoreIsRefusedAndLeftAsItIs) {
    for (const Mode mode : {Mode::Read, Mode::Write}) {
        TempDir dir;
        const fs::path file = dir / "batch.db";
        makeVersion1Store(file, kVersion1Fill);
        // A user's sqlite3, foreign keys off.
        RawDb(file).exec("INSERT INTO rows VALUES(2, 9, 1, 'http://x.example/', 'X')");
        const auto before = snapshot(dir.path());
        StoreError error;
        EXPECT_FALSE(HarvestStore::open(file, mode, error));
        EXPECT_EQ(error.kind, Kind::Damaged) << error.message;
        EXPECT_NE(error.message.find("a row without its page"), std::string::npos) << error.message;
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// One keyword searched on two services: page 1 of each is its own page, with its own
// rows, outcome and status; writing one leaves the other.
TEST(Engines, PagesOfTwoServicesForOneKeywordAreKeptApart) {
    TempDir dir;
    auto store = openStore(dir / "batch.db");
    ASSERT_TRUE(store);
    ASSERT_FALSE(store->addKeywords({"k"}, 5, 0));
    PageRecord baidu = donePage("k", 1, rowsFor(1));
    PageRecord sogou = donePage("k", 1, rowsFor(5));
    sogou.engine = "sogou";
    sogou.last = true;
    PageRecord bing = missedPage("k", 2, PageState::Blocked, "verification page");
    bing.engine = "bing";
    for (const PageRecord* page : {&baidu, &sogou, &bing}) ASSERT_FALSE(store->recordPage(*page));
    // Baidu's page 1 again, now failed: Sogou's page 1 keeps its rows.
    ASSERT_FALSE(store->recordPage(missedPage("k", 1, PageState::Failed, "time-out")));

    struct Case {
        const char* engine;
        std::vector<std::tuple<int, PageState, bool, std::size_t>>
            pages;  // page, state, last, rows
        int done, failed, blocked;
        std::int64_t rows;
    };
    for (const Case& c : {Case{"baidu", {{1, PageState::Failed, false, 0}}, 0, 1, 0, 0},
                          Case{"sogou",
                               {{1, PageState::Done, true, rowsFor(5).size()}},
                               1,
                               0,
                               0,
                               static_cast<std::int64_t>(rowsFor(5).size())},
                          Case{"bing", {{2, PageState::Blocked, false, 0}}, 0, 0, 1, 0},
                          Case{"360", {}, 0, 0, 0, 0}, Case{"google", {}, 0, 0, 0, 0}}) {
        SCOPED_TRACE(c.engine);
        std::vector<std::tuple<int, PageState, bool, std::size_t>> pages;
        EXPECT_FALSE(store->forEachPage(
            "k", 10,
            [&](const PageRecord& page) {
                EXPECT_EQ(page.engine, c.engine);
                if (page.state == PageState::Done) {
                    EXPECT_EQ(page.rows, rowsFor(5));
                }
                pages.emplace_back(page.page, page.state, page.last, page.rows.size());
            },
            c.engine));
        EXPECT_EQ(pages, c.pages);
        const auto states = store->pageStates("k", c.engine);
        ASSERT_EQ(states.size(), c.pages.size());
        const auto status = store->status(c.engine);
        ASSERT_EQ(status.size(), 1u);
        EXPECT_EQ(std::tuple(status[0].done, status[0].failed, status[0].blocked, status[0].rows),
                  std::tuple(c.done, c.failed, c.blocked, c.rows));
    }

    PageRecord unknown = donePage("k", 1, rowsFor(1));
    unknown.engine = "google";
    const StoreError error = store->recordPage(unknown);
    EXPECT_EQ(error.kind, Kind::Io);
    EXPECT_NE(error.message.find("'google' is not a search service"), std::string::npos)
        << error.message;
}

// A block from one service rests the route for that service only.
TEST(Engines, ARouteRestsPerService) {
    TempDir dir;
    auto store = openStore(dir / "batch.db");
    ASSERT_TRUE(store);
    ASSERT_FALSE(store->benchRoute("http://user:secret@p1:8080", 5000, "blocked", "sogou"));
    ASSERT_FALSE(store->benchRoute("http://user:secret@p1:8080", 3000, "time-out"));
    ASSERT_FALSE(store->benchRoute("http://p1:8080", 4000, "HTTP 503"));
    ASSERT_FALSE(store->benchRoute("direct", 6000, "blocked", "360"));
    EXPECT_EQ(store->benchRoute("direct", 6000, "blocked", "google").kind, Kind::Io);

    const auto rests = [&](std::string_view engine) {
        std::string text;
        for (const auto& [route, bench] : store->benchedRoutes(kNow, engine))
            text += route + "=" + std::to_string(bench.until) + " ";
        return text;
    };
    EXPECT_EQ(rests("baidu"), "http://p1:8080=4000 http://user:secret@p1:8080=3000 ");
    EXPECT_EQ(rests("sogou"), "http://user:secret@p1:8080=5000 ");
    EXPECT_EQ(rests("360"), "direct=6000 ");
    EXPECT_EQ(rests("bing"), "");

    // The password goes from every service's entry; for Baidu the later rest is kept.
    ASSERT_FALSE(store->renameRoutes([](const std::string& route) {
        return route == "http://user:secret@p1:8080" ? std::string("http://p1:8080") : route;
    }));
    EXPECT_EQ(rests("baidu"), "http://p1:8080=4000 ");
    EXPECT_EQ(rests("sogou"), "http://p1:8080=5000 ");

    ASSERT_FALSE(store->clearRoute("http://p1:8080", "sogou"));
    EXPECT_EQ(rests("sogou"), "");
    EXPECT_EQ(rests("baidu"), "http://p1:8080=4000 ");
    ASSERT_FALSE(store->clearRoute("http://p1:8080"));
    EXPECT_EQ(rests("baidu"), "");
    EXPECT_EQ(rests("360"), "direct=6000 ");
}

// A version-1 store of 100,000 rows, so that its upgrade lasts long enough to be killed
// part-way: 10 keywords of 1,000 pages of 10 rows.
void makeLargeVersion1Store(const fs::path& file) {
    makeVersion1Store(file, R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
INSERT INTO keywords SELECT i, 'keyword ' || i, 1000, 100 FROM n WHERE i <= 10;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999)
INSERT INTO pages SELECT 1 + i / 1000, 1 + i % 1000, 1000 + i, 'direct',
  CASE WHEN i % 97 = 0 THEN 'failed' ELSE 'done' END, '', i % 1000 = 999 FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999)
INSERT INTO rows SELECT 1 + i / 10000, 1 + (i / 10) % 1000, 1 + i % 10,
  'http://site' || i || '.example/', 'title of row ' || i FROM n;
INSERT INTO routes VALUES('direct', 5000, 'blocked')
)sql");
}

// A writer killed at random moments while it upgrades a large store: each time the store
// is either the untouched version-1 store or the whole upgraded one, reads as the
// uninterrupted upgrade does, and the next writer finishes the upgrade.
TEST(Upgrade, AWriterKilledWhileUpgradingLeavesTheOldStoreOrTheNewOneWhole) {
    TempDir dir;
    const fs::path original = dir / "v1.db";
    makeLargeVersion1Store(original);
    std::string expected;
    {
        auto store = openStore(original, Mode::Read);
        ASSERT_TRUE(store);
        expected = describe(*store);
    }
    ASSERT_NE(expected.find("http://site99999.example/"), std::string::npos);

    // The uninterrupted upgrade, timed, to know when to kill.
    const fs::path reference = dir / "reference.db";
    fs::copy_file(original, reference);
    const auto start = std::chrono::steady_clock::now();
    {
        auto store = openStore(reference);
        ASSERT_TRUE(store);
    }
    const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    {
        auto store = openStore(reference, Mode::Read);
        ASSERT_TRUE(store);
        EXPECT_EQ(describe(*store), expected);
    }

    std::mt19937 random(20261213);
    int cutMidway = 0;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path file = dir.path() / ("round" + std::to_string(round) + ".db");
        fs::copy_file(original, file);
        Child writer([&](int fd) {
            StoreError error;
            auto store = HarvestStore::open(file, Mode::Write, error);
            sendAll(fd, store ? "upgraded" : error.message);
            for (;;) ::pause();
            return 0;
        });
        // Between a fifth of the way and its end, where the upgrade's work is.
        const auto wait =
            duration / 5 + std::chrono::microseconds(
                               random() % std::max<std::int64_t>(1, duration.count() * 4 / 5));
        std::this_thread::sleep_for(wait);
        ::kill(writer.pid(), SIGKILL);
        writer.wait();

        const std::string version = userVersion(file);
        EXPECT_TRUE(version == "1" || version == std::to_string(kSchemaVersion)) << version;
        std::error_code ec;
        if (version == "1" && fs::file_size(file.string() + "-wal", ec) > 0 && !ec)
            ++cutMidway;
        {
            auto store = openStore(file, Mode::Read);
            ASSERT_TRUE(store);
            EXPECT_EQ(describe(*store), expected);
        }
        // Run again: the upgrade is done, or finished now.
        {
            auto store = openStore(file);
            ASSERT_TRUE(store);
            EXPECT_EQ(describe(*store), expected);
        }
        EXPECT_EQ(userVersion(file), std::to_string(kSchemaVersion));
        fs::remove(file);
    }
    // The kills are meant to land inside the upgrade's transaction; most of them do.
    EXPECT_GE(cutMidway, 1) << "upgrade took " << duration.count() << " us";
}

// An upgrade that the disk refuses half-way (here: the file-size limit, as a full disk
// would) fails the opening with the reason, and leaves the version-1 store as it was, for
// the next writer to upgrade.
TEST(Upgrade, AnUpgradeTheDiskRefusesLeavesTheVersion1Store) {
    TempDir dir;
    const fs::path file = dir / "batch.db";
    makeLargeVersion1Store(file);
    std::string expected;
    {
        auto store = openStore(file, Mode::Read);
        ASSERT_TRUE(store);
        expected = describe(*store);
    }
    Child writer([&](int fd) {
        ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        const rlimit size{1 << 20, 1 << 20};  // less than the upgrade's journal
        if (::setrlimit(RLIMIT_FSIZE, &size) != 0)
            return 1;
        StoreError error;
        if (HarvestStore::open(file, Mode::Write, error))
            return 2;
        sendAll(fd, std::to_string(static_cast<int>(error.kind)) + " " + error.message);
        return 0;
    });
    const std::string message = writer.readAll();
    const int status = writer.wait();
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << message;
    EXPECT_EQ(message.rfind(std::to_string(static_cast<int>(Kind::Io)) + " cannot upgrade '" +
                                file.string() + "': ",
                            0),
              0u)
        << message;

    EXPECT_EQ(userVersion(file), "1");
    {
        auto store = openStore(file, Mode::Read);
        ASSERT_TRUE(store);
        EXPECT_EQ(describe(*store), expected);
    }
    {
        auto store = openStore(file);
        ASSERT_TRUE(store);
        EXPECT_EQ(describe(*store), expected);
    }
    EXPECT_EQ(userVersion(file), std::to_string(kSchemaVersion));
}

}  // namespace

}  // namespace sh::store
