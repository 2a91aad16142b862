// The search button's run against the loopback stand-in of the search service.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "export/list_file.h"
#include "harvest/harvest_run.h"
#include "harvest/result_extraction.h"
#include "harvest/services.h"
#include "harvest/suggestions.h"
#include "harvest/pattern_matcher.h"
#include "standin/standin_server.h"
#include "support/expected_listing.h"
#include "support/fake_window.h"
#include "text/codepage.h"
#include "text/event_pump.h"
#include "text/program_directory.h"

namespace {

using namespace std::chrono_literals;
using sh::harvest::Button;
using sh::harvest::EditBox;
using sh::standin::Failure;
using sh::standin::ServiceKind;
using sh::standin::StandinServer;
using sh::testing::FakeWindow;
using sh::text::gbk;
using sh::text::Text;

// The word parameter every search request for the test keyword must carry. The address test and
// the server's recorded requests are both compared against it.
constexpr const char* kBeijingEncoded = "%E5%8C%97%E4%BA%AC%E5%85%AC%E5%8F%B8";

// The rows as the fake window shows them: "rank|site|title".
std::vector<std::string> expectedRows(const std::string& keyword, int pages,
                                      const std::vector<std::string>& exclusions = {},
                                      const std::set<int>& missingPages = {}) {
    // Builds the listing the support code expects for `pages` pages and formats it as
    // "rank|site|title" lines. `missingPages` holds 1-based page numbers whose rows must be
    // absent; page 2 is the page fetched with offset 20.
    return sh::testing::rowLines(
        sh::testing::expectedListing(keyword, pages, exclusions, missingPages));
}

// Runs `action` inside the n-th wait (1-based) of the calling thread, as the window's
// event loop would run a click that arrived meanwhile.
class NestingPump : public sh::EventPump {
public:
    // The action runs at the `atWait`-th call of waitFor, counting from 1. A null action never
    // runs.
    NestingPump(int atWait, std::function<void()> action)
        : m_atWait(atWait), m_action(std::move(action)) {}
    // Left empty because only waits are used as points to inject the nested action.
    void processPendingEvents() override {}
    void waitFor(sh::WorkSignal& signal, std::chrono::milliseconds limit) override {
        // The action is moved out before it is called, so it runs at most once, even if it starts
        // a nested run that waits again on this pump.
        if (++m_waits == m_atWait && m_action)
            std::exchange(m_action, nullptr)();
        // It still waits on the real signal after the action, so the outer run sees its work
        // finish as usual.
        signal.waitFor(limit);
    }

private:
    // Counts every wait made through this pump and is never reset, so a pump serves a single run.
    int m_waits = 0;
    int m_atWait;
    std::function<void()> m_action;
};

// Starts the loopback server and points both the search and suggestion hosts at it. It gives each
// test its own program directory and fills the window's boxes with keyword 北京公司 and 3 pages.
class HarvestRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        // The last argument 1 overwrites any value already in the environment.
        setenv("SITEHARVEST_SEARCH_HOST", server.hostPort().c_str(), 1);
        setenv("SITEHARVEST_SUGGEST_HOST", server.hostPort().c_str(), 1);
        // The process id and test name keep concurrent processes and tests apart. The remove_all
        // below clears anything left by an earlier run that crashed.
        dir = std::filesystem::temp_directory_path() /
              ("sh-harvest-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // The run reads 排除网址.txt from this directory, so writeExclusionFile controls what gets
        // excluded.
        sh::setProgramDirectory(dir);
        window.edits[EditBox::编辑框1] = gbk("北京公司");
        window.edits[EditBox::编辑框3] = Text("3");
        // This address is the first entry of the window log ("browser ..."), opened before the
        // button is disabled.
        window.edits[EditBox::编辑框4] = Text("qrc:/help/search.html");
        window.edits[EditBox::编辑框7] = Text("qrc:/help/clear.html");
    }
    void TearDown() override {
        // Resets the timeout set by some tests so later tests use the default.
        sh::harvest::setRequestTimeout(std::nullopt);
        unsetenv("SITEHARVEST_SEARCH_HOST");
        unsetenv("SITEHARVEST_SUGGEST_HOST");
        std::filesystem::remove_all(dir);
    }
    void writeExclusionFile(const std::string& bytes) {
        // Binary mode keeps CR LF pairs exactly as given.
        std::ofstream(dir / "排除网址.txt", std::ios::binary) << bytes;
    }
    // Returns the offsets of search requests in the order they arrived. Suggestion and
    // verification requests are skipped.
    std::vector<int> searchOffsets() const {
        std::vector<int> pns;
        for (const auto& request : server.requests()) {
            if (request.kind == ServiceKind::Search)
                pns.push_back(request.pn);
        }
        return pns;
    }

    StandinServer server;
    FakeWindow window;
    std::filesystem::path dir;
};

// The offset is the page number times 10: page 1 gives pn=10 and page 50 gives pn=500. An empty
// keyword leaves nothing between word= and &pn. Every keyword byte is percent-encoded, even ASCII,
// so "a b" becomes %61%20%62.
TEST(SearchAddress, IsTheFixedAddressWithTheEncodedKeywordAndOffset) {
    // With the variable unset, the fixed host in the address is used.
    unsetenv("SITEHARVEST_SEARCH_HOST");
    const std::string fixed =
        "http://m.baidu.com/ssid=0/from=0/bd_page_type=1/uid=0/"
        "baiduid=3B9D6E21A47C05F8E2D1B6A93C48F570/pu=sz%40224_220%2Cta%40middle____/"
        "baiduid=3B9D6E21A47C05F8E2D1B6A93C48F570/s?ref=www_colorful&lid=10920360957018508356"
        "&word=";
    const std::string tail = "&rn=10&tn=middle&prest=111041&st=111081&usm=0&sa=np";
    EXPECT_EQ(sh::harvest::searchAddress(gbk("北京公司"), 1).bytes(),
              fixed + kBeijingEncoded + "&pn=10" + tail);
    EXPECT_EQ(sh::harvest::searchAddress(Text(), 50).bytes(), fixed + "&pn=500" + tail);
    EXPECT_EQ(sh::harvest::searchAddress(Text("a b"), 2).bytes(), fixed + "%61%20%62&pn=20" + tail);
}

TEST(SearchAddress, HostComesFromTheEnvironment) {
    setenv("SITEHARVEST_SEARCH_HOST", "127.0.0.1:8765", 1);
    EXPECT_EQ(
        sh::harvest::searchAddress(Text("x"), 1).bytes().rfind("http://127.0.0.1:8765/ssid=0/", 0),
        0u);
    unsetenv("SITEHARVEST_SEARCH_HOST");
}

// The cases fix the order of checks. A pattern match, even one whose sites were all seen before,
// keeps the current markup unread. The current markup is read only when nothing matches. A page
// counts as blocked only when it has verification markers and no results at all, seen or new.
TEST(ReadResultPage, TheResultPatternFirstThenTheCurrentMarkupThenTheBlockTest) {
    const std::string described =
        "<div><a href=\"#\"><span>1</span>&#160;旧标题</a><div class=\"abs\">摘要<br />"
        "<span class=\"site\">www.d.example</span></div></div>\n";
    const std::string current =
        "<div class=\"c-result result\" data-log=\"{'mu':'https://c.example/x'}\">"
        "<h3 class=\"c-title\">新标题</h3></div>";
    const std::string verification = sh::standin::verificationPage();
    struct Case {
        const char* name;
        std::string page;
        std::vector<std::string> seenBefore;
        std::vector<std::string> rows;
        bool blocked;
    };
    const std::vector<Case> cases = {
        {"a match of the pattern: the current markup is not read", described + current, {},
         {"0|http://www.d.example/|旧标题"}, false},
        {"a match that lists nothing still keeps the current markup unread", described + current,
         {"http://www.d.example/"}, {}, false},
        {"no match: the current markup", current, {}, {"0|https://c.example/|新标题"}, false},
        {"the verification page", verification, {}, {}, true},
        {"results beside the verification markers are no block", verification + current, {},
         {"0|https://c.example/|新标题"}, false},
        {"a result already seen is no block either", verification + current,
         {"https://c.example/"}, {}, false},
        {"an empty page", "", {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh matcher, seen set and window per case keep one case's sites from hiding
        // another's.
        sh::harvest::PatternMatcher matcher;
        sh::harvest::SeenSet seen;
        for (const std::string& site : c.seenBefore) seen.add(Text(site));
        FakeWindow window;
        const sh::harvest::PageOutcome outcome = sh::harvest::readResultPage(
            Text(c.page), matcher, seen, {}, window.resultList());
        EXPECT_EQ(window.rowsUtf8(), c.rows);
        // The outcome counts exactly the rows added to the list.
        EXPECT_EQ(outcome.rows, static_cast<int>(c.rows.size()));
        EXPECT_EQ(outcome.blocked(), c.blocked);
    }
}

TEST(ReadResultPage, APageTooLargeToKeepInUtf8IsReadFromItsGbkForm) {
    // A page of about 17 MiB, larger than the UTF-8 limit, must still list the same rows as an
    // ordinary first page.
    const std::string page = sh::standin::currentSearchPage("北京", 10, 17u << 20);
    ASSERT_GT(page.size(), sh::harvest::kKeptUtf8PageBytes);
    sh::harvest::PatternMatcher matcher;
    sh::harvest::SeenSet seen;
    FakeWindow window;
    const auto outcome =
        sh::harvest::readResultPage(Text(page), matcher, seen, {}, window.resultList());
    EXPECT_EQ(window.rowsUtf8(),
              sh::testing::rowLines(sh::testing::expectedCurrentListing("北京", 1)));
    EXPECT_FALSE(outcome.blocked());
}

TEST_F(HarvestRunTest, ListsEveryNewSiteOfEveryPageInPageOrder) {
    window.list.setCellText(window.list.appendRow(), 1, Text("http://old.example/"));

    sh::harvest::onSearchClicked(window);

    EXPECT_EQ(window.rowsUtf8(), expectedRows("北京公司", 3));
    // Three pages give offsets 10, 20 and 30, fetched one after another.
    EXPECT_EQ(searchOffsets(), (std::vector<int>{10, 20, 30}));
    for (const auto& request : server.requests()) {
        EXPECT_TRUE(request.fixedPartsOk) << request.problem;
        EXPECT_EQ(request.word, kBeijingEncoded);
    }
    // The promotional page first, then the button disabled, showing progress, restored.
    EXPECT_EQ(window.log,
              (std::vector<std::string>{"browser qrc:/help/search.html", "disabled 1", "text 1/3",
                                        "text 2/3", "text 3/3", "text 搜索", "enabled 1"}));
}

TEST_F(HarvestRunTest, PageCountIsTheBoxTextTruncatedTowardZero) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"0", 0}, {"abc", 0}, {"-2", 0}, {"", 0}, {"3.9", 3}, {"2abc", 2}, {"１", 1}};
    for (const auto& [box, pages] : cases) {
        SCOPED_TRACE(box);
        server.clearRequests();
        // A fresh window per case means the log and the browser count hold only this click.
        window = FakeWindow();
        window.edits[EditBox::编辑框1] = gbk("北京公司");
        window.edits[EditBox::编辑框3] = gbk(box);
        window.list.appendRow();

        sh::harvest::onSearchClicked(window);

        EXPECT_EQ(static_cast<int>(searchOffsets().size()), pages);
        EXPECT_EQ(window.rowsUtf8(), expectedRows("北京公司", pages));
        // Even with zero pages, the help address is opened once and the button is enabled again.
        EXPECT_EQ(window.browserAddresses.size(), 1u);
        EXPECT_FALSE(window.disabled[Button::按钮1]);
    }
}

TEST_F(HarvestRunTest, ExclusionFileLinesDropSitesButABlankLineDropsNothing) {
    // A CR LF at the start and two in a row: blank lines, which must not exclude all.
    writeExclusionFile("\r\nshop3.\r\n\r\nSHOP9\r\n");
    sh::harvest::onSearchClicked(window);
    const auto rows = window.rowsUtf8();
    EXPECT_EQ(rows, expectedRows("北京公司", 3, {"shop3.", "SHOP9"}));
    // Makes sure the comparison is not between two empty lists.
    EXPECT_FALSE(rows.empty());
}

TEST_F(HarvestRunTest, AFailedOrTimedOutPageAddsNoRowAndTheRunGoesOn) {
    // The 2500 ms delay on the timeout case is expected to outlast this timeout.
    sh::harvest::setRequestTimeout(1);
    struct Case {
        const char* name;
        Failure failure;
        std::chrono::milliseconds delay;
    };
    for (const Case& c :
         {Case{"500", Failure::Status500, 0ms}, Case{"503", Failure::Status503, 0ms},
          Case{"404", Failure::Status404, 0ms}, Case{"drop", Failure::Drop, 0ms},
          Case{"cut off half-way", Failure::CutOff, 0ms}, Case{"timeout", Failure::None, 2500ms}}) {
        SCOPED_TRACE(c.name);
        // Each case overwrites both settings for offset 20, so earlier failures do not carry over.
        // The timeout case sets no failure, only a delay.
        server.setPageFailure(20, c.failure);
        server.setPageDelay(20, c.delay);
        window.list.deleteAllRows();

        sh::harvest::onSearchClicked(window);

        // Pages 1 and 3 are still listed; only page 2's rows are missing.
        EXPECT_EQ(window.rowsUtf8(), expectedRows("北京公司", 3, {}, {2}));
        EXPECT_FALSE(window.disabled[Button::按钮1]);
    }
}

TEST_F(HarvestRunTest, TypingDuringTheRunAsksForSuggestionsButKeepsTheKeyword) {
    window.edits[EditBox::编辑框2] = Text("initial");
    // Typing arrives during the first wait. The run keeps the keyword it read at the click, while
    // the change sends one suggestion request for 上海.
    NestingPump pump(1, [&] {
        window.edits[EditBox::编辑框1] = gbk("上海");
        sh::harvest::onKeywordChanged(window);
    });
    sh::ScopedPump scoped(pump);

    sh::harvest::onSearchClicked(window);

    EXPECT_EQ(window.rowsUtf8(), expectedRows("北京公司", 3));
    int suggestions = 0;
    for (const auto& request : server.requests()) {
        if (request.kind == ServiceKind::Search) {
            EXPECT_EQ(request.word, kBeijingEncoded);
        }
        if (request.kind == ServiceKind::Suggest) {
            ++suggestions;
            EXPECT_EQ(request.wordDecoded, "上海");
        }
    }
    EXPECT_EQ(suggestions, 1);
    EXPECT_EQ(sh::text::utf8(window.edits[EditBox::编辑框2]),
              "上海|上海官网|上海是什么|上海怎么样|");
}

TEST_F(HarvestRunTest, ClearDuringTheRunRestartsRanksAndKeepsSeenSites) {
    // The clear button clicked while page 2 is being fetched.
    NestingPump pump(2, [&] { sh::exporting::onClearClicked(window); });
    sh::ScopedPump scoped(pump);

    sh::harvest::onSearchClicked(window);

    const auto all = expectedRows("北京公司", 3);
    const auto page1 = expectedRows("北京公司", 1);
    ASSERT_FALSE(window.rowsUtf8().empty());
    std::vector<std::string> rest;
    // Page 1's sites stay seen and are not listed again. Pages 2 and 3 are renumbered from 0: each
    // row keeps "|site|title" after its first '|' and takes rest.size() as its rank, so the ranks
    // run 0, 1, 2.
    for (std::size_t i = page1.size(); i < all.size(); ++i) {
        const std::string& row = all[i];
        rest.push_back(std::to_string(rest.size()) + row.substr(row.find('|')));
    }
    EXPECT_EQ(window.rowsUtf8(), rest);
}

TEST_F(HarvestRunTest, CurrentMarkupPagesListTheirSitesThroughTheSameChecks) {
    server.setMarkup(sh::standin::Markup::Current);
    // Exclusion lines work on current-markup pages too, including a line that starts with a
    // scheme.
    writeExclusionFile("shop16\r\nhttps://m.site19\r\n");
    window.edits[EditBox::编辑框3] = Text("4");

    sh::harvest::onSearchClicked(window);

    const auto rows = window.rowsUtf8();
    EXPECT_EQ(rows, sh::testing::rowLines(sh::testing::expectedCurrentListing(
                        "北京公司", 4, {"shop16", "https://m.site19"})));
    EXPECT_GT(rows.size(), 20u);
    EXPECT_TRUE(window.messages.empty());
    EXPECT_FALSE(window.disabled[Button::按钮1]);
}

TEST_F(HarvestRunTest, ABlockStopsTheRunAtOnceAndKeepsTheRows) {
    // The first two search requests are served. The third is answered with a 302 to the
    // verification page, which the run fetches before it stops.
    server.setBlockAfter(2);
    window.edits[EditBox::编辑框3] = Text("5");

    sh::harvest::onSearchClicked(window);

    EXPECT_EQ(window.rowsUtf8(), expectedRows("北京公司", 2));
    // The blocked request, its redirect to the verification page, and nothing after.
    EXPECT_EQ(searchOffsets(), (std::vector<int>{10, 20, 30}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].status, 302);
    EXPECT_EQ(requests[3].target.rfind(std::string(sh::standin::kVerificationPath), 0), 0u);
    // The progress text reaches 3/5 and then the button is restored, with no further pages.
    EXPECT_EQ(window.log, (std::vector<std::string>{"browser qrc:/help/search.html", "disabled 1",
                                                    "text 1/5", "text 2/5", "text 3/5",
                                                    "text 搜索", "enabled 1"}));
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(sh::text::utf8(window.messages[0].caption), "信息");
    const std::string text = sh::text::utf8(window.messages[0].text);
    EXPECT_NE(text.find("安全验证"), std::string::npos) << text;
    // The message names the verification, the page it stopped at (3) and the total (5).
    EXPECT_NE(text.find("第3页"), std::string::npos) << text;
    EXPECT_NE(text.find("共5页"), std::string::npos) << text;
}

// The service refuses by status or by a redirect whose page never loads: a block too,
// and the box says which.
TEST_F(HarvestRunTest, TooManyRequestsForbiddenAndAnUnloadedVerificationRedirectAreBlocks) {
    window.edits[EditBox::编辑框3] = Text("5");
    struct Case {
        const char* name;
        Failure failure;
        const char* says;
    };
    // Each refusal is put on offset 30, page 3. Pages 1 and 2 stay listed, and the message names
    // the cause.
    for (const Case& c : {Case{"429", Failure::Status429, "HTTP 429"},
                          Case{"403", Failure::Status403, "HTTP 403"},
                          Case{"dead redirect", Failure::DeadVerificationRedirect, "安全验证"},
                          Case{"redirect loop", Failure::VerificationLoop, "安全验证"}}) {
        SCOPED_TRACE(c.name);
        // The fixture's server lives across cases, so its recorded requests are cleared first.
        server.clearRequests();
        server.setPageFailure(30, c.failure);
        window.messages.clear();
        window.list.deleteAllRows();

        sh::harvest::onSearchClicked(window);

        EXPECT_EQ(window.rowsUtf8(), expectedRows("北京公司", 2));
        EXPECT_EQ(searchOffsets(), (std::vector<int>{10, 20, 30}));
        ASSERT_EQ(window.messages.size(), 1u);
        const std::string text = sh::text::utf8(window.messages[0].text);
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_NE(text.find("第3页"), std::string::npos) << text;
        EXPECT_FALSE(window.disabled[Button::按钮1]);
    }
}

TEST_F(HarvestRunTest, ClosingTheProgramStopsTheRunWithoutTouchingTheWindow) {
    class Closing : public sh::EventPump {
    public:
        void processPendingEvents() override {}
        // The first wait marks the program as closing and returns without waiting. The first
        // request may or may not reach the server, hence at most one.
        void waitFor(sh::WorkSignal&, std::chrono::milliseconds) override { closing = true; }
        bool isClosing() const override { return closing; }
        bool closing = false;
    } pump;
    sh::ScopedPump scoped(pump);
    window.edits[EditBox::编辑框3] = Text("50");

    sh::harvest::onSearchClicked(window);

    EXPECT_LE(searchOffsets().size(), 1u);
    // The run stops after "text 1/50" and writes nothing more to the window, not even the button's
    // restored text.
    EXPECT_EQ(window.log.back(), "text 1/50");
}

}  // namespace
