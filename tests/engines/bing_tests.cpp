/*
 * Tests the Bing page source. A saved result page must read as its expected file lists, and
 * replies are judged by status before any page is read. Small hand-written result lists pin down
 * which items give rows and how. Requests must match the page's own next-page link, and hostile
 * markup must still give the first good row.
 */
#include <gtest/gtest.h>

#include <string>

#include "engines/bing.h"
#include "engines/expected_page.h"
#include "engines/markup_tools.h"
#include "engines/reply_shapes.h"
#include "text/codepage.h"

namespace sh::engines {
namespace {

using testing::SavedPage;

TEST(BingSavedPage, ListsWhatThePageShows) {
    // The saved page is read with its own meta charset, since the shared helper sends a
    // Content-Type that names none.
    testing::expectReadingMatches(bingSource(), {"bing_cn/2022-09-10_cn.bing.com_python.html",
                                                 "bing/2022-09-10_cn.bing.com_python.json"});
}

// The header charset wins over any meta tag, so the UTF-8 literals below are read as written.
PageReading readUtf8(const std::string& html) {
    Reply reply;
    reply.status = 200;
    reply.whole = true;
    reply.contentType = "text/html; charset=utf-8";
    reply.body = html;
    return bingSource().read(reply);
}

TEST(BingReply, OnlyTheStatusBlocks) {
    const std::string results =
        testing::readDataFile("pages/bing_cn/2022-09-10_cn.bing.com_python.html");
    // Each row is name, status, whole, redirects, final address, body, verdict and block. Only 429
    // and 403 block, and the 403 blocks even with a full result list. A partial 200, a 500 and
    // status 0 fail. An empty whole 200, and a redirect ending on the search address, read as
    // plain pages.
    testing::expectVerdicts(
        bingSource(),
        {
            {"429", 429, true, {}, "", "", Verdict::Blocked, Block::Http429},
            {"403", 403, true, {}, "", results, Verdict::Blocked, Block::Http403},
            {"a result page cut off", 200, false, {}, "", results, Verdict::Failed, Block::None},
            {"500", 500, true, {}, "", results, Verdict::Failed, Block::None},
            {"no reply at all", 0, false, {}, "", "", Verdict::Failed, Block::None},
            {"an empty 200", 200, true, {}, "", "", Verdict::Page, Block::None},
            {"a redirect, then the results",
             200,
             true,
             {"https://cn.bing.com/search?q=python"},
             "https://cn.bing.com/search?q=python",
             results,
             Verdict::Page,
             Block::None},
        });
}

// Bing's quiet refusal and a keyword without results look alike: a page with an empty
// result list, which ends the keyword.
TEST(BingPage, AnEmptyResultListReadsAsNoResults) {
    // The one item is an answer (b_ans), not an organic b_algo item. So the page is a Page with no
    // rows, noResult and lastPage set, and nextPage clear.
    const PageReading reading = readUtf8(
        "<html><body><ol id=\"b_results\"><li class=\"b_ans\"><h2><a href=\"https://a.example/\">"
        "相关搜索</a></h2></li></ol></body></html>");
    EXPECT_EQ(reading.verdict, Verdict::Page);
    EXPECT_TRUE(reading.rows.empty());
    EXPECT_TRUE(reading.noResult);
    EXPECT_FALSE(reading.nextPage);
    EXPECT_TRUE(reading.lastPage);
}

// The layout before the 2022 one: the title link in the item's h2, answers and ads beside.
TEST(BingPage, ReadsTheTitleLinkInTheItemsHeading) {
    const PageReading reading = readUtf8(
        "<ol id=\"b_results\"><li class=\"b_ad\"><h2><a "
        "href=\"https://ad.example/\">广告</a></h2></li>"
        "<li class=\"b_algo\"><h2><a href=\"https://www.one.example/a#:~:text=x\">第一 "
        "<strong>个</strong></a>"
        "</h2><div class=\"b_caption\"><cite>https://www.one.example/a</cite></div></li>"
        "<li class=\"b_algo\"><h2><a href=\"https://www.bing.com/ck/a?u=x\">必应</a></h2></li>"
        "<li class=\"b_algo\"><h2><a "
        "href=\"/search?q=x\">相对</a></h2><cite>www.two.example/b</cite></li>"
        "</ol><a class=\"sb_pagN\" href=\"/search?q=x&first=10\">下一页</a>");
    // Two rows are left, because the ad item and the item linking into bing.com with no cite give
    // none.
    ASSERT_EQ(reading.rows.size(), 2u);
    EXPECT_EQ(reading.rows[0].url, "https://www.one.example/a#:~:text=x");
    // The strong tag is dropped from the title, which compares equal to the GBK form of the shown
    // text.
    EXPECT_EQ(reading.rows[0].title, sh::text::gbk("第一 个"));
    EXPECT_FALSE(reading.rows[1].url.has_value());
    // A relative href gives no address, so the site is built from the cite's host with http
    // assumed.
    EXPECT_EQ(reading.rows[1].site.bytes(), "http://www.two.example/");
    EXPECT_TRUE(reading.nextPage);
    EXPECT_FALSE(reading.noResult);
}

TEST(BingRequest, AsksAsItsOwnNextPageLinkDoes) {
    const MarkupTree tree(
        testing::readDataFile("pages/bing_cn/2022-09-10_cn.bing.com_python.html"));
    const auto next = tree.findElement(0, tree.size(), [&](MarkupTree::Node n) {
        return tree.name(n) == "a" && tree.attribute(n, "title") == "下一页";
    });
    ASSERT_NE(next, MarkupTree::kNone);
    // Page 2 must reproduce the address that the saved page's own next-page link (titled 下一页)
    // points at.
    EXPECT_EQ(bingSource().request("python", 2, {}).address,
              "https://cn.bing.com" + std::string(tree.attribute(next, "href").value_or("")));

    struct Case {
        const char* keyword;  // UTF-8
        int page;
        std::optional<std::string> host;
        const char* address;
    };
    // Page 1 has no first or FORM, and page n asks first=(n-1)*10, so page 3 gives first=20. The
    // keyword is percent-encoded as UTF-8 with spaces as %20. A host override switches to plain
    // http on that host.
    const Case cases[] = {
        {"python", 1, {}, "https://cn.bing.com/search?q=python"},
        {"python", 3, {}, "https://cn.bing.com/search?q=python&first=20&FORM=PORE"},
        {"a b&c=d 中",
         2,
         {},
         "https://cn.bing.com/search?q=a%20b%26c%3Dd%20%E4%B8%AD&first=10&FORM=PORE"},
        {"python", 3, "localhost:8799", "http://localhost:8799/search?q=python&first=20&FORM=PORE"},
    };
    for (const Case& c : cases) {
        const PageRequest request = bingSource().request(sh::text::gbk(c.keyword), c.page, c.host);
        EXPECT_EQ(request.address, c.address);
        ASSERT_FALSE(request.headers.empty());
        // Each of these requests leads its headers with a desktop Windows browser User-Agent.
        EXPECT_TRUE(request.headers.front().starts_with("User-Agent: Mozilla/5.0 (Windows NT"));
    }
}

TEST(BingPage, HostileMarkupIsReadInBoundedWork) {
    const std::string good =
        "<ol id=\"b_results\"><li class=\"b_algo\"><h2><a "
        "href=\"https://www.a.example/\">好</a></h2></li>";
    std::string nested;
    for (int i = 0; i < 100000; ++i)
        nested += "<li class=\"b_algo\"><h2><a href=\"https://b.example/\">";
    // After one good item comes one of three inputs: 100,000 nested unclosed items, an href cut at
    // the end of input, or a tag left open across 1 MiB of spaces. In each case the good item must
    // stay the first row.
    for (const std::string& html :
         {good + nested, good + "<li class=\"b_algo\"><h2><a href=\"https://c",
          good + "<div" + std::string(1 << 20, ' ') + "x=\"y"}) {
        const PageReading reading = readUtf8(html);
        ASSERT_FALSE(reading.rows.empty());
        EXPECT_EQ(reading.rows.front().site.bytes(), "https://www.a.example/");
    }
}

}  // namespace
}  // namespace sh::engines
