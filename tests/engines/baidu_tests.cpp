/*
 * Checks that the Baidu engine source reads pages, judges replies and builds request addresses
 * exactly as the harvest module's functions do. Each test runs a harvest function (readPage,
 * judgeReply or searchAddress) and the source on the same input and compares field by field. Pages
 * reach the source through readBody, which wraps a body in a complete 200 reply, so the readings
 * differ only by the page.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engines/baidu.h"
#include "engines/reply_shapes.h"
#include "harvest/harvest_run.h"
#include "harvest/pattern_matcher.h"
#include "text/codepage.h"
#include "web/request_details.h"

namespace sh::engines {
namespace {

// Reads a fixture from the harvest test data whole and in binary, so the bytes reach the reader
// unchanged; a file that cannot be opened fails the test and gives an empty body.
std::string harvestFixture(const char* name) {
    std::ifstream in(std::string(SH_TEST_DATA_DIR) + "/harvest/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A page in the service's current markup, which the result pattern does not match.
std::string currentMarkupPage(bool nextLink) {
    // Three results whose site address sits in data-log with its quotes written as &quot;
    // entities, and titles holding an em tag; without nextLink the page has no next-page link, and
    // the table below expects it to read as the last page.
    std::string page = "<html><body>";
    for (int r = 1; r <= 3; ++r)
        page += "<div class=\"c-result result\" data-log=\"{&quot;mu&quot;:&quot;https://www.site" +
                std::to_string(r) + ".example/a&quot;}\"><h3 class=\"c-title\">第" +
                std::to_string(r) + "个 <em>结果</em></h3></div>";
    if (nextLink)
        page += "<a class=\"new-nextpage-only\" href=\"/s?pn=10\">下一页</a>";
    return page + "</body></html>";
}

// The reply is whole, status 200, with a final address on m.baidu.com, so only the body decides
// the reading.
PageReading readBody(const std::string& body) {
    Reply reply;
    reply.status = 200;
    reply.whole = true;
    reply.finalAddress = "http://m.baidu.com/s?word=x";
    reply.body = body;
    return baiduSource().read(reply);
}

// Every Baidu page the harvest tests keep, and pages in the current markup, list through
// the source exactly what today's readers list: the same sites and titles in order.
TEST(BaiduSource, ListsWhatTodaysReadersList) {
    // nextPage and lastPage are what the source must report for this page, checked beside what
    // today's reader reports.
    struct Page {
        const char* name;
        std::string body;
        bool nextPage;
        bool lastPage;
    };
    // The "neither" page matches no markup: it still reads as a Page, with no rows and neither
    // flag set.
    const Page pages[] = {
        {"results_page1.html", harvestFixture("results_page1.html"), false, false},
        {"results_page2.html", harvestFixture("results_page2.html"), false, false},
        {"current markup with a next page", currentMarkupPage(true), true, false},
        {"current markup, the last page", currentMarkupPage(false), false, true},
        {"neither", "<html><body><p>nothing</p></body></html>", false, false},
    };
    for (const Page& page : pages) {
        SCOPED_TRACE(page.name);
        harvest::PatternMatcher matcher;
        // A fresh matcher for each page, so no state carries over from the page before.
        const harvest::PageReading today = harvest::readPage(Text(page.body), matcher);
        const PageReading reading = readBody(page.body);
        ASSERT_EQ(reading.verdict, Verdict::Page);
        ASSERT_EQ(reading.rows.size(), today.results.size());
        for (std::size_t i = 0; i < today.results.size(); ++i) {
            EXPECT_EQ(reading.rows[i].site, today.results[i].site);
            EXPECT_EQ(reading.rows[i].title, today.results[i].title);
            EXPECT_FALSE(reading.rows[i].url.has_value());
            EXPECT_TRUE(
                sh::text::utf8(reading.rows[i].site).ends_with("://" + reading.rows[i].host + "/"))
                << reading.rows[i].host;
        }
        EXPECT_EQ(reading.lastPage, today.lastPage);
        EXPECT_EQ(reading.lastPage, page.lastPage);
        EXPECT_EQ(reading.nextPage, page.nextPage);
    }
    // Guards against the loop passing on empty readings: the first fixture must give rows and the
    // current markup exactly three.
    EXPECT_FALSE(readBody(harvestFixture("results_page1.html")).rows.empty());
    EXPECT_EQ(readBody(currentMarkupPage(true)).rows.size(), 3u);
}

// A caller that lets go of the reply's buffer has it taken as the page, not copied; the
// reading is the same.
TEST(BaiduSource, TakesTheBufferItIsGivenInsteadOfCopyingTheBody) {
    const std::string page = harvestFixture("results_page1.html");
    std::string buffer = page;
    Reply reply;
    reply.status = 200;
    reply.whole = true;
    reply.finalAddress = "http://m.baidu.com/s?word=x";
    reply.body = buffer;
    // Pointing bodyBuffer at the string the body came from lets read move that string instead of
    // copying the body.
    reply.bodyBuffer = &buffer;
    const PageReading taken = baiduSource().read(reply);
    EXPECT_TRUE(buffer.empty());  // moved away, as a page of tens of megabytes must be
    // The same page read through a copied body is the reference the taken reading must equal row
    // by row.
    const PageReading copied = readBody(page);
    ASSERT_FALSE(copied.rows.empty());
    ASSERT_EQ(taken.rows.size(), copied.rows.size());
    for (std::size_t i = 0; i < copied.rows.size(); ++i) {
        EXPECT_EQ(taken.rows[i].site, copied.rows[i].site);
        EXPECT_EQ(taken.rows[i].title, copied.rows[i].title);
    }
}

// What the readers gave up reaches the batch's --verbose through the reading's notes. A
// line full of '>' and "&#160;" that never completes the result pattern is given up;
// where the result pattern finds nothing and the current markup is read, it costs nothing.
TEST(BaiduSource, NotesWhatTheReadersGaveUp) {
    // One line that completes the result pattern; the hostile line repeats a near match 1000
    // times, each with a broken closing tag, so the pattern never completes on it.
    const std::string result =
        "<a>1&#160;t</a><div class=\"abs\">x<br /><span class=\"site\">s.example</span>";
    std::string hostile;
    for (int i = 0; i < 1000; ++i)
        hostile += "<i>a&#160;b</a><div class=\"abs\">c<br /><span class=\"site\">d</spa>";
    const std::string oneLine =
        "1 line was too costly to search and given up from where the search stalled; results "
        "later on it are missing";
    const std::string twoLines =
        "2 lines were too costly to search and given up from where the search stalled; "
        "results later on them are missing";
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> notes;
    };
    // A hostile line between two good lines gives the singular note, two hostile lines give the
    // plural note, and a hostile line before current markup gives no note at all.
    const Case cases[] = {
        {"a page read whole", harvestFixture("results_page1.html"), {}},
        {"one line given up", result + "\n" + hostile + "\n" + result, {oneLine}},
        {"two lines given up", hostile + "\n" + result + "\n" + hostile, {twoLines}},
        {"read in the current markup instead", hostile + "\n" + currentMarkupPage(true), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PageReading reading = readBody(c.body);
        EXPECT_EQ(reading.verdict, Verdict::Page);
        EXPECT_EQ(reading.notes, c.notes);
    }
}

// The reply is judged as harvest::judgeReply judges the same request.
TEST(BaiduSource, JudgesARepliesAsTheHarvestDoes) {
    const std::string page = harvestFixture("results_page1.html");
    const std::string verification =
        "<html><head><title>百度安全验证</title></head><body></body></html>";
    const std::string captcha = "https://wappass.baidu.com/static/captcha/tuxing.html?ak=x";
    using Outcome = sh::web::RequestDetails::Outcome;
    struct Case {
        testing::ReplyShape shape;
        Outcome outcome;  // what the web layer says of the same request
    };
    // Each shape gives a name, the status, the redirect chain and body, and the verdict and block
    // expected; the second field is the web layer's outcome for the same request.
    const std::vector<Case> cases = {
        {{"a redirect to the verification page that never loaded",
          0,
          false,
          {captcha},
          "",
          "",
          Verdict::Blocked,
          Block::VerificationRedirect},
         Outcome::ConnectFailed},
        {{"a redirect to the verification page that loaded",
          200,
          true,
          {captcha},
          captcha,
          verification,
          Verdict::Blocked,
          Block::VerificationPage},
         Outcome::Completed},
        {{"a relative redirect into /static/captcha/",
          200,
          true,
          {"/static/captcha/x"},
          "http://m.baidu.com/static/captcha/x",
          page,
          Verdict::Blocked,
          Block::VerificationRedirect},
         Outcome::Completed},
        {{"429", 429, true, {}, "", "", Verdict::Blocked, Block::Http429}, Outcome::Completed},
        {{"403", 403, true, {}, "", page, Verdict::Blocked, Block::Http403}, Outcome::Completed},
        {{"429 cut off", 429, false, {}, "", "", Verdict::Failed, Block::None}, Outcome::CutOff},
        {{"a page cut off", 200, false, {}, "", page, Verdict::Failed, Block::None},
         Outcome::CutOff},
        {{"500", 500, true, {}, "", page, Verdict::Failed, Block::None}, Outcome::Completed},
        {{"a page", 200, true, {}, "", page, Verdict::Page, Block::None}, Outcome::Completed},
    };
    std::vector<testing::ReplyShape> shapes;
    for (const Case& c : cases) {
        sh::web::RequestDetails request;
        request.outcome = c.outcome;
        request.status = c.shape.status;
        // Only the first redirect decides whether the request counts as a verification redirect,
        // e.g. "/static/captcha/x" in the relative case.
        request.verificationRedirect = !c.shape.redirects.empty() &&
                                       (sh::web::isVerificationAddress(c.shape.redirects.front()));
        // The harvest's verdict is mapped onto the engine's enums one to one, any other block
        // becoming None, and must match the shape's expectation before the shape is kept.
        const harvest::ReplyVerdict today = harvest::judgeReply(request, c.shape.body);
        const Verdict kind = today.kind == harvest::ReplyKind::Page      ? Verdict::Page
                             : today.kind == harvest::ReplyKind::Blocked ? Verdict::Blocked
                                                                         : Verdict::Failed;
        const Block block =
            today.block == harvest::Block::VerificationPage       ? Block::VerificationPage
            : today.block == harvest::Block::VerificationRedirect ? Block::VerificationRedirect
            : today.block == harvest::Block::Http429              ? Block::Http429
            : today.block == harvest::Block::Http403              ? Block::Http403
                                                                  : Block::None;
        EXPECT_EQ(kind, c.shape.verdict) << c.shape.name;
        EXPECT_EQ(block, c.shape.block) << c.shape.name;
        shapes.push_back(c.shape);
    }
    // The shapes just confirmed against the harvest are then put to the source, so both judge
    // every case alike.
    testing::expectVerdicts(baiduSource(), shapes);

    // A verification page that came without a redirect is told by the page.
    const PageReading reading = readBody(verification);
    EXPECT_EQ(reading.verdict, Verdict::Blocked);
    EXPECT_EQ(reading.block, Block::VerificationPage);
}

TEST(BaiduSource, AsksForTheAddressTheBatchAlwaysAsked) {
    // A GBK keyword with a space and an ampersand, so the address must escape both the same way
    // today's function does.
    const Text keyword = sh::text::gbk("北京 公司&x");
    for (int page : {1, 3}) {
        const std::string today = harvest::searchAddress(keyword, page).bytes();
        const PageRequest request = baiduSource().request(keyword, page, {});
        EXPECT_EQ(request.address, today);
        EXPECT_TRUE(request.headers.empty()) << "the web layer's own agent, as today";
        const std::string path = today.substr(today.find('/', 7));
        EXPECT_EQ(baiduSource().request(keyword, page, "127.0.0.1:8799").address,
                  "http://127.0.0.1:8799" + path);
    }
}

}  // namespace
}  // namespace sh::engines
