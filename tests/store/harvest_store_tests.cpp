// What a store keeps and gives back: keywords, pages with their rows, status, routes, and
// how texts look to a user who opens the file with sqlite3.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>

#include "store/harvest_store.h"
#include "store_test_support.h"
#include "text/codepage.h"

namespace sh::store {

namespace {

using namespace sh::store::testing;
using Mode = HarvestStore::Mode;

// Turns each byte into two uppercase hex digits, so "\x80" gives "80" and "ab" gives "6162". The
// GBK printer below uses it to show a failing text byte by byte.
std::string hex(std::string_view bytes) {
    std::string out;
    // Three chars hold the two digits plus the terminating NUL that snprintf writes.
    char buffer[3];
    // Going through unsigned char passes a byte such as 0x80 to snprintf as 128, not as a negative
    // value.
    for (unsigned char c : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X", c);
        out += buffer;
    }
    return out;
}

// The "k:" prefix gives every case its own non-empty keyword, even the empty text, and keeps the
// case's bytes inside it.
Text keywordFor(const Text& text) {
    return Text("k:" + text.bytes());
}

}  // namespace

}  // namespace sh::store

namespace sh::text {

// GBK shown byte by byte, so a failure says which bytes differ. Internal linkage keeps it
// clear of any other test file's printer; argument-dependent lookup still finds it.
static void PrintTo(const Text& text, std::ostream* os) {
    *os << "'" << sh::store::hex(text.view()) << "'";
}

}  // namespace sh::text

namespace sh::store {

namespace {

// Each test gets a fresh directory, so every store starts with no file.
class HarvestStoreTest : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after dir so that dir is constructed first; this initializer reads it.
    fs::path file = dir / "batch.db";
};

// Trace: b gets 5 pages at time 100, then beijing gets 5, then c gets 3. The second call leaves
// beijing at 5, and the third raises b to 10 without moving it or changing its time.
TEST_F(HarvestStoreTest, KeywordsKeepTheOrderOfFirstAdditionAndTheMostPagesAskedFor) {
    auto store = openStore(file);
    ASSERT_TRUE(store);
    const Text beijing = gbk("北京公司");
    // The repeated "b" counts once. A StoreError that tests false means success.
    ASSERT_FALSE(store->addKeywords({"b", beijing, "b"}, 5, 100));
    ASSERT_FALSE(store->addKeywords({"c", beijing}, 3, 200));  // fewer pages: beijing keeps 5
    ASSERT_FALSE(store->addKeywords({"b"}, 10, 300));

    // The list keeps the order of first addition, b then beijing then c, and not the order of the
    // last addition.
    const auto list = store->keywords();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].keyword, Text("b"));
    EXPECT_EQ(list[0].pages, 10);
    EXPECT_EQ(list[1].keyword, beijing);
    EXPECT_EQ(list[1].pages, 5);
    EXPECT_EQ(list[2].keyword, Text("c"));
    EXPECT_EQ(list[2].pages, 3);
    ASSERT_TRUE(store->keyword(beijing));
    EXPECT_EQ(store->keyword(beijing)->pages, 5);
    // A keyword never added gives an empty result and not an error.
    EXPECT_FALSE(store->keyword("d"));

    // The first addition's time stays.
    store.reset();
    // The store is closed first, so the raw connection reads the file with no other connection
    // open.
    RawDb raw(file);
    EXPECT_EQ(raw.scalar("SELECT added_at FROM keywords WHERE keyword = 'b'"), "100");
}

TEST_F(HarvestStoreTest, APageComesBackAsItWasRecorded) {
    auto store = openStore(file);
    ASSERT_TRUE(store);
    ASSERT_FALSE(store->addKeywords({"k"}, 5, 0));
    // rowsFor(n) makes n + 1 rows, as the counts noted further down show, so this page holds 8.
    PageRecord page = donePage("k", 2, rowsFor(7));
    // Every field gets a value other than its default, so the round trip checks each field.
    page.fetchedAt = 1'765'000'123;
    page.route = "10.0.0.7:3128";
    page.last = true;
    ASSERT_FALSE(store->recordPage(page));

    const auto pages = replay(*store, "k");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].keyword, Text("k"));
    EXPECT_EQ(pages[0].page, 2);
    EXPECT_EQ(pages[0].fetchedAt, 1'765'000'123);
    EXPECT_EQ(pages[0].route, "10.0.0.7:3128");
    EXPECT_EQ(pages[0].state, PageState::Done);
    EXPECT_TRUE(pages[0].last);
    EXPECT_EQ(pages[0].rows, rowsFor(7));
}

TEST_F(HarvestStoreTest, RecordingAPageAgainReplacesItRowsIncluded) {
    auto store = openStore(file);
    ASSERT_TRUE(store);
    ASSERT_FALSE(store->addKeywords({"k"}, 5, 0));
    ASSERT_FALSE(store->recordPage(donePage("k", 1, rowsFor(8))));  // 9 rows
    ASSERT_FALSE(store->recordPage(donePage("k", 1, rowsFor(1))));  // 2 rows
    // Only the second recording's 2 rows remain. The first recording's 9 rows are not kept
    // alongside them.
    EXPECT_EQ(replay(*store, "k").at(0).rows, rowsFor(1));

    // A blocked page keeps no rows, nor a "last" mark; its reason comes back.
    PageRecord blocked = missedPage("k", 1, PageState::Blocked, "verification page");
    // Rows and a "last" mark are set on purpose, to show that the store drops both for a blocked
    // page.
    blocked.rows = rowsFor(3);
    blocked.last = true;
    ASSERT_FALSE(store->recordPage(blocked));
    auto pages = replay(*store, "k");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].state, PageState::Blocked);
    EXPECT_EQ(pages[0].reason, "verification page");
    EXPECT_TRUE(pages[0].rows.empty());
    EXPECT_FALSE(pages[0].last);
    store.reset();
    RawDb raw(file);
    // Counting the table directly shows that the blocked record also removed the 2 rows of the
    // done page it replaced.
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM rows"), "0");
}

TEST_F(HarvestStoreTest, PagesComeBackAscendingUpToTheLimitWhateverOrderTheyCameIn) {
    auto store = openStore(file);
    ASSERT_TRUE(store);
    ASSERT_FALSE(store->addKeywords({"k", "other"}, 9, 0));
    // The pages are recorded out of order, as 5, 3, 1, 2.
    for (int page : {5, 3, 1, 2})
        ASSERT_FALSE(store->recordPage(donePage("k", page, rowsFor(page))));
    // A failed page 4 fills the gap. Its reason is kept, but it has no rows.
    ASSERT_FALSE(store->recordPage(missedPage("k", 4, PageState::Failed, "HTTP 503")));
    // A page of another keyword is recorded, and it must not appear in the replay of "k".
    ASSERT_FALSE(store->recordPage(donePage("other", 1, rowsFor(20))));

    std::vector<int> numbers;
    // A limit of 4 leaves out page 5. The failed page 4 still comes back, so replay returns missed
    // pages as well as done ones.
    for (const PageRecord& page : replay(*store, "k", 4)) numbers.push_back(page.page);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4}));

    // pageStates takes no limit: it gives all five pages in ascending order, so index 3 is page 4.
    const auto states = store->pageStates("k");
    ASSERT_EQ(states.size(), 5u);
    EXPECT_EQ(states[3].page, 4);
    EXPECT_EQ(states[3].state, PageState::Failed);
    EXPECT_EQ(states[4].page, 5);
    EXPECT_EQ(states[4].state, PageState::Done);

    // A keyword never added has no pages, and that is no error.
    EXPECT_TRUE(replay(*store, "never").empty());
    EXPECT_TRUE(store->pageStates("never").empty());
}

TEST_F(HarvestStoreTest, APageOfAKeywordNeverAddedIsRefusedAndNothingOfItIsStored) {
    auto store = openStore(file);
    ASSERT_TRUE(store);
    ASSERT_FALSE(store->addKeywords({"k"}, 1, 0));
    // This keyword was never added, so the store has no keyword row for the page to belong to.
    const StoreError error = store->recordPage(donePage(gbk("上海"), 1, rowsFor(1)));
    EXPECT_EQ(error.kind, StoreError::Kind::Io);
    EXPECT_NE(error.message.find("'" + file.string() + "'"), std::string::npos) << error.message;
    // The keyword appears in the message as the UTF-8 text written here, and not as its GBK bytes.
    EXPECT_NE(error.message.find("上海"), std::string::npos) << error.message;
    store.reset();
    RawDb raw(file);
    // The two counts are joined as strings, so "00" means both tables are empty. The refusal left
    // neither a page nor a row behind.
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM pages") + raw.scalar("SELECT count(*) FROM rows"),
              "00");
}

TEST_F(HarvestStoreTest, StatusCountsEachKeywordsPagesByOutcomeAndTheRowsOfDonePages) {
    auto store = openStore(file);
    ASSERT_TRUE(store);
    // Every keyword is added with 3 pages, and status reports that number even where nothing was
    // recorded.
    ASSERT_FALSE(store->addKeywords({"a", "b", "c"}, 3, 0));
    ASSERT_FALSE(store->recordPage(donePage("a", 1, rowsFor(2))));  // 3 rows
    ASSERT_FALSE(store->recordPage(missedPage("a", 2, PageState::Failed, "time-out")));
    ASSERT_FALSE(store->recordPage(missedPage("a", 3, PageState::Blocked, "HTTP 429")));
    ASSERT_FALSE(store->recordPage(donePage("b", 1, rowsFor(1))));  // 2 rows
    // A done page with no rows still counts as done.
    ASSERT_FALSE(store->recordPage(donePage("b", 2, {})));
    ASSERT_FALSE(store->recordPage(missedPage("b", 3, PageState::Failed, "HTTP 503")));
    // Recording page 3 again replaces the failed record, so b ends with three done pages and no
    // failed one.
    ASSERT_FALSE(store->recordPage(donePage("b", 3, rowsFor(0))));  // fetched again: 1 row

    const auto status = store->status();
    ASSERT_EQ(status.size(), 3u);
    const auto expect = [&](std::size_t i, const char* keyword, int done, int failed, int blocked,
                            std::int64_t rows) {
        SCOPED_TRACE(keyword);
        EXPECT_EQ(status[i].keyword, Text(keyword));
        EXPECT_EQ(status[i].pages, 3);
        EXPECT_EQ(status[i].done, done);
        EXPECT_EQ(status[i].failed, failed);
        EXPECT_EQ(status[i].blocked, blocked);
        EXPECT_EQ(status[i].rows, rows);
    };
    // For a, only page 1's 3 rows count. The failed and blocked pages add no rows.
    expect(0, "a", 1, 1, 1, 3);
    // For b, the rows are 2 + 0 + 1 = 3.
    expect(1, "b", 3, 0, 0, 3);
    // c was added but has no records, so every count is zero and pages is still 3.
    expect(2, "c", 0, 0, 0, 0);
}

TEST_F(HarvestStoreTest, BenchedRoutesAreThoseStillRestingAndOutliveTheStore) {
    {
        // The writing store lives in its own scope and closes before the reading store opens, so
        // the benches must come from the file.
        auto store = openStore(file);
        ASSERT_TRUE(store);
        ASSERT_FALSE(store->benchRoute("direct", 1000, "HTTP 429"));
        ASSERT_FALSE(store->benchRoute("10.0.0.7:3128", 500, "verification page"));
        ASSERT_FALSE(store->benchRoute("10.0.0.8:3128", 900, "time-out"));
        // Benching the same route again replaces its earlier bench. The new time, 10, is already
        // past at both checks below.
        ASSERT_FALSE(store->benchRoute("10.0.0.8:3128", 10, ""));  // back in use
    }
    auto store = openStore(file, Mode::Read);
    ASSERT_TRUE(store);
    const auto benched = store->benchedRoutes(500);
    ASSERT_EQ(benched.size(), 1u);
    EXPECT_EQ(benched.begin()->first, "direct");
    EXPECT_EQ(benched.begin()->second.until, 1000);
    EXPECT_EQ(store->benchedRoutes(499).size(), 2u);
}

// A batch's own values outlive the store; a store made before they were kept reads as
// holding none, is still a store, and gains the table on its first write.
TEST_F(HarvestStoreTest, MetadataOutlivesTheStoreAndAnOlderStoreGainsItWhenWritten) {
    {
        auto store = openStore(file);
        ASSERT_TRUE(store);
        // A key never set gives nullopt and not an error.
        EXPECT_EQ(store->metadata("source:baidu"), std::nullopt);
        ASSERT_FALSE(store->setMetadata("source:baidu", "http://127.0.0.1:1"));
        // The second value replaces the first under the same key.
        ASSERT_FALSE(store->setMetadata("source:baidu", "http://m.baidu.com"));
    }
    {
        auto store = openStore(file, Mode::Read);
        ASSERT_TRUE(store);
        EXPECT_EQ(store->metadata("source:baidu"), "http://m.baidu.com");
        EXPECT_EQ(store->metadata("source:sogou"), std::nullopt);
        // A store opened for reading refuses the write, which the error reports by testing true,
        // and the stored value stays as it was.
        EXPECT_TRUE(store->setMetadata("source:baidu", "http://elsewhere"));
    }

    // The temporary connection closes at the end of this statement, before the next store opens.
    // Dropping the table makes the file look like one made before metadata was kept.
    RawDb(file).exec("DROP TABLE metadata");
    {
        auto reader = openStore(file, Mode::Read);
        ASSERT_TRUE(reader);
        // A reading store whose file has no metadata table gives nullopt for the key.
        EXPECT_EQ(reader->metadata("source:baidu"), std::nullopt);
    }
    auto store = openStore(file);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->metadata("source:baidu"), std::nullopt);
    // The first write creates the table, and the value can be read back at once.
    ASSERT_FALSE(store->setMetadata("source:baidu", "http://127.0.0.1:2"));
    EXPECT_EQ(store->metadata("source:baidu"), "http://127.0.0.1:2");
}

// The rule for texts, seen from outside: UTF-8 TEXT where UTF-8 holds the GBK bytes exactly,
// a BLOB of them otherwise; either way the same bytes come back, and a lookup matches them.
TEST_F(HarvestStoreTest, TextsAreUtf8WhereThatKeepsEveryByteAndGbkBlobsElsewhere) {
    struct Case {
        const char* name;
        Text gbk;
        const char* type;   // as sqlite3 reports it
        std::string value;  // the stored bytes
    };
    // The last two cases hold GBK bytes that end or break a character, so they are kept as BLOBs.
    const Case cases[] = {
        {"ASCII", "http://a.example/", "text", "http://a.example/"},
        {"Chinese", gbk("北京公司"), "text", "北京公司"},
        {"euro sign, GBK's single byte 0x80", "\x80", "text", "€"},
        {"user-defined area, Unicode's private use", "\xAA\xA1", "text", "\xEE\x80\x80"},
        {"empty", "", "text", ""},
        {"half a character at the end", "abc\x81", "blob", "abc\x81"},
        {"a lead byte before an ASCII byte", "\x81\x30x", "blob", "\x81\x30x"},
    };
    {
        auto store = openStore(file);
        ASSERT_TRUE(store);
        std::vector<Text> keywords;
        for (const Case& c : cases) keywords.push_back(keywordFor(c.gbk));
        // Keywords are added in the array's order. The query below picks each case by id and
        // counts on the ids running from 1 in that order.
        ASSERT_FALSE(store->addKeywords(keywords, 1, 0));
        for (const Case& c : cases)
            ASSERT_FALSE(store->recordPage(donePage(keywordFor(c.gbk), 1, {{c.gbk, c.gbk}})));
    }
    RawDb raw(file);
    auto store = openStore(file, Mode::Read);
    ASSERT_TRUE(store);
    StoreError error;
    // KnownSites opens the file directly and reports a failure through error.
    auto known = KnownSites::open(file, error);
    ASSERT_TRUE(known) << error.message;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stored = raw.query(
            "SELECT typeof(k.keyword), typeof(r.site), typeof(r.title), r.site, r.title "
            "FROM rows r JOIN keywords k ON k.id = r.keyword_id WHERE k.id = " +
            std::to_string(&c - cases + 1));
        ASSERT_EQ(stored.size(), 1u);
        // The keyword carries the "k:" prefix, yet it is stored with the same type as the bare
        // site and title.
        EXPECT_EQ(stored[0], (std::vector<std::string>{c.type, c.type, c.type, c.value, c.value}));

        const auto pages = replay(*store, keywordFor(c.gbk));
        ASSERT_EQ(pages.size(), 1u);
        // Whatever the storage type, replay returns exactly the GBK bytes that went in.
        EXPECT_EQ(pages[0].rows, (std::vector<StoredRow>{{c.gbk, c.gbk}}));
        ASSERT_TRUE(store->keyword(keywordFor(c.gbk)));
        // The lookup matches the site whether it was stored as TEXT or as a BLOB.
        EXPECT_TRUE(known->contains(c.gbk));
    }
}

TEST_F(HarvestStoreTest, KnownSitesMatchWholeSitesByteForByteOnly) {
    {
        auto store = openStore(file);
        ASSERT_TRUE(store);
        ASSERT_FALSE(store->addKeywords({"k"}, 1, 0));
        ASSERT_FALSE(store->recordPage(donePage("k", 1,
                                                {{"http://a.example/", "t"},
                                                 {gbk("http://北京.example/"), "t"},
                                                 {"a\x81.example", "t"}})));
    }
    StoreError error;
    // KnownSites opens only after the writing store's scope has closed it.
    auto known = KnownSites::open(file, error);
    ASSERT_TRUE(known) << error.message;
    struct Case {
        Text site;
        bool known;
    };
    const Case cases[] = {
        {"http://a.example/", true},
        {"http://a.example", false},   // a prefix
        {"a.example", false},          // a part
        {"HTTP://A.EXAMPLE/", false},  // another case
        {gbk("http://北京.example/"), true},
        {gbk("http://北京.example"), false},
        {"a\x81.example", true},
        {"a?.example", false},  // what the bytes would turn into in UTF-8 and back
        {"t", false},           // a title is no site
    };
    for (const Case& c : cases) EXPECT_EQ(known->contains(c.site), c.known) << c.site.bytes();
}

TEST_F(HarvestStoreTest, AReaderSeesOneSnapshotPerReplayWhileAWriterGoesOn) {
    auto writer = openStore(file);
    ASSERT_TRUE(writer);
    ASSERT_FALSE(writer->addKeywords({"k"}, 9, 0));
    ASSERT_FALSE(writer->recordPage(donePage("k", 1, rowsFor(1))));
    ASSERT_FALSE(writer->recordPage(donePage("k", 2, rowsFor(2))));
    // The reader opens while the writer stays open on the same file.
    auto reader = openStore(file, Mode::Read);
    ASSERT_TRUE(reader);

    std::vector<int> seen;
    // The callback runs for each page while the read is still under way, which lets the writer
    // commit in between.
    const StoreError error = reader->forEachPage("k", 9, [&](const PageRecord& page) {
        seen.push_back(page.page);
        if (page.page == 1) {
            // Committed while the replay is under way: not part of it.
            ASSERT_FALSE(writer->recordPage(donePage("k", 3, rowsFor(3))));
            // This replaces page 2 with 6 rows before page 2 reaches the callback.
            ASSERT_FALSE(writer->recordPage(donePage("k", 2, rowsFor(5))));
        }
        if (page.page == 2) {
            // Page 2 still arrives with the 3 rows it held when the replay began.
            EXPECT_EQ(page.rows, rowsFor(2));
        }
    });
    EXPECT_FALSE(error) << error.message;
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_EQ(replay(*reader, "k").size(), 3u);  // the next replay sees them
}

TEST_F(HarvestStoreTest, AStoreOpenedForReadingRefusesWritesAndChangesNoByte) {
    {
        auto store = openStore(file);
        ASSERT_TRUE(store);
        ASSERT_FALSE(store->addKeywords({"k"}, 1, 0));
        ASSERT_FALSE(store->recordPage(donePage("k", 1, rowsFor(1))));
    }
    // The snapshot covers the whole directory, so a WAL or shared-memory file made by the reader
    // would also show up as a change.
    const auto before = snapshot(dir.path());
    {
        auto store = openStore(file, Mode::Read);
        ASSERT_TRUE(store);
        // Three different writes are tried, and each must be refused as ReadOnly.
        for (const StoreError& error :
             {store->addKeywords({"x"}, 1, 0), store->recordPage(donePage("k", 2, {})),
              store->benchRoute("direct", 1, "")}) {
            EXPECT_EQ(error.kind, StoreError::Kind::ReadOnly);
            EXPECT_NE(error.message.find(file.string()), std::string::npos) << error.message;
        }
        // Reads still work on a store opened for reading.
        EXPECT_EQ(replay(*store, "k").size(), 1u);
        EXPECT_EQ(store->status().size(), 1u);
    }
    EXPECT_EQ(snapshot(dir.path()), before);
}

TEST_F(HarvestStoreTest, AStoreLastsAndAClosedStoreLeavesNoJournalBehind) {
    {
        auto store = openStore(file);
        ASSERT_TRUE(store);
        ASSERT_FALSE(store->addKeywords({"k"}, 1, 0));
        ASSERT_FALSE(store->recordPage(donePage("k", 1, rowsFor(4))));
        // file() returns the path the store was opened with.
        EXPECT_EQ(store->file(), file);
    }
    // After the store closes, only the database file remains; a leftover -wal or -shm file would
    // show up in this list.
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"batch.db"}));
    {
        StoreError error;
        auto known = KnownSites::open(file, error);
        ASSERT_TRUE(known) << error.message;
        auto store = openStore(file, Mode::Read);
        ASSERT_TRUE(store);
        EXPECT_EQ(replay(*store, "k").at(0).rows, rowsFor(4));
    }
    // Closing the KnownSites lookup and the reading store also leaves no file beside the store.
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"batch.db"}));
}

// A killed search leaves its WAL beside the store, holding pages the file itself has not
// taken in yet. An export reads them, and leaves both files as it found them.
TEST_F(HarvestStoreTest, AReaderLeavesTheWalOfAKilledWriterAsItFoundIt) {
    // The child writes one page and reports "ready" while it still holds the store open.
    Child writer(writerHoldingOnePage(file));
    ASSERT_EQ(writer.read(5), "ready");
    ::kill(writer.pid(), SIGKILL);
    writer.wait();
    // Both files are read as raw bytes before any reader opens them.
    const std::string store = readFile(file), wal = readFile(file.string() + "-wal");
    // A non-empty WAL shows that the page exists only there.
    ASSERT_FALSE(wal.empty());
    {
        auto reader = openStore(file, Mode::Read);
        ASSERT_TRUE(reader);
        // The page's rows can only come from the WAL, so the reader must read it.
        EXPECT_EQ(replay(*reader, "k").at(0).rows, rowsFor(1));
    }
    // Neither the file nor its WAL changed by a single byte.
    EXPECT_EQ(readFile(file), store);
    EXPECT_EQ(readFile(file.string() + "-wal"), wal);
}

// What a user finds with the sqlite3 program, while a search still writes the store.
TEST_F(HarvestStoreTest, AUserReadsTheStoreWithSqlite3AsUtf8WhileItIsWritten) {
    // The test is skipped when no sqlite3 program can be found on the PATH.
    if (std::system("command -v sqlite3 > /dev/null") != 0)
        GTEST_SKIP() << "the sqlite3 program is not installed";
    auto store = openStore(file);
    ASSERT_TRUE(store);
    // The keyword and the title go in as GBK, so the UTF-8 text in the output shows they were
    // converted on the way in.
    ASSERT_FALSE(store->addKeywords({gbk("北京公司")}, 2, 0));
    ASSERT_FALSE(store->recordPage(
        donePage(gbk("北京公司"), 1, {{"http://a.example/", gbk("北京某某有限公司")}})));

    const std::string command = "sqlite3 '" + file.string() +
                                "' \"PRAGMA application_id; PRAGMA user_version; "
                                "PRAGMA journal_mode; SELECT k.keyword, r.position, r.site, "
                                "r.title FROM rows r JOIN keywords k ON k.id = r.keyword_id;\" "
                                "'.schema rows' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[4096];
    // The loop reads until fread returns 0 at the end of the program's output.
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    // pclose returns sqlite3's exit status, where 0 means every statement ran.
    EXPECT_EQ(::pclose(pipe), 0) << output;

    // Only the text before "CREATE", where the schema starts, is compared: application id,
    // user_version 2, journal mode wal, and then the one row with its position 1.
    EXPECT_EQ(output.substr(0, output.find("CREATE")),
              "1397256822\n2\nwal\n北京公司|1|http://a.example/|北京某某有限公司\n");
    // The columns' descriptions travel in the file.
    EXPECT_NE(output.find("-- the result's title as the page gave it"), std::string::npos)
        << output;
}

}  // namespace

}  // namespace sh::store
