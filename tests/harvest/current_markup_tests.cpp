// The reader of the service's current result markup, and the test for its verification
// page.

#include "harvest/current_markup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harvest/verification_page.h"
#include "text/codepage.h"

namespace sh::harvest {
namespace {

using sh::text::utf8;

// A page around the given body markup, with a script in front as the service writes it.
std::string page(const std::string& body) {
    // The script holds a string containing the result class markup, so a reader that searched the
    // raw text would find a false result; every expected list shows that none comes from it.
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>t</title>"
           "<script>var a={\"x\":\"<div class=\\\"c-result result\\\">\"};</script>"
           "</head><body>" +
           body + "</body></html>";
}

// A result element with a data-log value as written in the attribute.
std::string result(const std::string& dataLog, const std::string& inner,
                   const std::string& classes = "c-result result",
                   const std::string& tpl = "www_normal") {
    // The data-log text goes into the attribute unescaped, so callers write &quot; themselves
    // where a case needs it; classes and tpl are the values tested most.
    return "<div class=\"" + classes + "\" srcid=\"1599\" tpl=\"" + tpl + "\" data-log=\"" +
           dataLog + "\">" + inner + "</div>";
}

std::string mu(const std::string& address) {
    // A single-quoted data-log object whose last member is mu, holding the given address.
    return "{'fm':'alop','order':'1','mu':'" + address + "'}";
}

std::string titled(const std::string& title) {
    // The title in its most specific form, a c-title-text span inside a c-title h3.
    return "<h3 class=\"c-title\"><span class=\"c-title-text\">" + title + "</span></h3>";
}

// "site|title" in UTF-8 for each result read.
std::vector<std::string> read(const std::string& html) {
    // A result without a title gives "site|" with nothing after the bar.
    std::vector<std::string> rows;
    for (const MarkupResult& r : readCurrentMarkup(html))
        rows.push_back(utf8(r.site) + "|" + utf8(r.title));
    return rows;
}

// name labels the trace, body goes inside page(), and rows holds the expected "site|title" strings
// in order.
struct MarkupCase {
    const char* name;
    std::string body;
    std::vector<std::string> rows;
};

TEST(CurrentMarkupTest, ReadsSitesAndTitles) {
    const std::string a = mu("http://www.a.example/x.html");
    // Each case is one body; what it expects covers which elements count as results, which title
    // wins, how the text is cleaned, and which addresses give no row.
    const std::vector<MarkupCase> cases = {
        {"single-quoted data-log, the 2019 form",
         result(a, titled("标题")),
         {"http://www.a.example/|标题"}},
        {"JSON data-log written with &quot;",
         result("{&quot;order&quot;:1,&quot;mu&quot;:&quot;https:\\/\\/b.example\\/p?q=1&quot;}",
                titled("B")),
         {"https://b.example/|B"}},
        {"a bare key", result("{mu:'http://c.example/'}", titled("C")), {"http://c.example/|C"}},
        {"a mu nested deeper is not the result's",
         result("{&quot;x&quot;:{&quot;mu&quot;:&quot;http://deep.example/&quot;},"
                "&quot;mu&quot;:&quot;http://top.example/&quot;}",
                titled("T")),
         {"http://top.example/|T"}},
        {"other classes beside the two",
         result(a, titled("A"), "c-gap result c-result xyz"),
         {"http://www.a.example/|A"}},
        {"one class of the two, or a longer class, is no result",
         result(a, titled("1"), "c-result-content", "sp_rs") +
             result(a, titled("2"), "c-result", "") +
             result(a, titled("3"), "result c-results", "www_normal_x"),
         {}},
        {"a container with a result template and a data-log is a result without the classes",
         result(mu("http://1.example/"), titled("一"), "c-container", "www_index") +
             result(mu("http://2.example/"), titled("二"), "", "www_struct") +
             result(mu("http://3.example/"), titled("三"), "x", "h5_mobile") +
             result(mu("http://4.example/"), titled("四"), "x", "www_normal"),
         {"http://1.example/|一", "http://2.example/|二", "http://3.example/|三",
          "http://4.example/|四"}},
        {"a template container without an address is no result",
         result("{'fm':'alop'}", titled("无"), "c-container", "www_index"), {}},
        {"a container and the result element in it with the same address are one result",
         result(mu("http://same.example/"),
                result(mu("http://same.example/"), titled("同")), "c-container", "www_index"),
         {"http://same.example/|同"}},
        {"a result nested in another takes its own title, the outer one its own",
         result(mu("http://outer.example/"),
                result(mu("http://inner.example/"), titled("内")) + titled("外")) +
             result(mu("http://untitled.example/"),
                    result(mu("http://nested.example/"), "<h3>嵌套</h3>")),
         {"http://outer.example/|外", "http://inner.example/|内", "http://untitled.example/|",
          "http://nested.example/|嵌套"}},
        {"what <template>, <noscript> and <textarea> hold is not read",
         "<template>" + result(mu("http://t.example/"), titled("T")) + "</template>" +
             "<noscript>" + result(mu("http://n.example/"), titled("N")) + "</noscript>" +
             "<textarea>" + result(mu("http://x.example/"), titled("X")) + "</textarea>" +
             result(mu("http://shown.example/"),
                    "<noscript><h3>不显示</h3></noscript>" + titled("显示")),
         {"http://shown.example/|显示"}},
        {"promoted results' click-through addresses and the b2b placeholder give no row",
         result(mu("https://www.baidu.com/other.php?sc.K00000a&url=x"), titled("1")) +
             result(mu("http://www.baidu.com/baidu.php?url=y"), titled("2")) +
             result(mu("https://b2b.baidu.com/land?id=3"), titled("3")) +
             result(mu("https://www.baidu.com/s?wd=x"), titled("4")),
         {"https://www.baidu.com/|4"}},
        {"results in document order, none dropped here",
         result(mu("http://1.example/"), titled("一")) +
             result(mu("http://2.example/"), titled("二")),
         {"http://1.example/|一", "http://2.example/|二"}},
        {"a result inside a result is read too, in order of their starts",
         result(mu("http://outer.example/"),
                titled("外") + result(mu("http://inner.example/"), titled("内"))),
         {"http://outer.example/|外", "http://inner.example/|内"}},
        {"c-title-text wins over the c-title around it",
         result(a, "<h3 class=\"c-title\">外<span class=\"c-title-text\">内</span></h3>"),
         {"http://www.a.example/|内"}},
        {"c-title-text wins over an earlier c-title and cu-title",
         result(a,
                "<div class=\"cu-title\">cu</div><h3 class=\"c-title\">c</h3><p><span "
                "class=\"c-title-text\">text</span></p>"),
         {"http://www.a.example/|text"}},
        {"cu-title before c-title, c-title before h3",
         result(a, "<h3>h3</h3><div class=\"c-title\">c</div><div class=\"cu-title\">cu</div>") +
             result(mu("http://b.example/"), "<h3>h3</h3><div class=\"c-title\">c</div>"),
         {"http://www.a.example/|cu", "http://b.example/|c"}},
        {"the first h3, and the first c-title-text",
         result(a, "<h3>一</h3><h3>二</h3>") +
             result(mu("http://b.example/"), titled("一") + titled("二")),
         {"http://www.a.example/|一", "http://b.example/|一"}},
        {"no title element: an empty title",
         result(a, "<p>只有摘要</p>"),
         {"http://www.a.example/|"}},
        {"tags removed, entities decoded, white space folded and trimmed",
         result(a, titled("\n  <em>北京</em>&amp;<b>上海</b> &lt;网站&gt;\t&#x4E2D;&#25991;"
                          "&nbsp; &quot;x&quot;  ")),
         {"http://www.a.example/|北京&上海 <网站> 中文 \"x\""}},
        {"blank text between two inline elements is a space",
         result(a, titled("<em>a</em> <em>b</em>")),
         {"http://www.a.example/|a b"}},
        {"a long title keeps its last 30 GBK bytes, never half a character",
         result(a, titled("专业网站建设网站优化网站推广全站服务平台A")),
         {"http://www.a.example/|网站优化网站推广全站服务平台A"}},
        {"characters GBK lacks become '?'",
         result(a, titled("a😀b")),
         {"http://www.a.example/|a?b"}},
        {"the meta tag does not switch the page from UTF-8",
         "<meta charset=\"gbk\">" + result(a, titled("中文标题")),
         {"http://www.a.example/|中文标题"}},
        {"an invalid UTF-8 byte does not garble what follows",
         "<p>\xFF\xFE</p>" + result(a, titled("之后的标题")),
         {"http://www.a.example/|之后的标题"}},
        {"results without a usable address give no row",
         result("{'fm':'alop'}", titled("1")) + result(mu(""), titled("2")) +
             result(mu("/sf?word=x"), titled("3")) + result(mu("ftp://f.example/"), titled("4")) +
             result(mu("http://nourl.ubs.baidu.com/123"), titled("5")) +
             result(mu("https://ab.recommend_list.baidu.com/c"), titled("6")) +
             result(mu("http://X.SIGMA.BAIDU.COM/c"), titled("7")) +
             result("{'mu':'http://never-closed.example/}", titled("8")) +
             result(mu("http://ok.example/"), titled("9")),
         {"http://ok.example/|9"}},
        {"markup inside a script is no result",
         "<script>document.write('<div class=\"c-result result\" "
         "data-log=\"{mu:\\'http://s.example/\\'}\">"
         "');</script>",
         {}},
    };
    // Each body is wrapped in page(), so every case also meets the decoy script in the head.
    for (const MarkupCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(page(c.body)), c.rows);
    }
}

TEST(CurrentMarkupTest, SiteOfAddress) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://www.a.example/x/y.html?q=1#f", "http://www.a.example/"},
        {"https://a.example", "https://a.example/"},
        {"HTTPS://WWW.A.Example/X", "https://www.a.example/"},
        {"http://a.example:8080/", "http://a.example:8080/"},
        {"https://a.example:8443?x", "https://a.example:8443/"},
        {"http://a.example:80/", "http://a.example/"},
        {"https://a.example:443/", "https://a.example/"},
        {"http://a.example:0443/", "http://a.example:443/"},
        {"https://a.example:80/", "https://a.example:80/"},
        {"http://a.example:/", "http://a.example/"},
        {"http://user:pw@a.example:81/", "http://a.example:81/"},
        {"  http://a.example/  ", "http://a.example/"},
        {"http://a.example\\b", "http://a.example/"},
        {"http://[::1]:8080/", "http://[::1]:8080/"},
        {"http://中文.example/", "http://中文.example/"},
        {"http://nourl.ubs.baidu.com.", ""},
        {"https://q.example./p", "https://q.example/"},
        {"https://Q.Example.:8443/", "https://q.example:8443/"},
        {"http://./", ""},
        {"http://B2B.baidu.com/x", ""},
        {"https://www.baidu.com/other.php?x", ""},
        {"https://www.baidu.com/baidu.php", ""},
        {"https://www.baidu.com/link?url=other.php", "https://www.baidu.com/"},
        {"https://m.baidu.com/other.php", "https://m.baidu.com/"},
        {"http://ubs.baidu.com/", "http://ubs.baidu.com/"},
        {"http://recommend_list.baidu.com/", "http://recommend_list.baidu.com/"},
        {"http://a.example:99999/", ""},
        {"http://a.example:8a/", ""},
        {"http://a.example:0/", ""},
        {"http://a b.example/", ""},
        {"http://<a>.example/", ""},
        {"http://", ""},
        {"http:///x", ""},
        {"http:/a.example/", ""},
        {"//a.example/", ""},
        {"javascript:void(0)", ""},
        {"mailto:a@b.example", ""},
        {"http://[::1/", ""},
        {"http://[]/", ""},
        {"", ""},
    };
    // An empty expected site means the address is rejected, for instance for a bad host, a
    // non-http scheme, or one of the service's own promotion hosts and paths.
    for (const auto& [address, site] : cases) EXPECT_EQ(siteOfAddress(address), site) << address;
}

// Only a member of the top-level object counts, the first of duplicate keys wins, JSON escapes are
// decoded, unquoted values such as null come back as text, and an unclosed string gives nullopt.
TEST(CurrentMarkupTest, DataLogMember) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"{'fm':'alop','mu':'http://a.example/'}", "http://a.example/"},
        {"{\"mu\":\"http:\\/\\/a.example\\/\"}", "http://a.example/"},
        {"{ \"fm\" : \"x\" , \"mu\" : \"a\\\"b\\u4e2d\\ud83d\\ude00\" }",
         "a\"b\xE4\xB8\xAD\xF0\x9F\x98\x80"},
        {"{\"mu\":\"\\ud800\"}", "\xEF\xBF\xBD"},
        {"{mu:'x'}", "x"},
        {"{\"mu\":null}", "null"},
        {"{\"fm\":\"mu\",\"x\":1}", std::nullopt},  // "mu" as a value is no key
        {"{\"a\":{\"mu\":\"deep\"}}", std::nullopt},
        {"{\"a\":[{\"mu\":\"deep\"}],\"mu\":\"top\"}", "top"},
        {"{\"mu\":\"first\",\"mu\":\"second\"}", "first"},
        {"{'mu':'never closed}", std::nullopt},
        {"{'fm':'open, 'mu':'x'}", std::nullopt},
        {"{\"mu\":\"a\\", std::nullopt},
        {"", std::nullopt},
        {"}}}]]{'mu':'x'}", "x"},
    };
    for (const auto& [log, value] : cases) EXPECT_EQ(dataLogMember(log, "mu"), value) << log;
}

// Each input is large or malformed in a way that makes a simple parser slow; each must still give
// exactly the rows listed, and finish.
TEST(CurrentMarkupTest, HostileInputIsReadInBoundedWork) {
    const std::string a = mu("http://www.a.example/");
    const std::string good = result(a, titled("好"));
    struct Hostile {
        const char* name;
        std::string html;
        std::vector<std::string> rows;
    };
    std::string nested;
    // 100,000 opening tags go far past the depth that is read, so the result after them gives no
    // row.
    for (int i = 0; i < 100000; ++i) nested += "<div>";
    std::string deep;  // just within the depth that is read
    for (int i = 0; i < 400; ++i) deep += "<div>";
    std::string unmatchedEnds;  // every end tag makes the parser search its whole stack
    // Two million unmatched end tags, read at a depth of 400, would cost a stack search each if
    // handled naively.
    for (int i = 0; i < 2000000; ++i) unmatchedEnds += "</b>";
    std::string bodies;  // each extra <body> makes it search the stack for the first one
    for (int i = 0; i < 1000000; ++i) bodies += "<body>";
    std::string attributes = "<div";  // each one is compared with every earlier one
    // One element with a million distinct attributes; the expected rows show that nothing after it
    // is read.
    for (int i = 0; i < 1000000; ++i) attributes += " a" + std::to_string(i) + "=x";
    std::string manyTags;  // the same spread over tags of 5,000
    for (int tag = 0; tag < 40; ++tag) {
        manyTags += "<p";
        for (int i = 0; i < 5000; ++i) manyTags += " b" + std::to_string(i) + "='y'";
        manyTags += ">";
    }
    std::string tenMegabytes = "<script>var x=\"";
    // 10u << 20 is 10,485,760 bytes of script text on one line before the only result.
    tenMegabytes.append(10u << 20, 'x');
    tenMegabytes += "\";</script>";
    std::string longTitle;
    // The folded title ends "...标题 a 结尾"; cut to its last 30 GBK bytes it keeps 题 plus three "标题 a
    // " groups and 结尾: 2 + 3 + 3 × 7 + 4 = 30.
    for (int i = 0; i < 20000; ++i) longTitle += "标题 <em>a</em> ";
    longTitle += "结尾";

    const std::vector<Hostile> cases = {
        {"1 MB data-log",
         result("{'x':'" + std::string(1u << 20, 'y') + "','mu':'http://b.example/'}", titled("B")),
         {"http://b.example/|B"}},
        {"unterminated quotes",
         result("{'mu':'http://b.example/", titled("B")) + good,
         {"http://www.a.example/|好"}},
        {"NUL bytes", std::string("<p>\0\0</p>", 9) + good, {"http://www.a.example/|好"}},
        {"a 100 KB title",
         result(a, titled(longTitle)),
         {"http://www.a.example/|题 a 标题 a 标题 a 标题 a 结尾"}},
        {"100,000 levels of nesting",
         good + nested + result(a, titled("深")),
         {"http://www.a.example/|好"}},
        {"end tags that match nothing, deep down",
         good + deep + unmatchedEnds,
         {"http://www.a.example/|好"}},
        {"a million body tags, deep down", good + deep + bodies, {"http://www.a.example/|好"}},
        {"a million attributes on one element", good + attributes + ">" + result(a, titled("后")),
         {"http://www.a.example/|好"}},
        {"5,000 attributes on each of 40 elements", good + manyTags, {"http://www.a.example/|好"}},
        {"10 MB on one line", tenMegabytes + good, {"http://www.a.example/|好"}},
        {"invalid UTF-8 throughout",
         "\xC0\xAF\xE0\x80\x80\xED\xA0\x80\xF8\x88\x80\x80\x80" + good,
         {"http://www.a.example/|好"}},
    };
    // Every hostile body puts the good result first, so a reading that stops early still gives its
    // row.
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(page(c.html)), c.rows);
    }
}

// The reading ends at an element nested deeper than kMaxMarkupDepth; one exactly at the
// bound is still read.
TEST(CurrentMarkupTest, AResultAtTheNestingBoundIsRead) {
    // In page(), html and body are the first two levels.
    auto resultAtDepth = [](int depth) {
        // Levels 1 and 2 are html and body, so depth − 3 wrappers put the result at that depth;
        // for example, depth 5 gives two wrappers at levels 3 and 4 and the result at 5.
        std::string wrappers;
        for (int level = 3; level < depth; ++level) wrappers += "<div>";
        return page(wrappers + result(mu("http://at.example/"), "x"));
    };
    EXPECT_EQ(read(resultAtDepth(kMaxMarkupDepth)),
              (std::vector<std::string>{"http://at.example/|"}));
    // One level deeper ends the reading before the result, so no row is produced.
    EXPECT_TRUE(read(resultAtDepth(kMaxMarkupDepth + 1)).empty());
}

TEST(CurrentMarkupTest, ReadsAtMostOneHundredThousandResultsOfAPage) {
    // The loop runs kMaxMarkupResults + 1 times, one more than the cap; the addresses repeat over
    // seven hosts.
    std::string many;
    for (std::size_t i = 0; i <= kMaxMarkupResults; ++i)
        many += result("{mu:'http://a" + std::to_string(i % 7) + ".example/'}", "");
    bool cut = false;
    // Repeated sites are still separate results, so the count is the cap itself and the flag
    // reports the cut.
    EXPECT_EQ(readCurrentMarkup(page(many), &cut).size(), kMaxMarkupResults);
    EXPECT_TRUE(cut);
    // The same flag is set to false on a reading that needs no cut, so it does not keep the
    // earlier true.
    EXPECT_EQ(readCurrentMarkup(page(result(mu("http://a.example/"), "")), &cut).size(), 1u);
    EXPECT_FALSE(cut);
}

// The service has a page after this one only where it links to it.
TEST(CurrentMarkupTest, NextPageLinkAndWhetherThePageIsCurrentMarkupAtAll) {
    // Each case gives whether a next-page link is found and whether the page is current result
    // markup at all.
    const struct {
        const char* name;
        std::string html;
        bool nextPageLink;
        bool currentMarkup;
    } cases[] = {
        {"a result page with the link", result(mu("http://a.example/"), titled("A")) +
                                            "<a class=\"new-nextpage\" href=\"/s?pn=20\">下一页</a>",
         true, true},
        {"the link alone on the first page",
         "<div class=\"x new-nextpage-only\"><a>下一页</a></div>", true, true},
        {"the last page", result(mu("http://a.example/"), titled("A")), false, true},
        {"a longer class is no link", "<a class=\"new-nextpage-x\" data-log=\"{}\">",
         false, true},
        {"a link only in a template", "<template><a class=\"new-nextpage\"></a></template>",
         false, true},
        {"no current markup at all", "<p>nothing</p>", false, false},
    };
    // A class token must be exactly "new-nextpage" or "new-nextpage-only", and a link inside a
    // template is not seen.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MarkupReading reading = readCurrentMarkupPage(c.html);
        EXPECT_EQ(reading.nextPageLink, c.nextPageLink);
        EXPECT_EQ(reading.currentMarkup, c.currentMarkup);
    }
}

// The page must have a title exactly matching after references are decoded and white space is
// trimmed, or one of the listed script or captcha addresses; the same phrase in the body, or a
// plain login link, does not count.
TEST(VerificationPageTest, ToldByItsMarkersOnly) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"<html><head><title>百度安全验证</title></head></html>", true},
        {"<TITLE>百度安全验证</Title>", true},
        // The title as real pages write it: attributes, white space, references.
        {"<title data-x=\"a>b\" id=t>\n  百度安全验证 \t</title >", true},
        {"<title>&#30334;&#x5EA6;&#23433;&#20840;&#39564;&#35777;</title>", true},
        {"<title>&nbsp;百度&#x5b89;全验证&NBSP;</title>", true},
        {"<title>百度安全验证 - 其他</title>", false},
        {"<titles>百度安全验证</titles>", false},
        {"<title>百度安全验证", false},
        // A page that is only its scripts and the "network is weak" block.
        {"<script src=\"https://ppui-static-wap.cdn.bcebos.com/static/machine/js/api/"
         "mkd.js\"></script><div>网络不给力，请稍后重试</div>",
         true},
        {"<script src=\"//m.baidu.com/static/touch/js/mkdjump_v2.js\"></script>", true},
        {"{\"src\":\"https:\\/\\/x.test\\/static\\/machine\\/js\\/api\\/mkd.js\"}", true},
        {"<script src=\"https://wappass.baidu.com/static/captcha/tuxing.js\"></script>", true},
        {"{\"u\":\"https:\\/\\/WAPPASS.baidu.com\\/static\\/captcha\\/tuxing.html\"}", true},
        {"<title>北京公司_百度搜索</title>", false},
        {"<p>百度安全验证</p>", false},
        {"<a href=\"https://wappass.baidu.com/passport/login\">登录</a>", false},
        {"网络不给力，请稍后重试", false},
        {"", false},
    };
    // The body is printed with any failure, so a failing case can be identified.
    for (const auto& [body, blocked] : cases) EXPECT_EQ(isVerificationPage(body), blocked) << body;
}

}  // namespace
}  // namespace sh::harvest
