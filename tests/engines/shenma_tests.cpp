/*
 * Tests the Shenma page source, first on two saved pages read against their expected files. Small
 * pages built by page() and container() then pin down which address a result takes and which
 * containers are cards or ads. They also check the next-page and no-result flags, which replies
 * are blocks or failures, how a request address is built, and that hostile markup still yields the
 * good row. rowsOf flattens a reading to site|title strings so each case compares as one vector.
 */
#include "engines/shenma.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/expected_page.h"
#include "text/codepage.h"

namespace sh::engines {
namespace {

using testing::SavedPage;

// The suite is parameterized over saved pages, and PrintTo names the failing page in the output.
class ShenmaSavedPage : public ::testing::TestWithParam<SavedPage> {};

TEST_P(ShenmaSavedPage, ListsWhatTheExpectedFileLists) {
    testing::expectReadingMatches(shenmaSource(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ShenmaSavedPage,
    ::testing::Values(SavedPage{"shenma/2019-03-08_m.sm.cn_chongqing-hxinggang.html",
                                "shenma/2019-03-08_m.sm.cn_chongqing-hxinggang.json"},
                      SavedPage{"shenma/2019-09-25_m.sm.cn_site-sjolsd-jicheng.html",
                                "shenma/2019-09-25_m.sm.cn_site-sjolsd-jicheng.json"}));

// ---- Small pages ------------------------------------------------------------------------

const std::string kPager =
    "<a id=\"pager\" data-log='{\"by\":\"next\"}' data-idx=\"1\"><span "
    "class=\"p-next\">下一页</span>"
    "<span class=\"p-retry\">网络不给力？</span></a>";

// The default after is kPager, whose p-next span gives the page a next page; passing an empty
// string leaves no pager.
std::string page(const std::string& containers, const std::string& after = kPager) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>网页搜索_x</title></head>"
           "<body><section id=\"results\">" +
           containers + "</section>" + after + "</body></html>";
}

// A result container: its data-sc, its title link's attributes, its title, its display
// line (first span: what it shows; a second span: a date).
std::string container(const std::string& dataSc, const std::string& linkAttributes,
                      const std::string& title, const std::string& display = "",
                      const std::string& classes = "sc c-container") {
    // data-sc is single-quoted so its JSON needs no escaping. The link gets class c-header-inner
    // after the given attributes. The source span holds the display text, then a date span and a
    // script.
    return "<div class=\"" + classes + "\" data-sc='" + dataSc + "'><a " + linkAttributes +
           " class=\"c-header-inner\"><div class=\"c-header-title\">" + title +
           "</div><span class=\"c-e-source\"><span>" + display +
           "</span><span>2019年01月01日</span><script>sm.component('x')</script></span></a></div>";
}

Reply reply200(const std::string& body) {
    Reply reply;
    reply.status = 200;
    reply.whole = true;
    reply.contentType = "text/html; charset=utf-8";
    reply.body = body;
    return reply;
}

// Titles are turned back into UTF-8 so expected rows can be written as plain literals.
std::vector<std::string> rowsOf(const PageReading& reading) {
    std::vector<std::string> rows;
    for (const Row& row : reading.rows)
        rows.push_back(row.site.bytes() + "|" + sh::text::utf8(row.title));
    return rows;
}

std::vector<std::string> read(const std::string& html) {
    // Each small page read here must be judged a Page before its rows count.
    const PageReading reading = shenmaSource().read(reply200(html));
    EXPECT_EQ(reading.verdict, Verdict::Page);
    return rowsOf(reading);
}

TEST(ShenmaReading, TakesTheAddressInItsOrderOfTrust) {
    const std::string natural = R"({"sc":"news_natural","u":"http:\/\/sc.example\/"})";
    // A JSON data-log u on the link beats data-sc's u, which beats a direct href, and the first
    // case's host comes out lowercased. An href through the sm-tc.cn transcoder is not taken: the
    // display line's host stands in with http, and a display showing only a name gives no row. A
    // link inside the title also counts. An href into sm.cn gives no row. A container whose
    // data-sc lacks sc still counts.
    const struct {
        const char* name;
        std::string html;
        std::vector<std::string> rows;
    } cases[] = {
        {"the link's data-log first",
         page(container(
             natural,
             R"(href="http://href.example/" data-log='{"sps":0,"u":"https:\/\/Log.Example\/a"}')",
             "A <em>一</em>")),
         {"https://log.example/|A 一"}},
        {"then the container's data-sc",
         page(container(natural, "href=\"http://href.example/\" data-log='1'", "B")),
         {"http://sc.example/|B"}},
        {"then a direct href",
         page(container(R"({"sc":"structure_web_kv"})", "href=\"http://href.example/p\"", "C")),
         {"http://href.example/|C"}},
        {"a transcoded href: the display line's host",
         page(container(R"({"sc":"structure_web_kv"})",
                        "href=\"https://mip-x.sm-tc.cn/c/s/www.x.example/1.html\"", "D",
                        "www.d.example")),
         {"http://www.d.example/|D"}},
        {"a transcoded href showing only a name",
         page(container(R"({"sc":"structure_web_kv"})",
                        "href=\"https://mip-x.sm-tc.cn/c/s/www.x.example/1.html\"", "E",
                        "中国供应商")),
         {}},
        {"a link inside the title",
         page("<div class=\"c-container\"><div class=\"c-header-title\"><a "
              "href=\"http://in.example/x\">In</a></div></div>"),
         {"http://in.example/|In"}},
        {"an href into sm.cn", page(container("{}", "href=\"https://m.sm.cn/s?q=x\"", "F")), {}},
        {"no sc at all: a result",
         page(container(R"({"v":1,"u":"http:\/\/g.example\/"})", "href=\"\"", "G", "g.example",
                        "result c-container")),
         {"http://g.example/|G"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.html), c.rows);
    }
}

TEST(ShenmaReading, CardsAndAdsGiveNoRow) {
    const std::string organic =
        container(R"({"sc":"news_natural"})", "href=\"http://o.example/\"", "O");
    // Each case puts one non-organic block before the organic container O, and only O may give a
    // row. The blocks are the card sc values kg_recommend_n and kg_x, a dl-container, and cpc ad
    // classes on the container, around it or inside it. They also include containers outside
    // #results and a container nested in a card.
    const struct {
        const char* name;
        std::string html;
    } cases[] = {
        {"a card's sc",
         page(container(R"({"sc":"kg_recommend_n"})", "href=\"http://x.example/\"", "相关推荐") +
              organic)},
        {"a dl-container",
         page(container(R"({"sc_meta":"sc_cmp:a1"})", "href=\"http://x.example/\"", "其他人还搜了",
                        "", "c-container dl-container") +
              organic)},
        {"an ad container", page(container("{}", "href=\"http://x.example/\"", "广告", "",
                                           "cpc-card cpc_normal_idea c-container") +
                                 organic)},
        {"a container inside an ad",
         page("<div class=\"cpc-wrap\">" + container("{}", "href=\"http://x.example/\"", "X") +
              "</div>" + organic)},
        {"an ad inside a container",
         page("<div class=\"c-container\"><div class=\"cpc-a\"><a href=\"http://x.example/\"><div "
              "class=\"c-header-title\">X</div></a></div></div>" +
              organic)},
        {"containers outside #results",
         container("{}", "href=\"http://x.example/\"", "X") + page(organic)},
        {"a container inside a container",
         page("<div class=\"c-container\" data-sc='{\"sc\":\"kg_x\"}'>" +
              container("{}", "href=\"http://x.example/\"", "X") + "</div>" + organic)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.html), std::vector<std::string>{"http://o.example/|O"});
    }
}

TEST(ShenmaReading, ThePageSaysWhetherItHasANextPageOrFoundNothing) {
    const std::string one = container("{}", "href=\"http://o.example/\"", "O");
    const std::string card =
        container(R"({"sc_meta":"x"})", "", "其他人还搜了", "", "c-container dl-container");
    // A pager with a p-next span sets nextPage, while a pager that only offers a retry, or no
    // pager at all, makes the page the last. A page with only a card is last and has no result. A
    // page without #results is still a Page, but with every flag false.
    const struct {
        const char* name;
        std::string html;
        bool next, last, noResult;
    } cases[] = {
        {"a pager", page(one), true, false, false},
        {"a pager that only retries", page(one, "<a id=\"pager\"><span>网络不给力？</span></a>"),
         false, true, false},
        {"no pager", page(one, ""), false, true, false},
        {"only a card", page(card, ""), false, true, true},
        {"no result page at all", "<html><body><p>hello</p></body></html>", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PageReading reading = shenmaSource().read(reply200(c.html));
        EXPECT_EQ(reading.verdict, Verdict::Page);
        EXPECT_EQ(reading.nextPage, c.next);
        EXPECT_EQ(reading.lastPage, c.last);
        EXPECT_EQ(reading.noResult, c.noResult);
    }
}

TEST(ShenmaReading, TellsBlocksAndFailedPagesFromPages) {
    const std::string resultPage = page(container("{}", "href=\"http://o.example/\"", "O"));
    // The captcha JSON blocks only when whole and with action at the top level, whatever the
    // spacing or member order. Another action, or captcha nested under data, reads as a page.
    // Unlike Bing, an empty 200 fails here. A cut-off body fails even when it starts as captcha
    // JSON.
    const struct {
        const char* name;
        long status;
        bool whole;
        std::string body;
        Verdict verdict;
        Block block;
    } cases[] = {
        {"a result page", 200, true, resultPage, Verdict::Page, Block::None},
        {"the captcha JSON", 200, true, R"({"action":"captcha","url":"https://m.sm.cn/c"})",
         Verdict::Blocked, Block::VerificationPage},
        {"the captcha JSON spaced, members reordered", 200, true,
         "\r\n { \"data\" : {\"action\":\"none\"},\n  \"action\" :\t\"captcha\" }\n",
         Verdict::Blocked, Block::VerificationPage},
        {"another action", 200, true, R"({"action":"redirect"})", Verdict::Page, Block::None},
        {"captcha only nested", 200, true, R"({"data":{"action":"captcha"}})", Verdict::Page,
         Block::None},
        {"an empty 200", 200, true, "", Verdict::Failed, Block::None},
        {"429", 429, true, "", Verdict::Blocked, Block::Http429},
        {"403", 403, true, "<html>forbidden</html>", Verdict::Blocked, Block::Http403},
        {"cut off", 200, false, resultPage.substr(0, 100), Verdict::Failed, Block::None},
        {"cut-off captcha JSON", 200, false, R"({"action":"captcha")", Verdict::Failed,
         Block::None},
        {"500", 500, true, resultPage, Verdict::Failed, Block::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply reply;
        reply.status = c.status;
        reply.whole = c.whole;
        reply.body = c.body;
        reply.contentType = "text/html; charset=utf-8";
        const PageReading reading = shenmaSource().read(reply);
        EXPECT_EQ(reading.verdict, c.verdict);
        EXPECT_EQ(reading.block, c.block);
    }
}

// The page names the parameters its scripts ask with: q percent-encoded as the page's own
// script data holds it, the page number as pg.
TEST(ShenmaRequest, AsksWithThePagesOwnParameters) {
    const std::string saved =
        testing::readDataFile("pages/shenma/2019-09-25_m.sm.cn_site-sjolsd-jicheng.html");
    const std::string encoded = "site%3Awww.sjolsd.com%20aa%E9%9B%86%E6%88%90aa";
    // These asserts tie the expected address to the saved page's own script data: its pg
    // parameter, its encoded q and its address template.
    ASSERT_NE(saved.find("\"pg\":\"1\""), std::string::npos);
    ASSERT_NE(saved.find("\"q\":\"" + encoded + "\""), std::string::npos);
    ASSERT_NE(saved.find("s?q={q}&from=smor&safe=1"), std::string::npos);
    const Text keyword = sh::text::gbk("site:www.sjolsd.com aa集成aa");
    // Page 1 leaves pg out and page 2 adds &pg=2, while the colon becomes %3A and the space %20.
    EXPECT_EQ(shenmaSource().request(keyword, 1, std::nullopt).address,
              "https://m.sm.cn/s?q=" + encoded + "&from=smor&safe=1");
    EXPECT_EQ(shenmaSource().request(keyword, 2, std::nullopt).address,
              "https://m.sm.cn/s?q=" + encoded + "&from=smor&safe=1&pg=2");
    // A host override switches to plain http on that host.
    const PageRequest local = shenmaSource().request(sh::text::gbk("重庆h型钢"), 5, "localhost:81");
    EXPECT_EQ(
        local.address,
        "http://localhost:81/s?q=%E9%87%8D%E5%BA%86h%E5%9E%8B%E9%92%A2&from=smor&safe=1&pg=5");
    bool mobileAgent = false;
    // Some header must be a User-Agent that names Mobile.
    for (const std::string& header : local.headers)
        mobileAgent = mobileAgent || (header.starts_with("User-Agent: ") &&
                                      header.find("Mobile") != std::string::npos);
    EXPECT_TRUE(mobileAgent);
}

TEST(ShenmaReading, HostileMarkupIsReadInBoundedWork) {
    const std::string good = container("{}", "href=\"http://o.example/\"", "好");
    std::string nested;
    for (int i = 0; i < 100000; ++i) nested += "<div class=\"c-container\">";
    std::string unmatchedEnds;
    for (int i = 0; i < 2000000; ++i) unmatchedEnds += "</b>";
    std::string attributes = "<div";  // libxml2 compares each with every earlier one
    for (int i = 0; i < 1000000; ++i) attributes += " a" + std::to_string(i) + "=x";
    // Each case must still give the good row. The cases are 100,000 unclosed nested containers,
    // two million stray end tags and a million attributes on one element. They also include a
    // data-sc whose JSON never ends (leaving the href), NUL bytes and invalid UTF-8 ahead of the
    // page, and a 1 MiB data-log.
    const struct {
        const char* name;
        std::string html;
        std::vector<std::string> rows;
    } cases[] = {
        {"100,000 nested containers", page(good + nested), {"http://o.example/|好"}},
        {"end tags that match nothing", page(good) + unmatchedEnds, {"http://o.example/|好"}},
        {"a million attributes on one element",
         page(good) + attributes + ">",
         {"http://o.example/|好"}},
        {"a data-sc never closed",
         page(container("{\"sc\":\"news_natural\",\"u\":\"http://x", "href=\"http://o.example/\"",
                        "好")),
         {"http://o.example/|好"}},
        {"NUL bytes and invalid UTF-8",
         std::string("<p>\0\xC0\xAF</p>", 9) + page(good),
         {"http://o.example/|好"}},
        {"a 1 MB data-log",
         page(container("{}",
                        "data-log='{\"x\":\"" + std::string(1u << 20, 'y') +
                            "\",\"u\":\"http://o.example/\"}'",
                        "好")),
         {"http://o.example/|好"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.html), c.rows);
    }
}

}  // namespace
}  // namespace sh::engines
