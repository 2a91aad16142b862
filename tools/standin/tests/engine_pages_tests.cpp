/*
 * Checks the four other services' page helpers. engineTarget must read keyword and page from each
 * service's own address forms and reject anything else, and must read back every address
 * engineTargetFor builds. The page builders must give results that depend only on service and
 * page, show or drop the next-page link and the nothing-found page as PageEnd says, and
 * HTML-escape the keyword. Also checks where Sogou's antispider redirect points.
 */
#include "standin/engine_pages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace sh::standin {
namespace {

// Each case gives the keyword after percent-decoding, with '+' read as a space and %2B as a
// literal '+'. It also gives the 1-based page. Bing's offset reads as page 2 for both first=10 and
// first=11, and as page 1 for first=1 or no first at all. A 360 pn of 0, or one that is not a
// number, also reads as page 1.
TEST(EngineTarget, ReadsEachServicesPageAddressesAsTheirOwnLinksWriteThem) {
    const struct {
        const char* target;
        SearchEngine engine;
        const char* keyword;
        int page;
    } cases[] = {
        // The next-page links of the services' real pages, and the addresses asked.
        {"/s?q=%E5%9B%9B%E5%B7%9D6.8&pn=2&psid=392f&src=srp_paging", SearchEngine::So360, "四川6.8",
         2},
        {"/s?q=site%3Aa.com+%E6%9B%B9&pn=1", SearchEngine::So360, "site:a.com 曹", 1},
        {"/s?q=a", SearchEngine::So360, "a", 1},
        {"/web?query=%E7%A7%91%E6%AF%94&page=3&ie=utf8", SearchEngine::Sogou, "科比", 3},
        {"/web?query=a%2Bb+c", SearchEngine::Sogou, "a+b c", 1},
        {"/s?q=site%3Aa.com%20aa&from=smor&safe=1", SearchEngine::Shenma, "site:a.com aa", 1},
        {"/s?q=x&from=smor&safe=1&pg=4", SearchEngine::Shenma, "x", 4},
        {"/search?q=python&first=10&FORM=PORE", SearchEngine::Bing, "python", 2},
        {"/search?q=python&first=11", SearchEngine::Bing, "python", 2},
        {"/search?q=python&first=1", SearchEngine::Bing, "python", 1},
        {"/search?q=python", SearchEngine::Bing, "python", 1},
        {"/s?q=a&pn=0", SearchEngine::So360, "a", 1},
        {"/s?q=a&pn=x", SearchEngine::So360, "a", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const std::optional<EngineTarget> target = engineTarget(c.target);
        ASSERT_TRUE(target.has_value());
        EXPECT_EQ(target->engine, c.engine);
        EXPECT_EQ(target->wordDecoded, c.keyword);
        EXPECT_EQ(target->page, c.page);
    }
    // Baidu's addresses, the verification pages and anything else are none of theirs.
    for (const char* other : {"/ssid=0/from=0/s?word=a&pn=10", "/su?wd=a", "/s", "/s?pn=2",
                              "/web?page=2", "/favicon.ico", "/antispider/?from=x", "/search"})
        EXPECT_FALSE(engineTarget(other).has_value()) << other;
}

// A round trip through engineTargetFor and engineTarget. The keywords cover a space, '+', '&',
// '=', '#', '%' and the empty keyword, and the pages include one past 10 (17).
TEST(EngineTarget, EveryAddressBuiltIsReadBack) {
    for (SearchEngine engine : kSearchEngines) {
        for (const char* keyword : {"北京 公司", "a+b&c=d#e", "100%", ""}) {
            for (int page : {1, 2, 17}) {
                const std::string target = engineTargetFor(engine, keyword, page);
                SCOPED_TRACE(target);
                const std::optional<EngineTarget> read = engineTarget(target);
                ASSERT_TRUE(read.has_value());
                EXPECT_EQ(read->engine, engine);
                EXPECT_EQ(read->wordDecoded, keyword);
                EXPECT_EQ(read->page, page);
            }
        }
    }
}

// Sites depend only on the service and the page; the last three of a page come first
// on the next one, and a row is planned for each result that should give one.
TEST(EnginePages, SogouSendsARefusedClientToItsAntispiderPageWithTheTargetEncoded) {
    // The whole target goes into `from` percent-encoded, '/' '?' '=' '&' included, and '+' as %2B,
    // so a literal plus in the target survives the round trip.
    EXPECT_EQ(sogouAntispiderLocation("/web?query=a+b&page=2"),
              "/antispider/?from=%2Fweb%3Fquery%3Da%2Bb%26page%3D2");
    EXPECT_NE(sogouAntispiderPage().find("id=\"seccodeForm\""), std::string::npos);
}

// Sogou and 360 give 11 results on page 1, the other two give 10. Any result with a site must
// carry its host after "://" in it. Page 2 is asked with a different keyword, yet exactly three of
// its hosts repeat page 1's, so hosts depend on service and page only. Hosts that are empty are
// never put in the set and so never count.
TEST(EnginePages, ResultsAreDeterministicAndOverlapFromPageToPage) {
    for (SearchEngine engine : kSearchEngines) {
        SCOPED_TRACE(engineName(engine));
        const auto first = engineResultsFor(engine, "北京", 1);
        EXPECT_EQ(first.size(),
                  engine == SearchEngine::Sogou || engine == SearchEngine::So360 ? 11u : 10u);
        EXPECT_EQ(enginePage(engine, "北京", 1), enginePage(engine, "北京", 1));
        std::set<std::string> hosts;
        for (const EngineResult& result : first) {
            EXPECT_FALSE(result.title.empty());
            if (!result.host.empty())
                hosts.insert(result.host);
            if (!result.site.empty()) {
                EXPECT_NE(result.site.find("://" + result.host), std::string::npos);
            }
        }
        int again = 0;
        for (const EngineResult& result : engineResultsFor(engine, "上海", 2))
            again += hosts.count(result.host) ? 1 : 0;
        // Exactly 3, not at least 3: any other host shared between the two pages would fail this.
        EXPECT_EQ(again, 3);
    }
}

TEST(EnginePages, TheLastPageHasNoNextLinkAndLaterPagesFindNothing) {
    const struct {
        SearchEngine engine;
        const char* next;
        const char* nothing;
    } cases[] = {
        {SearchEngine::Sogou, "id=\"sogou_next\"", "noresult_part1_container"},
        {SearchEngine::So360, "id=\"snext\"", "id=\"no-result\""},
        {SearchEngine::Shenma, "id=\"pager\"", "其他人还搜了"},
        {SearchEngine::Bing, "title=\"下一页\"", "class=\"b_no\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(engineName(c.engine));
        // Page 3 is built as a middle page, as the last page and, for page 4, as past the last.
        // Only the first may carry the service's next-page marker, and only the page past the end
        // must show the service's nothing-found marker.
        const std::string more = enginePage(c.engine, "k", 3, PageEnd::More);
        const std::string last = enginePage(c.engine, "k", 3, PageEnd::Last);
        const std::string past = enginePage(c.engine, "k", 4, PageEnd::PastTheLast);
        EXPECT_NE(more.find(c.next), std::string::npos);
        EXPECT_EQ(last.find(c.next), std::string::npos);
        EXPECT_EQ(past.find(c.next), std::string::npos);
        EXPECT_NE(past.find(c.nothing), std::string::npos);
        EXPECT_EQ(past.find("shop"), std::string::npos);  // no made-up site at all
    }
}

TEST(EnginePages, TheKeywordCannotBreakTheMarkup) {
    // The keyword holds a quote, a tag, an entity, CR LF and an apostrophe. The expected text
    // escapes "&amp;" to "&amp;amp;", so the page must escape the raw keyword exactly once.
    const std::string keyword = "\"><script>x</script>&amp;\r\n'";
    for (SearchEngine engine : kSearchEngines) {
        const std::string html = enginePage(engine, keyword, 1);
        EXPECT_EQ(html.find("<script>x"), std::string::npos) << engineName(engine);
        EXPECT_NE(html.find("&quot;&gt;&lt;script&gt;x&lt;/script&gt;&amp;amp;"), std::string::npos)
            << engineName(engine);
    }
}

}  // namespace
}  // namespace sh::standin
