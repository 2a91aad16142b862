/*
 * Builds result pages in the search service's current single-line markup, the list of results a
 * reader of such a page should extract, and the address and page of the service's verification
 * check. currentResultsFor plans a page's results from p = pn / 10. currentSearchPage calls it
 * with the same keyword and pn and writes those same results as markup, between two long scripts
 * and among elements that resemble results but are not. Because every address, title and data-log
 * is computed from p, k and pn alone, the page and the list always agree for equal arguments.
 */
#include "standin/current_page.h"

#include <algorithm>
#include <cctype>

#include "standin/search_page.h"

namespace sh::standin {

namespace {

// The cast to unsigned char keeps bytes above 0x7F, such as those of UTF-8 text, from reaching
// std::toupper as negative values.
std::string upperAscii(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Runs of white space as one space, trimmed: what the program makes of a title's text.
// U+00A0 (&#160;) counts as white space too.
std::string foldSpaces(std::string_view text) {
    std::string out;
    bool space = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool isSpace = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
                             c == '\v';
        // U+00A0 is the UTF-8 pair C2 A0. On a match the loop also skips the second byte, so
        // "a\xC2\xA0\t b" folds to "a b".
        const bool isNbsp = c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0';
        if (isSpace || isNbsp) {
            space = true;
            i += isNbsp ? 1 : 0;
            continue;
        }
        // A pending space is written only before a later non-space byte, which trims both ends.
        // Leading runs meet an empty out, and a trailing run is never flushed, so "  \nkw\t\t "
        // gives "kw".
        if (space && !out.empty())
            out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// JSON writes '/' as "\/" and '"' as "\"", as the service's pages do.
std::string jsonEscaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        // The backslash is escaped as well, so the result stays a valid JSON string body; "a/b"
        // becomes a\/b.
        if (c == '/' || c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// The address in a result's "mu": scheme, port and letter case depend on the host's
// number only, so a site that comes again on the next page is the same site there.
struct Address {
    std::string mu;
    std::string site;
};

// Scheme and port follow number mod 3 and mod 5 and letter case follows mod 7, so they depend on
// the host number alone; only the path uses p and k. For number 2: 2 % 3 is 2, giving http; 2 % 5
// is 2, giving ":8080", which is kept in site; 2 % 7 is 2, so there is no upper case.
Address addressFor(int number, int p, int k) {
    const bool secure = number % 3 == 1;
    std::string scheme = secure ? "https" : "http";
    std::string host = hostFor(number);
    std::string port;
    std::string sitePort;
    if (number % 5 == 2) {
        port = secure ? ":8443" : ":8080";
        sitePort = port;
    } else if (number % 5 == 4) {
        port = secure ? ":443" : ":80";  // the scheme's default: not listed
    }
    // site is built before the case change below, so it always keeps the scheme in lower case and
    // the host exactly as hostFor returned it.
    const std::string site = scheme + "://" + host + sitePort + "/";
    if (number % 7 == 3) {
        scheme = upperAscii(scheme);
        host = upperAscii(host);
    }
    const std::string path = "/p" + std::to_string(p) + "/r" + std::to_string(k) +
                             ".html?from=standin&order=" + std::to_string(k + 1);
    return {scheme + "://" + host + port + path, site};
}

struct Title {
    std::string html;
    std::string text;
};

// kwHtml is the keyword as written into markup, kw as the program reads it back.
Title titleFor(const std::string& kwHtml, const std::string& kw, int p, int k) {
    // The " [p.k]" suffix makes every title different from every other result's title on every
    // page, even when its site comes back on the next page.
    const std::string tag = " [" + std::to_string(p) + "." + std::to_string(k) + "]";
    // In each case the second string is what the first should read as once tags are removed and
    // entities decoded. Case 7 has no suffix and case 8 has neither suffix nor keyword.
    switch (k) {
        case 0:
            return {"<em>" + kwHtml + "</em>_官方网站" + tag, kw + "_官方网站" + tag};
        case 1:
            return {kwHtml + "价格&amp;报价 - 本地商城" + tag, kw + "价格&报价 - 本地商城" + tag};
        case 2:
            return {"Example&#160;Shop\n   Online" + tag, "Example Shop Online" + tag};
        case 3:
            return {"&lt;EM&gt;" + kwHtml + "&lt;/EM&gt; 哪家好？" + tag,
                    "<EM>" + kw + "</EM> 哪家好？" + tag};
        case 4:
            return {"&quot;" + kwHtml + "&quot;的问答 &#x4E2D;&#25991;" + tag,
                    "\"" + kw + "\"的问答 中文" + tag};
        case 5:
            return {"A&amp;B 网络科技有限公司" + tag, "A&B 网络科技有限公司" + tag};
        case 6:
            return {"网站建设 | <b>" + kwHtml + "</b> | 第" + std::to_string(p) + "页" + tag,
                    "网站建设 | " + kw + " | 第" + std::to_string(p) + "页" + tag};
        case 7:
            // The white space on both sides disappears in foldSpaces, so the expected text is the
            // keyword alone.
            return {"  \n" + kwHtml + "\t\t ", kw};
        // Twenty double-byte characters and one letter: 41 bytes in GBK, so a cut to the
        // last 30 bytes falls inside a character.
        case 8:
            return {"专业网站建设网站优化网站推广全站服务平台A", "专业网站建设网站优化网站推广全站服务平台A"};
        default:
            // This covers k = 9. The span holding a single space yields "kw kw" once tags are
            // removed.
            return {"<span>" + kwHtml + "</span><span> </span><em>" + kwHtml + "</em>" + tag,
                    kw + " " + kw + tag};
    }
}

// The title element of result k: c-title-text inside c-title (the inner one wins), or
// only cu-title, only c-title, or only an h3.
std::string titleElement(int k, const std::string& html) {
    // Positions 0 and 4 and above get the nested form, where c-title-text inside c-title holds the
    // title. For k = 0, currentSearchPage later adds a second c-title-text outside the heading.
    switch (k) {
        case 1:
            return "<div class=\"cu-title c-line-clamp2\">" + html + "</div>";
        case 2:
            return "<h3 class=\"c-title c-gap-top-small\">" + html + "</h3>";
        case 3:
            return "<h3>" + html + "</h3>";
        default:
            return "<h3 class=\"c-title c-gap-top-small\"><span class=\"c-title-text\">" + html +
                   "</span></h3>";
    }
}

// On even pages the log is single-quoted and the address is written raw. On odd pages it is JSON,
// and a nested "extra" object with its own "mu" comes before the result's "mu", so a reader must
// take the top-level member. For p = 1, k = 0 the log begins
// {"ensrcid":"www_normal","order":1,"extra":.
std::string dataLog(int p, int k, const CurrentResult& result) {
    const std::string order = std::to_string(k + 1);
    if (p % 2 == 0) {
        // The older form: single quotes, not JSON.
        std::string log = "{'fm':'alop','order':'" + order + "'";
        // Without an address the "mu" member is left out entirely rather than written empty.
        if (result.hasAddress)
            log += ",'mu':'" + result.address + "'";
        return escapeHtml(log + ",'srcid':'1599'}");
    }
    std::string log = "{\"ensrcid\":\"www_normal\",\"order\":" + order +
                      ",\"extra\":{\"mu\":\"http:\\/\\/nested.decoy.example\\/\"}";
    if (result.hasAddress)
        log += ",\"mu\":\"" + jsonEscaped(result.address) + "\"";
    return escapeHtml(log + "}");
}

// The loop adds whole items until page has grown by at least bytes past the opening, so it can
// overrun by up to one item. With bytes equal to 0 no item is written and only the closing tpl
// entry follows.
void appendScript(std::string& page, std::string_view kwHtml, std::size_t bytes) {
    page += "<script>var pageConf={\"word\":\"" + std::string(kwHtml) + "\",\"items\":[";
    const std::size_t end = page.size() + bytes;
    for (int i = 0; page.size() < end; ++i) {
        page += "{\"id\":" + std::to_string(i) +
                ",\"text\":\"推荐内容 related item <b>" + std::to_string(i) +
                "</b> &amp; more\",\"link\":\"\\/s?word=x" + std::to_string(i) + "&pn=10\"},";
    }
    // Markup inside a script is text, not a result.
    page += "{\"tpl\":\"<div class=\\\"c-result result\\\" data-log=\\\"{'mu':"
            "'http:\\/\\/in-script.decoy.example\\/'}\\\"><h3>decoy</h3></div>\"}]};</script>";
}

}  // namespace

std::vector<CurrentResult> currentResultsFor(std::string_view keyword, int pn) {
    // A negative pn gives page 0, and pn 25 gives p = 2.
    const int p = std::max(0, pn / 10);
    const std::string kwHtml = escapeHtml(keyword);
    const std::string kw(keyword);
    std::vector<CurrentResult> results;
    results.reserve(kResultsPerPage);
    for (int k = 0; k < kResultsPerPage; ++k) {
        CurrentResult result;
        // Page p uses hosts 7p up to 7p + kResultsPerPage − 1 and page p + 1 starts at 7p + 7, so
        // consecutive pages share hosts whenever more than seven results are listed.
        const Address address = addressFor(7 * p + k, p, k);
        result.address = address.mu;
        result.site = address.site;
        // The special cases are tried in order and the first match wins. results[4] already exists
        // when k is 9. For p = 0, result 9 repeats result 4's site and result 6 becomes the nourl
        // address.
        if (p % 3 == 0 && k == 9) {
            // The fifth result's site again, through another page of it.
            result.address = results[4].address + "&again=1";
            result.site = results[4].site;
        } else if (p % 2 == 0 && k == 6) {
            // This address uses pn, not p, so pn 20 gives .../40020.
            result.address = "http://nourl.ubs.baidu.com/" + std::to_string(40000 + pn);
            result.site.clear();
        } else if (p % 3 == 1 && k == 8) {
            result.address = "https://a" + std::to_string(p) + ".recommend_list.baidu.com/card";
            result.site.clear();
        } else if (p % 3 == 2 && k == 8) {
            result.address = "http://x" + std::to_string(p) + ".sigma.baidu.com/card?id=1";
            result.site.clear();
        } else if (p % 4 == 1 && k == 5) {
            // A result without an address also gives no site, so it produces no row.
            result.hasAddress = false;
            result.address.clear();
            result.site.clear();
        } else if (p % 4 == 3 && k == 7) {
            result.address = "/sf?pd=realtime&word=x";  // not an absolute address
            result.site.clear();
        }
        const Title title = titleFor(kwHtml, kw, p, k);
        result.titleHtml = title.html;
        result.titleText = foldSpaces(title.text);
        // On pages where p % 4 is 3, result 5 has no title element and result 7 has a relative
        // address.
        if (p % 4 == 3 && k == 5) {
            result.hasTitle = false;
            result.titleHtml.clear();
            result.titleText.clear();
        }
        results.push_back(std::move(result));
    }
    return results;
}

std::string currentSearchPage(std::string_view keyword, int pn, std::size_t scriptBytes,
                              PageEnd end) {
    const int p = std::max(0, pn / 10);
    const std::string kwHtml = escapeHtml(keyword);
    std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
        "content=\"width=device-width,minimum-scale=1.0,maximum-scale=1.0,user-scalable=no\">"
        "<title>" +
        kwHtml + " - 本地搜索替身</title>";
    // A script of about scriptBytes comes before the results, and another a quarter of that size
    // comes after them.
    appendScript(page, kwHtml, scriptBytes);
    page += "</head><body><div id=\"page\"><header><form action=\"/s\"><input name=\"word\" "
            "value=\"" +
            kwHtml + "\"></form></header><div id=\"results\" class=\"results\">";
    // Looks like a result to a careless reader: one class of the two, or a class that
    // only begins like one.
    page += "<div class=\"c-result-content\" data-log=\"{'mu':'http://content.decoy.example/'}"
            "\"><h3 class=\"c-title\">不是结果</h3></div>";
    // PastTheLast writes no results, and the More check below also leaves out the next link; Last
    // writes results but no next link.
    const auto results = end == PageEnd::PastTheLast ? std::vector<CurrentResult>()
                                                     : currentResultsFor(keyword, pn);
    for (std::size_t k = 0; k < results.size(); ++k) {
        const CurrentResult& r = results[k];
        const int order = static_cast<int>(k) + 1;
        page += "<div class=\"c-result result\" srcid=\"1599\" new_srcid=\"1599\" order=\"" +
                std::to_string(order) + "\" tpl=\"www_normal\" data-log=\"" +
                dataLog(p, static_cast<int>(k), r) +
                "\"><div class=\"c-result-content\"><article class=\"c-container\">";
        if (r.hasTitle)
            page += titleElement(static_cast<int>(k), r.titleHtml);
        page += "<div class=\"c-abstract\"><em>" + kwHtml + "</em>的相关介绍：第" +
                std::to_string(p) + "页第" + std::to_string(order) +
                "条结果，只供本地测试。</div><div class=\"c-gap-top-small\">"
                "<span class=\"c-color-gray\">" +
                escapeHtml(r.address) + "</span>";
        if (k == 0)  // a later c-title-text: the first one in the result is the title
            page += "<span class=\"c-title-text\">相关推荐</span>";
        page += "</div></article></div></div>";
    }
    // Elements carrying only one of the two result classes follow the real results.
    page += "<div class=\"result\" data-log=\"{'mu':'http://only-result.decoy.example/'}\">"
            "<h3>只有一个类</h3></div>";
    page += "<div class=\"c-result\" data-log=\"{'mu':'http://only-c-result.decoy.example/'}\">"
            "<h3>只有另一个类</h3></div>";
    page += "</div><div id=\"page-controller\">";
    // The first page has only a link forward, later ones a link back as well; the last
    // page has no link forward.
    if (p > 1)
        page += "<a class=\"new-prevpage\" href=\"/s?pn=" + std::to_string((p - 1) * 10) +
                "\">&lt;上一页</a>";
    if (end == PageEnd::More)
        page += std::string("<a class=\"") + (p <= 1 ? "new-nextpage-only" : "new-nextpage") +
                "\" href=\"/s?pn=" + std::to_string((p + 1) * 10) + "\">下一页&gt;</a>";
    page += "</div></div>";
    // With the default 64 KiB, the script after the results is about 16 KiB.
    appendScript(page, kwHtml, scriptBytes / 4);
    page += "</body></html>";
    return page;
}

std::string verificationLocation(std::string_view blockedTarget) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string backurl;
    // The percent-encoding keeps only letters, digits, '-', '_', '.' and '~'. So a target
    // "/s?wd=x" gives http%3A%2F%2Fm.baidu.com%2Fs%3Fwd%3Dx, and every byte of UTF-8 text becomes
    // its own %XX.
    for (const unsigned char c : std::string("http://m.baidu.com") + std::string(blockedTarget)) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            backurl += static_cast<char>(c);
        } else {
            backurl += '%';
            backurl += kHex[c >> 4];
            backurl += kHex[c & 15];
        }
    }
    // The other parameters are fixed literals, so the result depends only on blockedTarget.
    return std::string(kVerificationPath) + "?&ak=c27bbc89afca0463650ac9bde68ebe06&backurl=" +
           backurl +
           "&logid=8349601238762937415&signature=3e4f7b9a1d0c2e5f6a8b9c0d1e2f3a4b"
           "&timestamp=1418000000";
}

// Returns the same fixed page on every call. Its backurl member is empty, unlike the one
// verificationLocation builds.
std::string verificationPage() {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
           "content=\"width=device-width,initial-scale=1.0,minimum-scale=1.0,maximum-scale=1.0,"
           "user-scalable=no\"><title>百度安全验证</title>"
           "<link rel=\"stylesheet\" "
           "href=\"https://wappass.baidu.com/static/machine/css/api/mkd.css\">"
           "<script src=\"https://wappass.baidu.com/static/machine/js/api/mkd.js\"></script>"
           "<script src=\"https://wappass.baidu.com/static/touch/js/mkdjump_0c6a8f1.js\">"
           "</script></head><body>"
           "<div class=\"timeout hide-callback\"><div class=\"timeout-img\"></div>"
           "<div class=\"timeout-title\">网络不给力，请稍后重试</div>"
           "<button type=\"button\" class=\"timeout-button\">返回首页</button></div>"
           "<div class=\"timeout-feedback hide-callback\"><div class=\"timeout-feedback-icon\">"
           "</div><p class=\"timeout-feedback-title\">问题反馈</p></div>"
           "<script>var bdSafeVerify={\"ak\":\"c27bbc89afca0463650ac9bde68ebe06\","
           "\"captchaUrl\":\"https:\\/\\/wappass.baidu.com\\/static\\/captcha\\/tuxing.html\","
           "\"type\":\"spin\",\"backurl\":\"\"};"
           "(function(){var s=document.createElement('script');"
           "s.src='https://wappass.baidu.com/static/machine/js/api/mkd.js';"
           "document.head.appendChild(s);})();</script></body></html>";
}

}  // namespace sh::standin
