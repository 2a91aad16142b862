/*
 * Checks sogouSource the same way as the other engine tests: saved desktop and mobile pages
 * against their expected listings, and the order in which blocks and failures are judged from
 * status, completeness, redirects and final address. It also covers the charset used for decoding,
 * the request address and User-Agent, and today's desktop layout with its hidden address divs.
 * Reading from several threads and bounded work on hostile markup round it out. readUtf8 wraps a
 * body as a whole UTF-8 200 reply, and sitesAndTitles prints each row as url, site and title, with
 * a dash where a row has no url.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "engines/expected_page.h"
#include "engines/markup_tools.h"
#include "engines/reply_shapes.h"
#include "engines/sogou.h"
#include "harvest/current_markup.h"
#include "text/codepage.h"

namespace sh::engines {
namespace {

using testing::SavedPage;

// Every saved Sogou page, desktop and mobile, each against what it lists.
class SogouSavedPage : public ::testing::TestWithParam<SavedPage> {};

// Every saved page, the blocked one included, is compared with its expected listing; the mobile
// pages pair with files under sogou_m.
TEST_P(SogouSavedPage, ListsWhatThePageShows) {
    testing::expectReadingMatches(sogouSource(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Pages, SogouSavedPage,
    ::testing::Values(SavedPage{"sogou/2012-07-07_www.sogou.com_zuokong-xiangyuan-gbk.html",
                                "sogou/2012-07-07_www.sogou.com_zuokong-xiangyuan-gbk.json"},
                      SavedPage{"sogou/2014-01-26_www.sogou.com_jiudian-yuding.html",
                                "sogou/2014-01-26_www.sogou.com_jiudian-yuding.json"},
                      SavedPage{"sogou/2017-04-29_www.sogou.com_cesuk-noresult.html",
                                "sogou/2017-04-29_www.sogou.com_cesuk-noresult.json"},
                      SavedPage{"sogou/block/2017-07-25_weixin.sogou.com_antispider.html",
                                "sogou/2017-07-25_weixin.sogou.com_antispider.json"},
                      SavedPage{"sogou/2019-01-04_www.sogou.com_wuhan-zhuce-gongsi.html",
                                "sogou/2019-01-04_www.sogou.com_wuhan-zhuce-gongsi.json"},
                      SavedPage{"sogou/2019-09-25_www.sogou.com_site-fxt.html",
                                "sogou/2019-09-25_www.sogou.com_site-fxt.json"},
                      SavedPage{"sogou/2019-11-19_www.sogou.com_laji-chuli-b.html",
                                "sogou/2019-11-19_www.sogou.com_laji-chuli-b.json"},
                      SavedPage{"sogou/2020-01-05_www.sogou.com_yuandaima-xielu-insite-zhihu.html",
                                "sogou/2020-01-05_www.sogou.com_yuandaima-xielu-insite-zhihu.json"},
                      SavedPage{"sogou/2022-03-15_www.sogou.com_tigong-jinkou-qiqiang.html",
                                "sogou/2022-03-15_www.sogou.com_tigong-jinkou-qiqiang.json"},
                      SavedPage{"sogou/2022-12-18_www.sogou.com_kebi.html",
                                "sogou/2022-12-18_www.sogou.com_kebi.json"},
                      SavedPage{"sogou/2014-01-26_m.sogou.com_jiudian-yuding.html",
                                "sogou_m/2014-01-26_m.sogou.com_jiudian-yuding.json"},
                      SavedPage{"sogou/2022-01-29_m.sogou.com_chenfengwen-crlf.html",
                                "sogou_m/2022-01-29_m.sogou.com_chenfengwen-crlf.json"}));

// A whole 200 reply whose header names UTF-8, so the page's meta never decides the charset.
PageReading readUtf8(const std::string& html) {
    Reply reply;
    reply.status = 200;
    reply.whole = true;
    reply.contentType = "text/html; charset=utf-8";
    reply.body = html;
    return sogouSource().read(reply);
}

std::vector<std::string> sitesAndTitles(const PageReading& reading) {
    std::vector<std::string> rows;
    for (const Row& row : reading.rows)
        rows.push_back(row.url.value_or("-") + "|" + row.site.bytes() + "|" +
                       sh::text::utf8(row.title));
    return rows;
}

TEST(SogouReply, BlocksAndFailuresAreToldBeforeThePageIsRead) {
    const std::string antispider =
        testing::readDataFile("pages/sogou/block/2017-07-25_weixin.sogou.com_antispider.html");
    const std::string results =
        testing::readDataFile("pages/sogou/2022-12-18_www.sogou.com_kebi.html");
    const std::string toAntispider =
        "http://www.sogou.com/antispider/?from=%2fweb%3Fquery%3d%E7%A7%91%E6%AF%94";
    using testing::ReplyShape;
    // Each ReplyShape gives name, status, whether the body is whole, redirects, final address,
    // body, and the expected verdict and block. A redirect into /antispider/, relative or
    // absolute, loaded or not, or a final address there, is VerificationRedirect even over a
    // results body. The antispider body alone is VerificationPage. A cut-off 429 is Failed, and
    // neither /antispiderx/ nor antispider as a query name counts.
    testing::expectVerdicts(
        sogouSource(),
        {
            {"a redirect into /antispider/ that never loaded",
             0,
             false,
             {toAntispider},
             "",
             "",
             Verdict::Blocked,
             Block::VerificationRedirect},
            {"a relative redirect into /antispider/ that loaded",
             200,
             true,
             {"/antispider/?from=%2Fweb"},
             toAntispider,
             antispider,
             Verdict::Blocked,
             Block::VerificationRedirect},
            {"a final address under /antispider/ alone",
             200,
             true,
             {},
             toAntispider,
             results,
             Verdict::Blocked,
             Block::VerificationRedirect},
            {"the antispider page without a redirect",
             200,
             true,
             {},
             "",
             antispider,
             Verdict::Blocked,
             Block::VerificationPage},
            {"429", 429, true, {}, "", "", Verdict::Blocked, Block::Http429},
            {"403", 403, true, {}, "", results, Verdict::Blocked, Block::Http403},
            {"a result page cut off", 200, false, {}, "", results, Verdict::Failed, Block::None},
            {"429 cut off", 429, false, {}, "", "", Verdict::Failed, Block::None},
            {"500", 500, true, {}, "", results, Verdict::Failed, Block::None},
            {"404", 404, true, {}, "", "", Verdict::Failed, Block::None},
            {"no reply at all", 0, false, {}, "", "", Verdict::Failed, Block::None},
            {"a redirect elsewhere, then the results",
             200,
             true,
             {"https://www.sogou.com/web?query=x&antispider=1"},
             "https://www.sogou.com/web?query=x",
             results,
             Verdict::Page,
             Block::None},
            {"a path that only begins like it",
             200,
             true,
             {"/antispiderx/"},
             "",
             results,
             Verdict::Page,
             Block::None},
        });
}

// The charset the reply's Content-Type names comes first; the page's own <meta> only
// where the header names none.
TEST(SogouPage, ReadsThePageInTheCharsetTheReplyDeclares) {
    // The saved page holds GBK bytes; with a plain text/html header its own meta must still lead
    // to a readable title.
    const std::string gbkPage =
        testing::readDataFile("pages/sogou/2012-07-07_www.sogou.com_zuokong-xiangyuan-gbk.html");
    const Text firstTitle =
        sh::harvest::markupTitle("香橼机构创始人安德鲁-莱福特:“我擅长做空” - 投资资讯 ·China...");
    struct Case {
        const char* contentType;
        bool readable;
    };
    // Every content type reads the same eight rows; only the utf-8 header misdecodes the GBK
    // bytes, so the first title then differs from the expected Text.
    for (const Case& c :
         {Case{"text/html", true}, Case{"text/html; charset=GBK", true},
          Case{"text/html; charset=gb2312", true}, Case{"text/html; charset=utf-8", false}}) {
        SCOPED_TRACE(c.contentType);
        Reply reply;
        reply.status = 200;
        reply.whole = true;
        reply.contentType = c.contentType;
        reply.body = gbkPage;
        const PageReading reading = sogouSource().read(reply);
        ASSERT_EQ(reading.rows.size(), 8u);
        EXPECT_EQ(reading.rows.front().title == firstTitle, c.readable);
    }
}

// The address of a page is the one the service's own next-page link asks for.
TEST(SogouRequest, AsksAsItsOwnNextPageLinkDoes) {
    struct Linked {
        const char* page;
        const char* keyword;  // UTF-8
    };
    for (const Linked& linked :
         {Linked{"sogou/2022-12-18_www.sogou.com_kebi.html", "科比"},
          Linked{"sogou/2022-03-15_www.sogou.com_tigong-jinkou-qiqiang.html", "提供进口气枪"}}) {
        SCOPED_TRACE(linked.page);
        // The page is parsed into a MarkupTree and searched from node 0 to the end for the element
        // with id sogou_next; kNone means no such link exists.
        const MarkupTree tree(testing::readDataFile(std::string("pages/") + linked.page));
        const auto next = tree.findElement(0, tree.size(), [&](MarkupTree::Node n) {
            return tree.attribute(n, "id") == "sogou_next";
        });
        ASSERT_NE(next, MarkupTree::kNone);
        const std::string href(tree.attribute(next, "href").value_or(""));
        // The request for page 2 must equal the /web path plus that link's href, which begins with
        // its query.
        EXPECT_EQ(sogouSource().request(sh::text::gbk(linked.keyword), 2, {}).address,
                  "https://www.sogou.com/web" + href);
    }

    struct Case {
        const char* keyword;  // UTF-8
        int page;
        std::optional<std::string> host;
        const char* address;
    };
    // Unlike so360, spaces become %20, and & and = inside the keyword are escaped so they cannot
    // start a new parameter; page and ie=utf8 follow the query in every case.
    const Case cases[] = {
        {"科比", 1, {}, "https://www.sogou.com/web?query=%E7%A7%91%E6%AF%94&page=1&ie=utf8"},
        {"科比", 3, {}, "https://www.sogou.com/web?query=%E7%A7%91%E6%AF%94&page=3&ie=utf8"},
        // The 2019 site: search's link writes the colon as %3A and keeps the dots.
        {"site:www.fxt.cn",
         1,
         {},
         "https://www.sogou.com/web?query=site%3Awww.fxt.cn&page=1&ie=utf8"},
        {"a b&c=d 中",
         2,
         {},
         "https://www.sogou.com/web?query=a%20b%26c%3Dd%20%E4%B8%AD&page=2&ie=utf8"},
        {"科比", 3, "127.0.0.1:8799",
         "http://127.0.0.1:8799/web?query=%E7%A7%91%E6%AF%94&page=3&ie=utf8"},
    };
    for (const Case& c : cases) {
        const PageRequest request = sogouSource().request(sh::text::gbk(c.keyword), c.page, c.host);
        EXPECT_EQ(request.address, c.address);
        // The desktop User-Agent must be the first header, not just somewhere in the list.
        ASSERT_FALSE(request.headers.empty());
        EXPECT_TRUE(request.headers.front().starts_with("User-Agent: Mozilla/5.0 (Windows NT"))
            << request.headers.front();
    }
}

// Today's desktop page as far as it could be seen: results in div.js-page-results, the
// display line an a.citeLinkClass, the real address in a hidden div.r-sech inside the
// block or, for some blocks, right after it naming the block's card number.
TEST(SogouPage, ReadsTodaysDesktopLayout) {
    // Trace: the reactResult block and both hint boxes give no row. Card one takes its url from
    // the r-sech inside it. Card two has none inside, but the next r-sech's data-prevrid 30000909
    // matches its id sogou_vr_30000909_1. Card three's id holds 30000000, so the r-sech after it
    // naming 30000909 is ignored and only its display line gives the site. The rb block's r-sech
    // is read even without display:none.
    const std::string html = R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<div class="js-page-results" page="1"><div class="results">
<div class="vrwrap reactResult"><h3 class="vr-title"><a href="/link?url=ai">AI 助手</a></h3>
  <a class="citeLinkClass">www.assistant.example</a></div>
<div class="vrwrap" id="sogou_vr_30000000_0"><h3 class="vr-title"><a id="sogou_vr_30000000_title_0"
  href="/link?url=one">第一个 <em>结果</em></a></h3>
  <div class="text-layout">摘要</div>
  <a class="citeLinkClass" href="/link?url=one"><img src="x.png">站点一 www.one.example/p... 2026-10-01</a>
  <div class="r-sech" style="display:none" data-url="https://www.one.example/page.html"></div></div>
<div class="vrwrap" id="sogou_vr_30000909_1"><h3 class="vr-title"><a href="/link?url=two">第二个结果</a></h3>
  <a class="citeLinkClass">two.example/a...</a></div>
<div class="r-sech" style="display:none" data-prevrid="30000909" data-url="https://two.example/a?b=1"></div>
<div class="vrwrap" id="sogou_vr_30000000_2"><h3 class="vr-title"><a href="/link?url=three">第三个结果</a></h3>
  <a class="citeLinkClass">站点三 - www.three.example/x...- 2026-9-30</a></div>
<div class="r-sech" style="display:none" data-prevrid="30000909" data-url="https://not-three.example/"></div>
<div class="rb"><h3><a href="https://www.sogou.com/link?url=four">第四个结果</a></h3>
  <cite>www.four.example/</cite><div class="r-sech" data-url="http://four.example/p"></div></div>
<div class="vrwrap middle-better-hintBox"><h3><a href="/link?url=hint">大家还在搜</a></h3>
  <a class="citeLinkClass">www.hint.example/</a></div>
<div class="vrwrap"><div id="stable_uphint"><h3><a href="/link?url=up">提示</a></h3>
  <a class="citeLinkClass">www.uphint.example/</a></div></div>
</div></div>
<a id="sogou_next" href="?query=%E7%A7%91%E6%AF%94&page=2&ie=utf8">下一页</a>
</body></html>)";
    // Each expected row is the url, then the url's scheme and host with a slash as the site, then
    // the title with its em markup removed.
    const PageReading reading = readUtf8(html);
    EXPECT_EQ(reading.verdict, Verdict::Page);
    EXPECT_EQ(sitesAndTitles(reading),
              (std::vector<std::string>{
                  "https://www.one.example/page.html|https://www.one.example/|第一个 结果",
                  "https://two.example/a?b=1|https://two.example/|第二个结果",
                  // The r-sech after it names another card: the display line's host.
                  "-|http://www.three.example/|第三个结果",
                  // Its click-through written whole.
                  "http://four.example/p|http://four.example/|第四个结果",
              }));
    EXPECT_TRUE(reading.nextPage);
    EXPECT_FALSE(reading.lastPage);
    EXPECT_FALSE(reading.noResult);
}

// A source keeps no state between calls: pages read on several threads at once list what
// they list one at a time.
TEST(SogouPage, ReadsOnSeveralThreadsAtOnce) {
    const char* const names[] = {"sogou/2012-07-07_www.sogou.com_zuokong-xiangyuan-gbk.html",
                                 "sogou/2022-12-18_www.sogou.com_kebi.html",
                                 "sogou/2022-01-29_m.sogou.com_chenfengwen-crlf.html"};
    // Builds a fresh reply on each call with no charset in the header, so each page's own meta
    // decides how it is decoded.
    const auto read = [](const std::string& page) {
        Reply reply;
        reply.status = 200;
        reply.whole = true;
        reply.contentType = "text/html";
        reply.body = page;
        return sitesAndTitles(sogouSource().read(reply));
    };
    std::vector<std::string> pages;
    std::vector<std::vector<std::string>> alone;
    for (const char* name : names) {
        pages.push_back(testing::readDataFile(std::string("pages/") + name));
        alone.push_back(read(pages.back()));
        EXPECT_FALSE(alone.back().empty());
    }
    std::vector<std::thread> threads;
    std::atomic<int> mismatches = 0;
    // Four threads run five rounds each, and (t + round) % 3 walks every thread through all the
    // pages, so the three pages are read side by side, twenty reads in all.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                const std::size_t k = static_cast<std::size_t>(t + round) % pages.size();
                // Any difference from the single-threaded result counts; the counter is atomic
                // because every thread writes to it.
                if (read(pages[k]) != alone[k])
                    ++mismatches;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, 0);
}

// A hostile page costs bounded work and still gives the results before the trouble.
TEST(SogouPage, HostileMarkupIsReadInBoundedWork) {
    const std::string good =
        "<div class=\"results\"><div class=\"rb\"><h3><a "
        "href=\"http://www.a.example/x\">好</a></h3>"
        "<cite>www.a.example/x</cite></div>";
    std::string nested;
    for (int i = 0; i < 100000; ++i)
        nested += "<div class=\"vrwrap\"><h3><a href=\"http://b.example/\">";
    std::string unmatched;
    for (int i = 0; i < 1000000; ++i) unmatched += "</b>";
    std::string attributes = "<div";
    for (int i = 0; i < 1000000; ++i) attributes += " a" + std::to_string(i) + "=x";
    // In order: deep nesting, a 1 MB title attribute never closed, a million end tags that match
    // nothing, a million attributes on one element, and a 1 MB comment never closed.
    const std::string cases[] = {
        good + nested,
        good + "<div class=\"rb\"><h3><a href=\"http://c.example/\" title=\"" +
            std::string(1 << 20, 'x'),
        good + "<div>" + unmatched,
        good + attributes + ">",
        good + "<!--" + std::string(1 << 20, '-'),
    };
    for (const std::string& html : cases) {
        const PageReading reading = readUtf8(html);
        // The assertion stops the case before front() could be called on an empty list; the first
        // row must still be the good result.
        ASSERT_FALSE(reading.rows.empty());
        EXPECT_EQ(reading.rows.front().site.bytes(), "http://www.a.example/");
    }
}

}  // namespace
}  // namespace sh::engines
