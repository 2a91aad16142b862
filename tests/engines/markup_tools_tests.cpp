/*
 * Tests the shared helpers the page sources read with. They cover charset detection, conversion to
 * UTF-8, percent-encoding, hosts taken from display lines, row building and the visitor walk. They
 * also cover MarkupTree, which keeps only shown content and ends early on a reader's signal or at
 * the nesting bound.
 */
#include <gtest/gtest.h>

#include <string>

#include "engines/markup_tools.h"
#include "engines/source_tools.h"
#include "harvest/current_markup.h"
#include "text/codepage.h"

namespace sh::engines {
namespace {

TEST(DeclaredCharset, TheHeaderFirstThenTheFirstMetaTag) {
    struct Case {
        const char* contentType;
        std::string body;
        const char* charset;
    };
    // The Content-Type charset wins over any meta tag. Otherwise the first meta charset or
    // http-equiv content counts, with quotes dropped and the name lowercased. A charset outside a
    // meta tag, or a meta tag past the first kCharsetScanBytes bytes, gives empty.
    const Case cases[] = {
        {"text/html; charset=GBK", "<meta charset=\"utf-8\">", "gbk"},
        {"text/html;charset=\"gb2312\"", "", "gb2312"},
        {"text/html", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">",
         "gb2312"},
        {"", "<HTML><HEAD><META CHARSET='GB18030'><meta charset=utf-8>", "gb18030"},
        {"",
         "<meta name=referrer content=always><meta http-equiv=Content-Type content=\"text/html; "
         "charset=UTF-8\">",
         "utf-8"},
        {"text/html", "<title>charset=gbk</title>", ""},  // not in a meta tag
        {"text/html", std::string(kCharsetScanBytes, ' ') + "<meta charset=gbk>", ""},
        {"", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(declaredCharset(c.contentType, c.body), c.charset) << c.body;
}

TEST(PageAsUtf8, ConvertsAGbkPageWholeEvenPastANul) {
    // A NUL between two GBK words must not end the conversion: it is replaced, and the second word
    // still comes out.
    const std::string gbkPage = "<meta charset=gbk>" + sh::text::gbk("搜狗").bytes() +
                                std::string(1, '\0') + sh::text::gbk("结果").bytes();
    std::string holder;
    EXPECT_EQ(pageAsUtf8("text/html", gbkPage, holder), "<meta charset=gbk>搜狗\xEF\xBF\xBD结果");
    const std::string utf8Page = "<p>搜狗</p>";
    // A page already in UTF-8 comes back as a view of the input itself, not a copy.
    EXPECT_EQ(pageAsUtf8("text/html; charset=utf-8", utf8Page, holder).data(), utf8Page.data());
}

TEST(PageAsUtf8, ConvertsABig5Page) {
    const std::string big5Page = "<p>\xA4\xA4\xA4\xE5</p>";  // 中文
    std::string holder;
    EXPECT_EQ(pageAsUtf8("text/html; charset=Big5", big5Page, holder), "<p>中文</p>");
}

TEST(PercentEncode, KeepsLettersDigitsAndDashDotUnderscore) {
    // Letters, digits, dash, dot and underscore pass, while a tilde and each byte of the UTF-8
    // text are escaped. The flag picks the space: true gives +, false gives %20.
    EXPECT_EQ(percentEncode("a b-._~中", true), "a+b-._%7E%E4%B8%AD");
    EXPECT_EQ(percentEncode("a b-._~中", false), "a%20b-._%7E%E4%B8%AD");
}

TEST(LeadingDisplayHost, OnlyAHostTheLineStartsWith) {
    struct Case {
        const char* line;
        const char* host;
    };
    // A host counts only where the line begins with it, after blanks and an optional scheme, and
    // it comes out lowercased: the second case gives a.cn. Each of these gives empty: a name
    // first, a host cut by an ellipsis, a label starting with a dash, or a single label.
    const Case cases[] = {
        {"www.a.com/x...", "www.a.com"},
        {" \xC2\xA0HTTP://A.cn > b", "a.cn"},
        {"a_b.example.com 2019-01-01", "a_b.example.com"},
        {"中国供应商 - www.a.com/", ""},  // a name first: no host, unlike displayLineHost
        {"www.exam...", ""},
        {"www.exam\xE2\x80\xA6", ""},
        {"-a.com/", ""},
        {"localhost/", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(leadingDisplayHost(c.line), c.host) << c.line;
}

TEST(WalkMarkup, ElementsInOrderWithTheirDepthsAndShownText) {
    // Logs each start as <name depth (plus #id if present), each end as /depth and each text in
    // quotes. done turns true once the last started element is stopAt.
    struct Recorder : MarkupVisitor {
        std::string log;
        std::string stopAt;
        void start(std::string_view name, const MarkupAttributes& attributes, int depth) override {
            log += "<" + std::string(name) + std::to_string(depth);
            if (auto id = attributes.get("id"))
                log += "#" + std::string(*id);
            log += " ";
            m_last = name;
        }
        void end(int depth) override { log += "/" + std::to_string(depth) + " "; }
        void text(std::string_view utf8) override { log += "'" + std::string(utf8) + "' "; }
        bool done() const override { return !stopAt.empty() && m_last == stopAt; }
        std::string m_last;
    };
    Recorder whole;
    walkMarkup(
        "<div id=a>x<noscript><p>no</p></noscript><template>t</template>"
        "<script>s</script><span>y",
        whole);
    // The parser adds html and body, so the div sits at depth 3. Noscript and template contents
    // never reach the visitor, and a script is visited without its text. The unclosed span is
    // ended when the input runs out.
    EXPECT_EQ(whole.log, "<html1 <body2 <div3#a 'x' <script4 /4 <span4 'y' /4 /3 /2 /1 ");

    Recorder stopped;
    stopped.stopAt = "em";
    walkMarkup("<div><em>a</em><b>b</b></div>", stopped);
    // Once em has started, done stops the walk: em's text and the b element are never seen, yet
    // each open element still gets its end.
    EXPECT_EQ(stopped.log, "<html1 <body2 <div3 <em4 /4 /3 /2 /1 ");
}

TEST(DisplayLineHost, TheHostTheLineShowsWhole) {
    struct Case {
        const char* line;
        const char* host;
    };
    // Unlike leadingDisplayHost, the host may follow a site name and a dash. A port is dropped and
    // the host lowercased. A host cut by an ellipsis, a line with no host, or labels of digits
    // only all give empty.
    const Case cases[] = {
        {"中国新闻网 - www.chinanews.com/f...- 2013-8-2", "www.chinanews.com"},
        {"https://www.qiumiwu.com/...- 2022-12-7", "www.qiumiwu.com"},
        {"SEO追词网 - https://www.zhuici.com/... - 2018-5-29", "www.zhuici.com"},
        {"www.booking.com/\xC2\xA0-\xC2\xA0"
         "1天前",
         "www.booking.com"},
        {"wap.htinns.com", "wap.htinns.com"},
        {"WWW.Example.COM:8080/a", "www.example.com"},
        {"Qunar.com - hotel.qunar.com/ - 20小时前", "hotel.qunar.com"},
        {"QQ音乐-y.qq.com- 2022-12-18", "y.qq.com"},
        {"中国新闻网 - www.chinan... - 2013-8-2", ""},  // cut inside the host
        {"中国新闻网 - www.chinanews…", ""},
        {"搜狗图片搜索- 2022-12-18 查看全部图片", ""},
        {"2013.8.2 - 1.2.3", ""},  // no label with a letter at its end
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(displayLineHost(c.line), c.host) << c.line;
}

TEST(MakeRow, FromTheAddressElseFromTheDisplayLine) {
    // Host and site come from the address, and the address itself is kept verbatim. The host is
    // lowercased without its port, the site drops the default port 443, and the display host is
    // ignored.
    const auto row = makeRow(std::string("HTTPS://Www.Example.com:443/a#:~:text=x"),
                             "other.example", "  一个\n <b>标题</b> ");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->url, "HTTPS://Www.Example.com:443/a#:~:text=x");
    EXPECT_EQ(row->host, "www.example.com");
    EXPECT_EQ(row->site.bytes(), "https://www.example.com/");
    EXPECT_EQ(row->title, harvest::markupTitle("一个 <b>标题</b>"));

    // A javascript: link is dropped and the display host gives the site with http assumed. With
    // neither an address nor a display host there is no row.
    const auto fromLine = makeRow(std::string("javascript:void(0)"), "www.line.example", "t");
    ASSERT_TRUE(fromLine.has_value());
    EXPECT_FALSE(fromLine->url.has_value());
    EXPECT_EQ(fromLine->site.bytes(), "http://www.line.example/");
    EXPECT_FALSE(makeRow(std::nullopt, "", "t").has_value());
}

TEST(MarkupTree, KeepsWhatThePageShows) {
    const MarkupTree tree(
        "<div class=' a  res-title '><script>var x='<p>';</script><style>p{}</style>"
        "<noscript><p id=hidden>不显示</p></noscript>标&amp;题&nbsp;<em>一</em></div><p "
        "id=after>后</p>");
    const auto div =
        tree.findElement(0, tree.size(), [&](MarkupTree::Node n) { return tree.name(n) == "div"; });
    ASSERT_NE(div, MarkupTree::kNone);
    EXPECT_TRUE(tree.hasClass(div, "res-title"));
    EXPECT_FALSE(tree.hasClass(div, "res"));
    // Entities are decoded and the non-breaking space folds to a plain space, while script and
    // style text is left out. Class matching is by whole token, so res-title matches and res does
    // not.
    EXPECT_EQ(tree.foldedText(div), "标&题 一");
    EXPECT_EQ(
        tree.findElement(0, tree.size(),
                         [&](MarkupTree::Node n) { return tree.attribute(n, "id") == "hidden"; }),
        MarkupTree::kNone);
    const auto after = tree.nextSibling(div);
    ASSERT_NE(after, MarkupTree::kNone);
    EXPECT_EQ(tree.attribute(after, "id"), "after");
    EXPECT_FALSE(tree.cut());
}

TEST(FromBody, StartsAtTheBodyTagTheParserSees) {
    struct Case {
        std::string page;
        std::size_t start;
    };
    const std::string head = "<html><head><title>t</title>";
    // Each case gives the offset where fromBody's result starts. The comment before head is 15
    // bytes, so its body starts at 15 + head.size(), and the document.write script is 41 bytes. A
    // <bodyguard> tag is not body. An unclosed script, or a body only inside style or a comment,
    // leaves the whole page.
    const Case cases[] = {
        {head + "<body class=x><p>a</p>", head.size()},
        {head + "<BODY>", head.size()},
        {"<!-- <body> -->" + head + "<body>", 15 + head.size()},
        {"<script>document.write('<body>')</script><body>", 41},
        // "</script" ends a script whatever follows, for the parser as here.
        {"<SCRIPT type=x>var s='</scriptx><body>';</Script >", 32},
        {"<Script>var s='</p><body>';</SCRIPT ><style>b{}</style><body>", 55},
        {"<style>/* <body> */</style>", 0},  // none outside: the whole page
        {"<bodyguard><body>", 11},
        {"<script>never ends <body>", 0},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fromBody(c.page), std::string_view(c.page).substr(c.start)) << c.page;
}

TEST(MarkupTree, EndsWhereTheReaderHasAllItNeeds) {
    const std::string html = "<ol id=list><li>a</li></ol><p id=after>b</p>";
    // The predicate is asked about each element as the tree is built. Once it answers yes for
    // #list, building stops, so #after never enters the tree and endedEarly, not cut, reports it.
    const MarkupTree ended(html, [](const MarkupTree& tree, MarkupTree::Node n) {
        return tree.attribute(n, "id") == "list";
    });
    EXPECT_TRUE(ended.endedEarly());
    EXPECT_FALSE(ended.cut());
    EXPECT_EQ(
        ended.findElement(0, ended.size(),
                          [&](MarkupTree::Node n) { return ended.attribute(n, "id") == "after"; }),
        MarkupTree::kNone);
    const MarkupTree whole(html);
    EXPECT_FALSE(whole.endedEarly());
    EXPECT_NE(
        whole.findElement(0, whole.size(),
                          [&](MarkupTree::Node n) { return whole.attribute(n, "id") == "after"; }),
        MarkupTree::kNone);
}

// Nesting deeper than the bound ends the tree there; what came before stays.
TEST(MarkupTree, EndsAtTheNestingBound) {
    std::string html = "<p id=first>x</p>";
    for (int i = 0; i < 100000; ++i) html += "<div>";
    const MarkupTree tree(html);
    // Going past kMaxMarkupDepth marks the tree cut and keeps the node count near the bound rather
    // than 100,000.
    EXPECT_TRUE(tree.cut());
    EXPECT_LE(tree.size(), static_cast<MarkupTree::Node>(harvest::kMaxMarkupDepth + 8));
    EXPECT_NE(
        tree.findElement(0, tree.size(),
                         [&](MarkupTree::Node n) { return tree.attribute(n, "id") == "first"; }),
        MarkupTree::kNone);
    // Each node's end index stays within size, so walks over subtrees left open at the cut stay in
    // bounds.
    for (MarkupTree::Node n = 0; n < tree.size(); ++n) EXPECT_LE(tree.end(n), tree.size());
}

}  // namespace
}  // namespace sh::engines
