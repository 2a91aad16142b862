/*
 * Imitates the result pages of the four services named by SearchEngine, parses and builds their
 * request targets, and lists the results a reader of each page should extract. engineTarget maps a
 * request target to an engine, a keyword and a page, and engineTargetFor builds a target from
 * them. enginePage writes a page in each service's markup, including ads, cards and other entries
 * that are not results. engineResultsFor lists what should be read from that page. Both draw on
 * planned(), whose host number 7(page − 1) + k plus a per-engine shift makes hosts recur on the
 * next page. engineResultsFor adjusts the few positions where the markup shows less or more than
 * the planned address. Fixed blocking and captcha replies for three of the services are here too.
 */
#include "standin/engine_pages.h"

#include "standin/search_page.h"
#include "standin/service_address.h"

namespace sh::standin {

namespace {

// ---- Targets ----------------------------------------------------------------------------

std::string encode(std::string_view utf8, bool spaceAsPlus) {
    // Letters, digits, '-', '.' and '_' stay as they are. A space becomes '+' when spaceAsPlus is
    // set, and %20 otherwise. Every other byte, UTF-8 included, becomes %XX in upper-case hex, so
    // "a b~" gives "a+b%7E" or "a%20b%7E".
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_') {
            out.push_back(c);
        } else if (c == ' ' && spaceAsPlus) {
            out.push_back('+');
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

// The value of a query parameter as it stands; nothing when absent.
std::optional<std::string> parameter(std::string_view query, std::string_view name) {
    // Pairs are split on '&' and the first pair whose name matches wins, so "q=a%20b&q=c" yields
    // "a%20b", still encoded. A name with no '=' yields an empty string, and an empty query yields
    // nothing.
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name)
            return std::string(eq == std::string_view::npos ? std::string_view()
                                                            : pair.substr(eq + 1));
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// A decimal number of at most six digits; nothing otherwise.
std::optional<int> number(const std::optional<std::string>& text) {
    // The six-digit cap keeps the value at or below 999999, well inside int. Signs, spaces and an
    // empty value all give nothing, while "007" gives 7.
    if (!text || text->empty() || text->size() > 6)
        return std::nullopt;
    int value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string decodeForm(std::string_view value) {
    // Plus signs become spaces before percent-decoding, so a plus that arrives as %2B is not
    // turned into a space by this step.
    std::string plus(value);
    for (char& c : plus)
        if (c == '+')
            c = ' ';
    return percentDecode(plus);
}

// ---- Results ----------------------------------------------------------------------------

int shiftOf(SearchEngine engine) {
    // The shift moves each engine's host numbering, so the same position on the same page shows a
    // different host for each engine. A value outside the enum gets 0.
    switch (engine) {
        case SearchEngine::Sogou:
            return 1;
        case SearchEngine::So360:
            return 2;
        case SearchEngine::Shenma:
            return 3;
        case SearchEngine::Bing:
            return 4;
    }
    return 0;
}

// The keyword as a title shows it: what escapeHtml turns into spaces is a space.
std::string shownKeyword(std::string_view keyword) {
    // Only CR and LF are replaced; other characters stay for the title text.
    std::string out(keyword);
    for (char& c : out)
        if (c == '\r' || c == '\n')
            c = ' ';
    return out;
}

std::string folded(std::string_view text) {
    // Runs of space, tab, CR, LF and form feed become one space and the ends are trimmed, so " a
    // \n b " gives "a b". Vertical tab and U+00A0 are not treated as space here.
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            space = true;
            continue;
        }
        if (space && !out.empty())
            out += ' ';
        space = false;
        out += c;
    }
    return out;
}

struct Planned {
    std::string host;
    std::string url;
    std::string site;
    std::string titleHtml;
    std::string title;
};

// Result k of page `page`: its host, its address, its title in markup and as text.
Planned planned(SearchEngine engine, std::string_view keyword, int page, int k) {
    Planned p;
    const int n = 7 * (page - 1) + k + shiftOf(engine);
    p.host = hostFor(n);
    const std::string tag = " [" + std::to_string(page) + "." + std::to_string(k) + "]";
    // Because the form depends on n alone, a host that recurs keeps its form. For example, page 1
    // at k = 7 and page 2 at k = 0 share n and so share scheme, port and site.
    switch (n % 3) {  // a site keeps its form from page to page
        case 0:
            p.url = "https://" + p.host + "/";
            p.site = p.url;
            break;
        case 1:
            p.url = "http://" + p.host + "/page/" + std::to_string(page) + "-" + std::to_string(k) +
                    ".html?kw=" + encode(keyword, true);
            p.site = "http://" + p.host + "/";
            break;
        default:
            p.url = "http://" + p.host + ":8080/?from=" + engineName(engine);
            p.site = "http://" + p.host + ":8080/";
            break;
    }
    const std::string kw = escapeHtml(keyword);
    const std::string shown = shownKeyword(keyword);
    switch (k % 4) {
        case 0:
            p.titleHtml = "<em>" + kw + "</em>_官方网站" + tag;
            p.title = shown + "_官方网站" + tag;
            break;
        case 1:
            p.titleHtml = kw + "价格_<em>" + kw + "</em>报价大全 - 本地商城" + tag;
            p.title = shown + "价格_" + shown + "报价大全 - 本地商城" + tag;
            break;
        case 2:
            // The markup has &nbsp;, but the expected text is written with a plain space, because
            // folded would not turn U+00A0 into one.
            p.titleHtml = "Example Shop&nbsp;Online" + tag;
            p.title = "Example Shop Online" + tag;
            break;
        default:
            p.titleHtml = "关于<em>" + kw + "</em>的问答 &amp; 经验" + tag;
            p.title = "关于" + shown + "的问答 & 经验" + tag;
            break;
    }
    // Folding also merges the spaces shownKeyword put in place of line breaks with any spaces
    // beside them in the keyword.
    p.title = folded(p.title);
    return p;
}

EngineResult resultOf(const Planned& p) {
    return EngineResult{p.url, p.site, p.title, p.host};
}

std::string ownSiteTitle(std::string_view keyword) {
    // This is the expected text of the "<keyword>_百科" entries that the So360 and Sogou pages
    // insert.
    return folded(shownKeyword(keyword) + "_百科");
}

// Where each service puts the result no row comes from, and the one on its own site.
constexpr int kOwnSiteAfter = 4;

// ---- 360 --------------------------------------------------------------------------------

std::string so360Item(const Planned& p, int k) {
    // There are four link forms. For k = 3 the link is a redirect whose data-url holds the
    // address. For k = 5 the address is the href itself. For k = 7 there is only a redirect. Every
    // other position has a redirect with data-mdurl. The display host gets a trailing '/' on even
    // k.
    const std::string redirect = "https://www.so.com/link?m=standin" + std::to_string(k);
    std::string attributes;
    std::string info = "g-linkinfo";
    if (k == 3) {
        attributes = "href=\"" + redirect + "\" data-url=\"" + escapeHtml(p.url) + "\"";
        info = "res-linkinfo";
    } else if (k == 5) {
        attributes = "href=\"" + escapeHtml(p.url) + "\"";
        info = "res-linkinfo";
    } else if (k == 7) {
        attributes = "href=\"" + redirect + "\"";
    } else {
        attributes = "href=\"" + redirect + "\" data-mdurl=\"" + escapeHtml(p.url) +
                     "\" data-md='{\"p\":\"title\"}'";
    }
    return "<li class=\"res-list\"><h3 class=\"res-title \"><a " + attributes +
           " rel=\"noopener\" target=\"_blank\">" + p.titleHtml +
           "</a></h3><div class=\"res-rich so-rich-news clearfix\"><div><span class=\"gray\">"
           "3小时前&nbsp;-&nbsp;</span>摘要<em>文字</em>…<p class=\"" +
           info + "\"><cite><a href=\"" + redirect + "\" class=\"g-linkinfo-a\">" + p.host +
           (k % 2 == 0 ? "/" : "") + "</a></cite></p></div></div></li>\n";
}

// The ad list before the results and the one after them reuse the res-list and res-title classes
// of real results. The card's id differs between page 1 and later pages.
std::string so360Page(std::string_view keyword, int page, PageEnd end) {
    const std::string kw = escapeHtml(keyword);
    const std::string q = encode(keyword, true);
    std::string html =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta content=\"always\" "
        "name=\"referrer\"><title>" +
        kw +
        "_360搜索</title><style>.res-list{margin:0 0 16px}</style><script>var So={web:{"
        "mediavShow:1}};</script></head><body><div id=\"warper\"><div id=\"container\"><div "
        "id=\"main\">\n";
    // Past the last page only the no-result message is written, with no ads, card or pager.
    if (end == PageEnd::PastTheLast) {
        html += "<div id=\"no-result\"><p>抱歉，未找到和\"<em>" + kw +
                "</em>\"相关的网页。</p></div>\n</div></div></div></body></html>\n";
        return html;
    }
    html +=
        "<div id=\"m-spread-left\" class=\"e-buss\"><ul class=\"result\"><li "
        "class=\"res-list\"><h3 class=\"res-title\"><a href=\"https://www.so.com/link?m=ad\" "
        "data-mdurl=\"http://www.ad-left.example/\">推广 " +
        kw + "</a></h3></li></ul></div>\n<ul class=\"result\">\n";
    html += std::string("<li class=\"res-list\"><div id=\"") +
            (page == 1 ? "mohe-ai_common_agent_offline" : "mohe-news") +
            "\" class=\"g-mohe \" data-mohe-type=\"card\"><h3 class=\"res-title\"><a "
            "href=\"https://www.so.com/link?m=card\" data-mdurl=\"https://www.card.example/\">"
            "智能回答</a></h3><ul class=\"mh-list\"><li><a href=\"http://news.so.com/\">"
            "资讯</a></li></ul></div></li>\n";
    for (int k = 0; k < kResultsPerPage; ++k) {
        html += so360Item(planned(SearchEngine::So360, keyword, page, k), k);
        if (k == kOwnSiteAfter)
            html +=
                "<li class=\"res-list\"><h3 class=\"res-title\"><a "
                "href=\"https://baike.so.com/doc/" +
                std::to_string(page) + ".html\">" + kw +
                "_百科</a></h3><p class=\"res-linkinfo\"><cite>baike.so.com</cite></p></li>\n";
    }
    html +=
        "</ul>\n<ul id=\"e_idea_pp\" class=\"e_result\"><li class=\"res-list\"><h3 "
        "class=\"res-title\"><a href=\"http://www.ad-below.example/\">推广</a></h3></li></ul>\n"
        "<div id=\"page\">";
    // Query separators inside href are written as &amp;, and the page numbers count from 1.
    if (page > 1)
        html += "<a href=\"/s?q=" + q + "&amp;pn=" + std::to_string(page - 1) + "\">&lt;上一页</a>";
    html += "<strong>" + std::to_string(page) + "</strong>";
    if (end == PageEnd::More)
        html += "<a id=\"snext\" href=\"/s?q=" + q + "&amp;pn=" + std::to_string(page + 1) +
                "&amp;psid=standin&amp;src=srp_paging\">下一页&gt;</a>";
    html +=
        "</div>\n</div><div id=\"side\"><div class=\"mh-side\">相关搜索</div></div></div></div>"
        "</body></html>\n";
    return html;
}

// ---- Shenma -----------------------------------------------------------------------------

std::string escapedSlashes(std::string_view url) {
    std::string out;
    for (char c : url) {
        if (c == '/')
            out += "\\/";
        else if (c == '"')
            out += "\\\"";
        else
            out += c;
    }
    return out;
}

std::string shenmaContainer(const Planned& p, int page, int k) {
    // The shape depends on k. Position 7 names only a site name and links to a transcoded copy.
    // Position 3 is a plain link without a "u" member. Positions 1, 5 and 9 (k % 4 == 1) carry the
    // address as "u" inside data-sc. The rest (0, 2, 4, 6, 8) carry it as "u" inside the link's
    // data-log.
    const std::string head =
        "<div class=\"c-header\"><span class=\"c-header-title c-line-clamp-2\">" + p.titleHtml +
        "</span></div>";
    auto source = [](const std::string& shown) {
        return "<span class=\"c-e-source--v1_0_0 c-e-source\"><span>" + shown +
               "</span><span>2019年03月08日</span><script>sm.component('c-e-source')</script></"
               "span>";
    };
    const std::string ps = "\"pg\":\"" + std::to_string(page) + "\",\"ps\":" + std::to_string(k);
    // The address is escaped for JSON first and then for HTML, because it sits inside a
    // single-quoted attribute.
    const std::string log = escapeHtml(escapedSlashes(p.url));
    if (k == 7)  // transcoded: the page names only the site's name
        return "<div class=\"sc c-container\" data-sc='{" + ps +
               ",\"sc\":\"structure_web_kv\"}'><a href=\"https://mip-site.sm-tc.cn/c/s/" + p.host +
               "/" + std::to_string(k) + ".html\" class=\"c-header-inner c-flex-1\" data-log='0'>" +
               head + source("某某信息网") + "</a></div>\n";
    if (k == 3)
        return "<div class=\"sc c-container\" data-sc='{" + ps +
               ",\"sc\":\"structure_web_kv\"}'><a href=\"" + escapeHtml(p.url) +
               "\" class=\"c-header-inner c-flex-1\" data-log='0'>" + head + source(p.host) +
               "</a></div>\n";
    if (k % 4 == 1)
        return "<div class=\"result c-container\" data-reco data-sc='{\"v\":100002," + ps +
               ",\"u\":\"" + log + "\",\"l\":3}'><a href=\"" + escapeHtml(p.url) +
               "\" class=\"c-block\" data-log='1'>" + head + source(p.host) + "</a></div>\n";
    const char* sc = k % 4 == 0 ? "news_natural" : "structure_web_info";
    return "<div class=\"sc c-container " + std::string(sc) + "\" data-sc='{" + ps + ",\"sc\":\"" +
           sc + "\"}'><div class=\"c-nature\"><a href=\"" + escapeHtml(p.url) +
           "\" class=\"c-block\" data-log='{\"sps\":0,\"u\":\"" + log +
           "\",\"sc_meta\":\"sc_cmp:j6\"}'>" + head + source(p.host) + "</a></div></div>\n";
}

// Here the keyword is encoded with %20 for spaces, as in engineTargetFor's Shenma target.
std::string shenmaPage(std::string_view keyword, int page, PageEnd end) {
    const std::string kw = escapeHtml(keyword);
    const std::string q = encode(keyword, false);
    std::string html =
        "<!DOCTYPE html><html ><head><meta charset=\"utf-8\" /><meta "
        "content=\"width=device-width\" "
        "name=\"viewport\" /><title>网页搜索_" +
        kw +
        "</title><script>window.sm = { PARAM: { host: 'm.sm.cn', search: '?q=&from=smor&safe=1' } "
        "}; sm.PARAM.COMM=window.DEFINED_PARAMS={\"pt\":\"web\",\"pg\":\"" +
        std::to_string(page) + "\",\"from\":\"smor\",\"q\":\"" + q +
        "\"};</script></head><body><div id=\"content\"><form class=\"searchbox\" action=\"s\" "
        "method=\"get\" data-surl=\"s?q={q}&amp;from=smor&amp;safe=1\"><textarea name=\"q\">" +
        kw + "</textarea></form>\n<section id=\"results\" class=\"results\">\n";
    const std::string others =
        "<div class=\"c-container dl-container c-container--v1_0_0\" "
        "data-sc='{\"sc_meta\":\"sc_cmp:a1\"}'><div class=\"c-header-title\">其他人还搜了</div>"
        "<a href=\"/s?q=" +
        q + "%E4%BB%B7%E6%A0%BC&amp;from=smor&amp;safe=1\">" + kw + "价格</a></div>\n";
    // Past the last page only the related-searches block remains, with no ad and no pager.
    if (end == PageEnd::PastTheLast)
        return html + others + "</section></div></body></html>\n";
    html +=
        "<div ad_dot_url=\"http://m.sm.cn/adclick?type=add\" class=\"cpc-card cpc_normal_idea "
        "c-container ad-wolong-container\"><a href=\"http://m.sm.cn/adclick?s=1\" "
        "class=\"cpc-a\"><div class=\"c-header-title\">推广 " +
        kw + "</div><span class=\"cpc-adtext\">广告</span></a></div>\n";
    for (int k = 0; k < kResultsPerPage; ++k) {
        html += shenmaContainer(planned(SearchEngine::Shenma, keyword, page, k), page, k);
        // A recommendation card follows result 2, and its data-sc always says pg 1, whatever the
        // page.
        if (k == 2)
            html +=
                "<div id=\"sc_kg_recommend_n_1_4\" class=\"sc c-container\" "
                "data-sc='{\"pg\":\"1\",\"sc\":\"kg_recommend_n\"}'><div "
                "class=\"c-header-title\"><span>相关推荐</span></div><a "
                "href=\"https://www.recommend.example/\">推荐</a></div>\n";
        if (k == 6)
            html += others;
    }
    html += "</section>";
    // The pager has no href; it carries the current page in data-idx.
    if (end == PageEnd::More)
        html +=
            "<a id=\"pager\" data-log='{\"id\":\"C00012\",\"l\":4,\"by\":\"next\"}' "
            "data-idx=\"" +
            std::to_string(page) +
            "\"><span class=\"p-next\">下一页</span><span class=\"p-loading\"><i></i></span>"
            "<span class=\"p-retry\">网络不给力？<em>刷新</em>试试</span></a>";
    html +=
        "<aside id=\"sider\"><div class=\"sider-card\">热搜</div></aside></div></body></html>\n";
    return html;
}

// ---- Sogou ------------------------------------------------------------------------------

std::string sogouBlock(int k, const std::string& titleHtml, const std::string& url,
                       const std::string& display, bool inCite) {
    // With inCite the display line is a cite element, otherwise a citeurl div. The title links
    // only to a redirect, so the address appears only in the hidden r-sech block's data-url.
    const std::string line =
        inCite ? "<cite>" + display + "</cite>"
               : "<div class=\"citeurl\"><span>" + display +
                     "</span><span class=\"cite-date\">-&nbsp;2022-12-7</span></div>";
    return "<div class=\"vrwrap\" id=\"rb_" + std::to_string(k) +
           "\"><h3 class=\"vr-title\"><a name=\"dttl\" target=\"_blank\" "
           "href=\"/link?url=standin" +
           std::to_string(k) + "..\" id=\"sogou_vr_30000000_" + std::to_string(k) + "\">" +
           titleHtml + "</a></h3><div class=\"fz-mid space-txt\">摘要…</div>" + line +
           "<div class=\"r-sech ext_query\" style=\"display:none\" data-url=\"" + escapeHtml(url) +
           "\"><span>推荐您搜索：</span></div></div>\n";
}

std::string sogouPage(std::string_view keyword, int page, PageEnd end) {
    const std::string kw = escapeHtml(keyword);
    const std::string q = encode(keyword, true);
    std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + kw +
                       " - 搜狗搜索</title></head><body><div id=\"wrapper\"><div id=\"main\">\n";
    if (end == PageEnd::PastTheLast)
        return html +
               "<div id=\"noresult_part1_container\" class=\"no-result\"><p>抱歉，没有找到与"
               "\"<em>" +
               kw + "</em>\"相关的网页。</p></div>\n</div></div></body></html>\n";
    html +=
        "<div id=\"promotion_adv_container\"><div class=\"biz_rb\" id=\"biz_1\"><h3><a "
        "href=\"/bill_cpc?v=1&amp;p=standin\">推广 " +
        kw + "</a></h3><cite>www.ad-top.example</cite></div></div>\n<div class=\"results\">\n";
    // An image card comes before the results and links to another host, with a title that also
    // contains the keyword.
    html +=
        "<div class=\"vrwrap\" id=\"sogou_vr_10000110_wrap_1\"><h3 class=\"vr-title\"><a "
        "href=\"https://pic.sogou.com/pics?query=" +
        q + "\" id=\"sogou_vr_10000110_title_1\"><em>" + kw + "</em>_搜狗图片</a></h3></div>\n";
    for (int k = 0; k < kResultsPerPage; ++k) {
        const Planned p = planned(SearchEngine::Sogou, keyword, page, k);
        // Odd positions show the host followed by "/...", and position 6 puts its display line in
        // a cite element.
        html += sogouBlock(k, p.titleHtml, p.url, p.host + (k % 2 ? "/..." : ""), k == 6);
        if (k == kOwnSiteAfter)
            html += sogouBlock(20, kw + "_百科",
                               "https://baike.sogou.com/v" + std::to_string(page) + ".htm",
                               "baike.sogou.com", false);
    }
    html += "</div>\n<div id=\"pagebar_container\" class=\"p\">";
    if (end == PageEnd::More)
        html += "<a id=\"sogou_next\" href=\"?query=" + q +
                "&amp;page=" + std::to_string(page + 1) +
                "&amp;ie=utf8\" class=\"np\">下一页&gt;</a>";
    html += "</div>\n</div></div></body></html>\n";
    return html;
}

// ---- Bing -------------------------------------------------------------------------------

std::string bingPage(std::string_view keyword, int page, PageEnd end) {
    // For page 2 the next link asks for first=20. engineTarget reads that as 20 / 10 + 1 = 3, the
    // same page it reads from engineTargetFor's first=21.
    const std::string kw = escapeHtml(keyword);
    const std::string q = encode(keyword, true);
    std::string html = "<!DOCTYPE html><html lang=\"zh\"><head><meta charset=\"utf-8\"><title>" +
                       kw +
                       " - 搜索</title></head><body><div id=\"b_content\"><main "
                       "aria-label=\"搜索结果\"><ol id=\"b_results\" class=\"\">";
    if (end == PageEnd::PastTheLast)
        return html + "<li class=\"b_no\"><h1>没有与此相关的结果: <strong>" + kw +
               "</strong></h1></li></ol></main></div></body></html>\n";
    html +=
        "<li class=\"b_ad\"><ul><li><div class=\"b_algoheader\"><a "
        "href=\"https://www.bing.com/aclk?ld=standin\"><h2>推广 " +
        kw + "</h2></a></div></li></ul></li>";
    // Only page 1 gets the answer box, which links to an encyclopedia entry for the keyword.
    if (page == 1)
        html +=
            "<li class=\"b_ans\"><div class=\"b_algoheader\"><a "
            "href=\"https://baike.baidu.com/item/" +
            q + "\"><h2>" + kw + "_百度百科</h2></a></div></li>";
    for (int k = 0; k < kResultsPerPage; ++k) {
        const Planned p = planned(SearchEngine::Bing, keyword, page, k);
        // At k = 6 the href gets a text fragment, while the cite keeps the plain address.
        const std::string url = k == 6 ? p.url + "#:~:text=Example" : p.url;
        html += "<li class=\"b_algo\"><div class=\"b_algoheader\"><a href=\"" + escapeHtml(url) +
                "\" h=\"ID=SERP,5167.1\"><h2>" + p.titleHtml +
                "</h2><div class=\"b_attribution\"><cite>" + escapeHtml(p.url) +
                "</cite></div></a></div><div class=\"b_caption\"><p>摘要 <strong>" + kw +
                "</strong></p></div></li>";
    }
    html +=
        "<li class=\"b_pag\"><nav role=\"navigation\"><ul class=\"sb_pagF\"><li><a "
        "class=\"sb_pagS\">" +
        std::to_string(page) + "</a></li>";
    if (end == PageEnd::More)
        html += "<li><a class=\"sb_pagN\" title=\"下一页\" href=\"/search?q=" + q +
                "&amp;first=" + std::to_string(page * 10) +
                "&amp;FORM=PORE\"><div class=\"b_nextText\">下一页</div></a></li>";
    html += "</ul></nav></li></ol></main></div></body></html>\n";
    return html;
}

}  // namespace

const char* engineName(SearchEngine engine) {
    switch (engine) {
        case SearchEngine::Sogou:
            return "sogou";
        case SearchEngine::So360:
            return "360";
        case SearchEngine::Shenma:
            return "shenma";
        case SearchEngine::Bing:
            return "bing";
    }
    // Values outside the enum fall back to "sogou".
    return "sogou";
}

std::optional<EngineTarget> engineTarget(std::string_view target) {
    // The target is split at its first '?'. A target without one has an empty query, so it has no
    // keyword and yields nothing.
    const std::size_t mark = target.find('?');
    const std::string_view path = target.substr(0, mark);
    const std::string_view query =
        mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
    EngineTarget result;
    std::optional<std::string> word;
    std::optional<int> page;
    if (path == "/web") {
        result.engine = SearchEngine::Sogou;
        word = parameter(query, "query");
        page = number(parameter(query, "page"));
    } else if (path == "/s" && parameter(query, "from") == "smor") {
        result.engine = SearchEngine::Shenma;
        word = parameter(query, "q");
        page = number(parameter(query, "pg"));
    } else if (path == "/s") {
        result.engine = SearchEngine::So360;
        word = parameter(query, "q");
        page = number(parameter(query, "pn"));
    } else if (path == "/search") {
        result.engine = SearchEngine::Bing;
        word = parameter(query, "q");
        // first=11 gives page 2 and first=1 gives page 1. An absent or unreadable first leaves the
        // page empty, which becomes 1 below.
        if (const std::optional<int> first = number(parameter(query, "first")))
            page = *first / 10 + 1;
    } else {
        return std::nullopt;
    }
    if (!word)
        return std::nullopt;
    // The keyword is kept both as it stood in the query and form-decoded.
    result.word = *word;
    result.wordDecoded = decodeForm(*word);
    // A missing, unreadable or zero page becomes 1.
    result.page = page && *page >= 1 ? *page : 1;
    return result;
}

std::string engineTargetFor(SearchEngine engine, std::string_view keywordUtf8, int page) {
    switch (engine) {
        case SearchEngine::Sogou:
            return "/web?query=" + encode(keywordUtf8, true) + "&page=" + std::to_string(page);
        case SearchEngine::So360:
            return "/s?q=" + encode(keywordUtf8, true) + "&pn=" + std::to_string(page);
        case SearchEngine::Shenma:
            // Page 1 leaves pg out, which engineTarget reads back as 1, and spaces are encoded as
            // %20.
            return "/s?q=" + encode(keywordUtf8, false) + "&from=smor&safe=1" +
                   (page > 1 ? "&pg=" + std::to_string(page) : "");
        case SearchEngine::Bing:
            return "/search?q=" + encode(keywordUtf8, true) +
                   "&first=" + std::to_string((page - 1) * 10 + 1);
    }
    // A value outside the enum gives an empty target.
    return {};
}

std::vector<EngineResult> engineResultsFor(SearchEngine engine, std::string_view keywordUtf8,
                                           int page) {
    // The list is in the page's order, and own-site entries carry only an address and a title.
    std::vector<EngineResult> results;
    for (int k = 0; k < kResultsPerPage; ++k) {
        const Planned p = planned(engine, keywordUtf8, page, k);
        EngineResult result = resultOf(p);
        // The markup gives only a redirect here, so no address is expected, but the site still
        // comes from the displayed host.
        if (engine == SearchEngine::So360 && k == 7) {
            result.url.clear();  // only a redirect; the display line names the host
            result.site = "http://" + p.host + "/";
        }
        // The transcoded entry names only a site name, so only the title and host remain.
        if (engine == SearchEngine::Shenma && k == 7)
            result = EngineResult{{}, {}, p.title, p.host};
        if (engine == SearchEngine::Bing && k == 6)
            result.url += "#:~:text=Example";
        results.push_back(std::move(result));
        if (k == kOwnSiteAfter && engine == SearchEngine::So360)
            results.push_back(
                EngineResult{"https://baike.so.com/doc/" + std::to_string(page) + ".html",
                             {},
                             ownSiteTitle(keywordUtf8),
                             {}});
        if (k == kOwnSiteAfter && engine == SearchEngine::Sogou)
            results.push_back(
                EngineResult{"https://baike.sogou.com/v" + std::to_string(page) + ".htm",
                             {},
                             ownSiteTitle(keywordUtf8),
                             {}});
    }
    return results;
}

std::string enginePage(SearchEngine engine, std::string_view keywordUtf8, int page, PageEnd end) {
    switch (engine) {
        case SearchEngine::Sogou:
            return sogouPage(keywordUtf8, page, end);
        case SearchEngine::So360:
            return so360Page(keywordUtf8, page, end);
        case SearchEngine::Shenma:
            return shenmaPage(keywordUtf8, page, end);
        case SearchEngine::Bing:
            return bingPage(keywordUtf8, page, end);
    }
    // A value outside the enum gives an empty page.
    return {};
}

std::string sogouAntispiderLocation(std::string_view refusedTarget) {
    // The refused target is encoded with %20 for spaces, so "/web?query=a" becomes
    // from=%2Fweb%3Fquery%3Da.
    return std::string(kSogouAntispiderPath) + "?from=" + encode(refusedTarget, false);
}

std::string sogouAntispiderPage() {
    // Returns the same fixed captcha page on every call, independent of any request.
    return "<!DOCTYPE HTML>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>搜狗搜索</title>\n"
           "<script src=\"static/js/antispider.min.js?v=2\"></script>\n</head>\n<body>\n"
           "<div class=\"header\"><div class=\"other\"><span class=\"s1\">您的访问出错了</span>"
           "<span class=\"s2\"><a href=\"/\">返回首页&gt;&gt;</a></span></div></div>\n"
           "<div class=\"content-box\"><p class=\"p2\">用户您好，您的访问过于频繁，为确认本次访问为"
           "正常用户行为，需要您协助验证。</p>\n<form name=\"authform\" method=\"POST\" "
           "id=\"seccodeForm\" action=\"/\"><p class=\"p4\"><input type=text name=\"c\" value=\"\" "
           "placeholder=\"请输入验证码\" id=\"seccodeInput\"><img id=\"seccodeImage\" "
           "src=\"/antispider/util/seccode.php?tc=1\" width=\"100\" height=\"40\" "
           "alt=\"请输入图中的验证码\"></p></form>\n</div>\n</body>\n</html>\n";
}

std::string so360VerificationPage() {
    // Returns the same fixed page on every call; its form posts back to "/s".
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>360搜索</title></head><body>"
           "<div class=\"wrap\"><h2>访问异常</h2><p>您的访问过于频繁，请输入验证码后继续使用。</p>"
           "<form action=\"/s\" method=\"get\"><img "
           "src=\"https://qcaptcha.so.com/image?i=standin\">"
           "<input name=\"captcha\" placeholder=\"请输入验证码\"></form></div></body></html>\n";
}

std::string shenmaCaptchaReply() {
    // Unlike the other blocking replies, this one is a JSON body rather than a page.
    return "{\"action\": \"captcha\", \"url\": \"https://m.sm.cn/captcha?from=standin\", "
           "\"msg\": \"请输入验证码\"}";
}

}  // namespace sh::standin
