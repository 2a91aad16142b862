/*
 * Checks so360Source against saved result pages and small hand-built pages. It covers how rows,
 * cards, ads and paging flags are read from a reply, how blocks and failures are told from pages,
 * which charset decodes the body, and which address and headers a request carries. The page and
 * item helpers build a minimal result list that reading accepts, and reply200 wraps a body as a
 * whole 200 reply. read feeds that reply to the source, checks the verdict is Page and returns
 * each row as site and title. Each table test runs its cases under SCOPED_TRACE so a failure names
 * its case.
 */
#include "engines/so360.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/expected_page.h"
#include "harvest/current_markup.h"
#include "text/codepage.h"

namespace sh::engines {
namespace {

using testing::SavedPage;

// ---- Real pages -------------------------------------------------------------------------

class So360SavedPage : public ::testing::TestWithParam<SavedPage> {};

// Each saved page is read and compared by expectReadingMatches with the listing in the expected
// file paired with it.
TEST_P(So360SavedPage, ListsWhatTheExpectedFileLists) {
    testing::expectReadingMatches(so360Source(), GetParam());
}

// Each pair names a saved HTML page and the expected listing beside it; one of them is a page that
// found nothing.
INSTANTIATE_TEST_SUITE_P(
    Pages, So360SavedPage,
    ::testing::Values(SavedPage{"so360/2014-01_www.so.com_jiudian.html",
                                "so360/2014-01_www.so.com_jiudian.json"},
                      SavedPage{"so360/2019-01-04_www.so.com_yasi-peixunban.html",
                                "so360/2019-01-04_www.so.com_yasi-peixunban.json"},
                      SavedPage{"so360/2019-09-25_www.so.com_site-tjcaoshiyabo-yabo-noresult.html",
                                "so360/2019-09-25_www.so.com_site-tjcaoshiyabo-yabo-noresult.json"},
                      SavedPage{"so360/2019-11-08_www.so.com_suzhou-feipin-huishou.html",
                                "so360/2019-11-08_www.so.com_suzhou-feipin-huishou.json"},
                      SavedPage{"so360/2020-01-22_www.so.com_kuaiji-peixun.html",
                                "so360/2020-01-22_www.so.com_kuaiji-peixun.json"},
                      SavedPage{"so360/2022-05-27_www.so.com_21tian-jianfeifa.html",
                                "so360/2022-05-27_www.so.com_21tian-jianfeifa.json"},
                      SavedPage{"so360/2022-09-05_www.so.com_sichuan-dizhen.html",
                                "so360/2022-09-05_www.so.com_sichuan-dizhen.json"}));

// ---- Small pages ------------------------------------------------------------------------

std::string page(const std::string& items, const std::string& after = "") {
    // Wraps the items in div#main and ul.result, the list that rows come from; after lands inside
    // #main but below the list, where a real page puts its next-page link. The meta says utf-8,
    // which the charset test relies on when it rewrites that value.
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>t_360搜索</title></head>"
           "<body><div id=\"main\"><ul class=\"result\">" +
           items + "</ul>" + after + "</div></body></html>";
}

std::string item(const std::string& linkAttributes, const std::string& title,
                 const std::string& cite = "") {
    // One organic result: li.res-list holding h3.res-title with the title link, a description, and
    // a cite display line. The trailing space in the class value shows a class is matched as a
    // token rather than as the whole attribute. An empty cite leaves no display line to fall back
    // on.
    return "<li class=\"res-list\"><h3 class=\"res-title \"><a " + linkAttributes + ">" + title +
           "</a></h3><p class=\"res-desc\">摘要</p><p class=\"g-linkinfo\"><cite>" + cite +
           "</cite></p></li>";
}

// A complete 200 reply; the content type defaults to text/html with no charset, so the page's own
// meta decides how the body is decoded.
Reply reply200(const std::string& body, const std::string& contentType = "text/html") {
    Reply reply;
    reply.status = 200;
    reply.whole = true;
    reply.contentType = contentType;
    reply.body = body;
    return reply;
}

// "site|title" of every row, the title back in UTF-8.
std::vector<std::string> rowsOf(const PageReading& reading) {
    std::vector<std::string> rows;
    for (const Row& row : reading.rows)
        rows.push_back(row.site.bytes() + "|" + sh::text::utf8(row.title));
    return rows;
}

std::vector<std::string> read(const std::string& html) {
    const PageReading reading = so360Source().read(reply200(html));
    // Every small page here must read as a page; a Blocked or Failed verdict would otherwise show
    // up only as missing rows.
    EXPECT_EQ(reading.verdict, Verdict::Page);
    return rowsOf(reading);
}

TEST(So360Reading, TakesTheAddressFromTheTitleLinkInItsOrderOfTrust) {
    const struct {
        const char* name;
        std::string html;
        std::vector<std::string> rows;
    } cases[] = {
        {"data-mdurl before data-url before href",
         page(item("href=\"http://c.example/\" data-url=\"http://b.example/\" "
                   "data-mdurl=\"https://A.Example:443/x\"",
                   "A <em>one</em>")),
         {"https://a.example/|A one"}},
        {"data-url before href",
         page(item("href=\"http://c.example/\" data-url=\"http://b.example:8080/\"", "B")),
         {"http://b.example:8080/|B"}},
        {"a redirect only: the display line's host",
         page(item("href=\"https://www.so.com/link?m=abc\"", "C", "www.c.example/path...")),
         {"http://www.c.example/|C"}},
        {"a redirect and a display line cut in the host",
         page(item("href=\"https://www.so.com/link?m=abc\"", "D", "www.longname.exam...")),
         {}},
        {"a redirect and a display line with a name only",
         page(item("href=\"https://www.so.com/link?m=abc\"", "E", "360良医智能聚合")),
         {}},
        {"360's own sites",
         page(item("href=\"https://baike.so.com/doc/1.html\"", "百科") +
              item("href=\"https://www.360kuai.com/pc/9\"", "快资讯") +
              item("href=\"http://e.360.cn/\"", "推广") +
              item("href=\"https://www.so.com/link?m=x\"", "F", "wenda.so.com/q/1") +
              item("href=\"http://f.example/\"", "F")),
         {"http://f.example/|F"}},
        {"the title link is the one in h3.res-title, not the first link",
         page("<li class=\"res-list\"><a href=\"http://icon.example/\">i</a><h3 "
              "class=\"res-title\"><a href=\"http://g.example/\">G</a></h3></li>"),
         {"http://g.example/|G"}},
        {"an item without a title link",
         page("<li class=\"res-list\"><h3 class=\"title\"><a href=\"http://h.example/\">H</a>"
              "</h3></li>"),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.html), c.rows);
    }
}

TEST(So360Reading, CardsAndAdsGiveNoRow) {
    // Every case ends with this same organic item, so each must yield exactly that one row and
    // nothing from the card or ad around it.
    const std::string organic = item("href=\"http://o.example/\"", "O");
    // A card is known by its g-mohe class or by the answer module's id, whether it sits in an li
    // or wraps items inside the list. Neither an ad list nor a ul outside div#main gives rows,
    // even when its class looks like the result list's.
    const struct {
        const char* name;
        std::string html;
    } cases[] = {
        {"a mohe card",
         page("<li class=\"res-list\"><div id=\"mohe-news\" class=\"g-mohe \">"
              "<ul class=\"mh-list\">" +
              item("href=\"http://x.example/\"", "X") + "</ul></div></li>" + organic)},
        {"a card with only the g-mohe class",
         page("<li class=\"res-list\"><div class=\"g-mohe\"><h3 class=\"res-title\"><a "
              "href=\"http://x.example/\">X</a></h3></div></li>" +
              organic)},
        // Today's answer module above the results, as an item and around items.
        {"the AI answer module as an item",
         page("<li class=\"res-list\"><div id=\"mohe-ai_common_agent_offline\"><h3 "
              "class=\"res-title\"><a data-mdurl=\"http://x.example/\">X</a></h3></div></li>" +
              organic)},
        {"the AI answer module around items",
         page("<div id=\"mohe-ai_common_agent_offline\">" +
              item("data-mdurl=\"http://x.example/\"", "X") + "</div>" + organic)},
        {"ads above and below",
         "<html><body><div id=\"m-spread-left\" class=\"e-buss\"><ul class=\"result\">" +
             item("href=\"http://x.example/\"", "X") + "</ul></div>" + page(organic) +
             "<ul id=\"e_idea_pp\" class=\"e_result\">" + item("href=\"http://y.example/\"", "Y") +
             "</ul></body></html>"},
        {"items outside the result list", "<ul class=\"results-x\">" +
                                              item("href=\"http://x.example/\"", "X") + "</ul>" +
                                              page(organic)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.html), std::vector<std::string>{"http://o.example/|O"});
    }
}

// An item that leaves a <div> open ends at the next item, as a browser shows the list;
// one with a list of its own keeps the items of that list.
TEST(So360Reading, AnItemEndsAtTheNextItemAsInABrowser) {
    // The card's inner div is never closed; the reading must end the card at the next li.res-list,
    // otherwise O and P would be swallowed into it and dropped.
    const std::string unclosed =
        "<li class=\"res-list\"><div id=\"mohe-svideo\" class=\"g-mohe\"><div>video";
    EXPECT_EQ(read(page(unclosed + item("href=\"http://o.example/\"", "O") +
                        item("href=\"http://p.example/\"", "P"))),
              (std::vector<std::string>{"http://o.example/|O", "http://p.example/|P"}));
    // Sub-links of a site; the display line after them still belongs to the item.
    const std::string inner =
        "<li class=\"res-list\"><h3 class=\"res-title\"><a "
        "href=\"https://www.so.com/link?m=1\">O</a></h3><ul><li>一</li>"
        "<li class=\"res-list\">二</li></ul><p class=\"res-linkinfo\">"
        "<cite>o.example/a</cite></p></li>";
    EXPECT_EQ(read(page(inner)), std::vector<std::string>{"http://o.example/|O"});
}

// The reading ends at the next-page link below the list of results, and only there: not
// at one above it, nor after a list of ads (2014 pages put one above the results).
TEST(So360Reading, ANextPageLinkAboveTheListEndsNothing) {
    // The same next-page link is placed above the list and again inside #main below it, and an ad
    // list with the result class sits before everything.
    const std::string top = "<a id=\"snext\" href=\"/s?q=a&pn=2\">下一页</a>";
    const std::string ads = "<ul id=\"djbox\" class=\"result\"><li>ad</li></ul>";
    // The late ul.result after the in-list next-page link must not be read, so L is absent while
    // nextPage still comes out true.
    const PageReading reading = so360Source().read(
        reply200(ads + top + page(item("href=\"http://o.example/\"", "O"), top) +
                 "<ul class=\"result\">" + item("href=\"http://late.example/\"", "L") + "</ul>"));
    EXPECT_EQ(rowsOf(reading), std::vector<std::string>{"http://o.example/|O"});
    EXPECT_TRUE(reading.nextPage);
}

TEST(So360Reading, ThePageSaysWhetherItHasANextPageOrFoundNothing) {
    const std::string one = item("href=\"http://o.example/\"", "O");
    const std::string next =
        "<div id=\"page\"><a id=\"snext\" href=\"/s?q=a&pn=2\">下一页</a></div>";
    // lastPage is true both for a result page without a next-page link and for a no-result page. A
    // page with neither results nor a no-result block sets no flag, yet it still reads as a Page.
    const struct {
        const char* name;
        std::string html;
        bool next, last, noResult;
    } cases[] = {
        {"a next-page link", page(one, next), true, false, false},
        {"no next-page link", page(one), false, true, false},
        {"nothing found",
         "<html><body><div id=\"no-result\">抱歉，未找到和相关的网页</div></body></html>", false,
         true, true},
        {"no result page at all", "<html><body><p>hello</p></body></html>", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PageReading reading = so360Source().read(reply200(c.html));
        EXPECT_EQ(reading.verdict, Verdict::Page);
        EXPECT_EQ(reading.nextPage, c.next);
        EXPECT_EQ(reading.lastPage, c.last);
        EXPECT_EQ(reading.noResult, c.noResult);
    }
}

// The charset comes from the Content-Type, else from the page, else it is UTF-8.
TEST(So360Reading, ReadsThePageInItsDeclaredCharset) {
    const std::string utf8Page = page(item("href=\"http://o.example/\"", "中文标题"));
    // gbkPage holds GBK bytes while its meta still says utf-8; gbkMeta rewrites that meta, whose
    // utf-8 is the first occurrence in the page, to gbk.
    std::string gbkPage = sh::text::gbk(utf8Page).bytes();
    std::string gbkMeta = gbkPage;
    gbkMeta.replace(gbkMeta.find("utf-8"), 5, "gbk");
    const std::vector<std::string> want = {"http://o.example/|中文标题"};
    // A GBK header decodes the GBK bytes; with no charset in the header the rewritten meta does; a
    // quoted charset value in the header is also accepted.
    EXPECT_EQ(rowsOf(so360Source().read(reply200(gbkPage, "text/html; charset=GBK"))), want);
    EXPECT_EQ(rowsOf(so360Source().read(reply200(gbkMeta, "text/html"))), want);
    EXPECT_EQ(rowsOf(so360Source().read(reply200(utf8Page, "text/html;charset=\"utf-8\""))), want);
    // The header wins over the page.
    EXPECT_EQ(rowsOf(so360Source().read(reply200(gbkPage, "text/html; charset=gb2312"))), want);
    // With no charset in the header, gbkPage's meta says utf-8 and the GBK bytes are misread, so
    // the title differs; this proves the meta really is consulted.
    EXPECT_NE(rowsOf(so360Source().read(reply200(gbkPage, "text/html"))), want);
}

// ---- Replies that are no page ------------------------------------------------------------

TEST(So360Reading, TellsBlocksAndFailedPagesFromPages) {
    const std::string resultPage = page(item("href=\"http://o.example/\"", "O"));
    // Rules traced by the cases: an empty or whitespace-only 200 is EmptyReply. Verification words
    // or a qcaptcha script make VerificationPage, but not when they appear in a result's title. A
    // redirect to a qcaptcha path or host is VerificationRedirect even if nothing loaded, while
    // qcaptcha as a query value is not. 429 and 403 block. A cut-off 200, a 500, a 404 and no
    // reply are Failed.
    const struct {
        const char* name;
        long status;
        bool whole;
        std::string body;
        std::vector<std::string> redirects;
        Verdict verdict;
        Block block;
    } cases[] = {
        {"a result page", 200, true, resultPage, {}, Verdict::Page, Block::None},
        {"an empty 200", 200, true, "", {}, Verdict::Blocked, Block::EmptyReply},
        {"a 200 of white space", 200, true, " \r\n\t\n", {}, Verdict::Blocked, Block::EmptyReply},
        {"访问异常",
         200,
         true,
         "<html><head><title>360搜索</title></head><body><p>访问异常，请稍后再试</p></body></html>",
         {},
         Verdict::Blocked,
         Block::VerificationPage},
        {"访问过于频繁",
         200,
         true,
         "<html><body>您的访问过于频繁</body></html>",
         {},
         Verdict::Blocked,
         Block::VerificationPage},
        {"请输入验证码",
         200,
         true,
         "<html><body><form>请输入验证码<input name=c></form></body></html>",
         {},
         Verdict::Blocked,
         Block::VerificationPage},
        {"a qcaptcha script",
         200,
         true,
         "<html><body><script src=\"https://qcaptcha.so.com/js/q.js\"></script></body></html>",
         {},
         Verdict::Blocked,
         Block::VerificationPage},
        {"a redirect to qcaptcha",
         200,
         true,
         "<html></html>",
         {"https://www.so.com/qcaptcha?from=s"},
         Verdict::Blocked,
         Block::VerificationRedirect},
        {"a redirect to qcaptcha that never loaded",
         0,
         false,
         "",
         {"https://www.so.com/qcaptcha?from=s"},
         Verdict::Blocked,
         Block::VerificationRedirect},
        {"a redirect to a captcha host", 0, false, "", {"https://qcaptcha.so.com/?r=1"},
         Verdict::Blocked, Block::VerificationRedirect},
        {"a redirect whose keyword is qcaptcha", 200, true, resultPage,
         {"https://www.so.com/s?q=qcaptcha&pn=1"}, Verdict::Page, Block::None},
        // A result whose title names the words is a result, not a block.
        {"a result page that names the words",
         200,
         true,
         page(item("href=\"http://o.example/\"", "访问异常怎么办")),
         {},
         Verdict::Page,
         Block::None},
        {"429", 429, true, "<html>too many</html>", {}, Verdict::Blocked, Block::Http429},
        {"403", 403, true, "", {}, Verdict::Blocked, Block::Http403},
        {"cut off",
         200,
         false,
         resultPage.substr(0, resultPage.size() / 2),
         {},
         Verdict::Failed,
         Block::None},
        {"500", 500, true, resultPage, {}, Verdict::Failed, Block::None},
        {"404", 404, true, "", {}, Verdict::Failed, Block::None},
        {"no reply", 0, false, "", {}, Verdict::Failed, Block::None},
    };
    // Every reply declares UTF-8, so only status, completeness, body and redirects vary between
    // cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply reply;
        reply.status = c.status;
        reply.whole = c.whole;
        reply.body = c.body;
        reply.redirects = c.redirects;
        reply.contentType = "text/html; charset=utf-8";
        const PageReading reading = so360Source().read(reply);
        EXPECT_EQ(reading.verdict, c.verdict);
        EXPECT_EQ(reading.block, c.block);
        // A blocked or failed reply must list nothing, so rows are checked only when the verdict
        // is not Page.
        if (c.verdict != Verdict::Page) {
            EXPECT_TRUE(reading.rows.empty());
        }
    }
}

// ---- Requests ---------------------------------------------------------------------------

// The href of a#snext on a saved page.
std::string nextLinkOf(const std::string& savedPage) {
    const std::string html = testing::readDataFile("pages/" + savedPage);
    // Expects the saved page to have an a#snext whose href follows its id in the same tag; rfind
    // walks back to that tag's <a, and find then takes the first href from there.
    const std::size_t id = html.find("id=\"snext\"");
    const std::size_t tag = html.rfind("<a", id);
    const std::size_t href = html.find("href=\"", tag) + 6;
    std::string link = html.substr(href, html.find('"', href) - href);
    // The href is HTML-escaped in the page; each &amp; becomes & so the link compares with a
    // request address.
    for (std::size_t amp; (amp = link.find("&amp;")) != std::string::npos;)
        link.replace(amp, 5, "&");
    return link;
}

// The service's own next-page link starts with the address asked for the next page.
TEST(So360Request, AsksAsThePagesOwnNextPageLinkDoes) {
    const struct {
        const char* page;
        const char* keyword;
    } cases[] = {
        {"so360/2022-09-05_www.so.com_sichuan-dizhen.html", "四川发生6.8级地震"},
        {"so360/2022-05-27_www.so.com_21tian-jianfeifa.html", "21天减肥法"},
        {"so360/2019-01-04_www.so.com_yasi-peixunban.html", "雅思培训班"},
    };
    // Each saved page's own next-page link is the reference, so the address is checked against the
    // service's encoding rather than a hand-written one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        const std::string link = nextLinkOf(c.page);
        // Keeps the link up to and including &pn=2, the +5 being that token's length; for example
        // /s?q=X&pn=2&src=y becomes /s?q=X&pn=2, since what follows the page number is not part of
        // the request.
        const std::string want = "https://www.so.com" + link.substr(0, link.find("&pn=2") + 5);
        EXPECT_EQ(so360Source().request(sh::text::gbk(c.keyword), 2, std::nullopt).address, want);
    }
    // The no-result page links its keyword's other searches with the same encoding.
    const std::string noResult = testing::readDataFile(
        "pages/so360/2019-09-25_www.so.com_site-tjcaoshiyabo-yabo-noresult.html");
    // In this encoding the colon is %3A and the space is +.
    const std::string encoded =
        "q=site%3Awww.tjcaoshiyabo.com+%E6%9B%B9aaaaa%E6%B0%8F%E9%B8%AD%E8%84%96";
    // First asserts that the saved page really carries this query, so the request check below
    // rests on the service's own encoding.
    ASSERT_NE(noResult.find(encoded), std::string::npos);
    EXPECT_EQ(
        so360Source()
            .request(sh::text::gbk("site:www.tjcaoshiyabo.com 曹aaaaa氏鸭脖"), 1, std::nullopt)
            .address,
        "https://www.so.com/s?" + encoded + "&pn=1");
}

TEST(So360Request, AHostOverrideMakesItPlainHttpOnThatHost) {
    // A host override switches to plain http on that host, with the same /s path and query. The
    // headers must still carry a Windows desktop User-Agent, found anywhere in the list.
    const PageRequest request = so360Source().request(sh::text::gbk("酒店"), 3, "127.0.0.1:8799");
    EXPECT_EQ(request.address, "http://127.0.0.1:8799/s?q=%E9%85%92%E5%BA%97&pn=3");
    bool desktopAgent = false;
    for (const std::string& header : request.headers)
        desktopAgent = desktopAgent || (header.starts_with("User-Agent: Mozilla/5.0 (Windows NT"));
    EXPECT_TRUE(desktopAgent);
}

// ---- Hostile markup ---------------------------------------------------------------------

TEST(So360Reading, HostileMarkupIsReadInBoundedWork) {
    const std::string good = item("href=\"http://o.example/\"", "好");
    std::string nested;  // items inside items, far deeper than the depth that is read
    // Each repetition opens an item and a result list inside it, giving 100,000 levels that are
    // never closed.
    for (int i = 0; i < 100000; ++i) nested += "<li class=\"res-list\"><ul class=\"result\">";
    std::string unmatchedEnds;
    // Two million end tags with no element open to match them.
    for (int i = 0; i < 2000000; ++i) unmatchedEnds += "</b>";
    std::string attributes = "<div";  // libxml2 compares each with every earlier one
    for (int i = 0; i < 1000000; ++i) attributes += " a" + std::to_string(i) + "=x";
    std::string longTitle;
    // Each repetition adds an em element, so the title has 20,000 of them. The expected title
    // keeps only its last characters, cut mid-word, which shows a title is bounded by keeping its
    // end.
    for (int i = 0; i < 20000; ++i) longTitle += "标题 <em>a</em> ";
    longTitle += "结尾";
    // The NUL case builds its string with an explicit length so the embedded NUL does not end it;
    // the large attribute is 1u << 20 bytes and sits before href on the title link.
    const struct {
        const char* name;
        std::string html;
        std::vector<std::string> rows;
    } cases[] = {
        {"100,000 nested items", page(good + nested), {"http://o.example/|好"}},
        {"end tags that match nothing", page(good) + unmatchedEnds, {"http://o.example/|好"}},
        {"a million attributes on one element",
         page(good) + attributes + ">",
         {"http://o.example/|好"}},
        {"a 100 KB title",
         page(item("href=\"http://o.example/\"", longTitle)),
         {"http://o.example/|题 a 标题 a 标题 a 标题 a 结尾"}},
        {"NUL bytes and invalid UTF-8",
         std::string("<p>\0\xC0\xAF\xED\xA0\x80</p>", 10) + page(good),
         {"http://o.example/|好"}},
        {"a 1 MB attribute",
         page(item("data-x=\"" + std::string(1u << 20, 'y') + "\" href=\"http://o.example/\"",
                   "好")),
         {"http://o.example/|好"}},
        {"an item never closed",
         page("<li class=\"res-list\"><h3 class=\"res-title\"><a "
              "href=\"http://o.example/\">好"),
         {"http://o.example/|好"}},
    };
    // Each case must still give the good item's row, so the bounds never cost a result read before
    // the trouble begins.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.html), c.rows);
    }
}

}  // namespace
}  // namespace sh::engines
