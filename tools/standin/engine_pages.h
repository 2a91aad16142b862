#pragma once

// Result pages of four more search services, in the markup each writes today: Sogou
// (www.sogou.com, /web?query=&page=), 360 Search (www.so.com, /s?q=&pn=), Shenma
// (m.sm.cn, /s?q=&from=smor&safe=1&pg=) and Bing (cn.bing.com, /search?q=&first=); and
// what each answers a client it refuses.
//
// Each page holds ten organic results on made-up sites (hostFor) that depend only on the
// service and the page, and around them what a reader must leave out: the service's ads
// and cards, a result on the service's own site; and a result whose address the page
// does not carry. Pages are UTF-8.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standin/current_page.h"

namespace sh::standin {

enum class SearchEngine { Sogou, So360, Shenma, Bing };

inline constexpr SearchEngine kSearchEngines[] = {SearchEngine::Sogou, SearchEngine::So360,
                                                  SearchEngine::Shenma, SearchEngine::Bing};

// "sogou", "360", "shenma", "bing".
const char* engineName(SearchEngine engine);

// A request target of one of the four services.
struct EngineTarget {
    SearchEngine engine = SearchEngine::Sogou;
    std::string word;         // the keyword parameter as it stands in the target
    std::string wordDecoded;  // `word` with %XX decoded and '+' read as a space (UTF-8)
    int page = 1;             // 1 for the first page
};

// The service and page a target asks for: path /web with query= (Sogou, page= the
// page); /s with q= and from=smor (Shenma, pg= the page); any other /s with q= (360, pn=
// the page); /search with q= (Bing, first= the offset of the page's first result, 0 or
// 1 for the first page, 10 or 11 for the second). A missing or unreadable page number
// is the first page. Nothing for any other target.
std::optional<EngineTarget> engineTarget(std::string_view target);

// The target of a page as the service's own next-page link asks for it (what a client
// is expected to ask, up to the parameters a service adds of its own).
std::string engineTargetFor(SearchEngine engine, std::string_view keywordUtf8, int page);

// One organic result as the page lists it.
struct EngineResult {
    // The real address the page carries (UTF-8, as a reader takes it); empty when the
    // page carries none and only the display line names the host.
    std::string url;
    // What a reader is expected to list: "<scheme>://<host>[:<port>]/" of url, or
    // "http://<host>/" of the display line; empty when the result gives no row (the
    // service's own site, a transcoded result showing only a name).
    std::string site;
    // The visible title: tags removed, entities decoded, white space folded (UTF-8).
    std::string title;
    // The made-up host the result stands for (hostFor), whether it gives a row or not;
    // empty for the service's own site.
    std::string host;
};

// The results of a page in page order, those that give no row included.
std::vector<EngineResult> engineResultsFor(SearchEngine engine, std::string_view keywordUtf8,
                                           int page);

// The whole page. With PageEnd::Last it has no next-page link; past the last it is the
// service's page of nothing found.
std::string enginePage(SearchEngine engine, std::string_view keywordUtf8, int page,
                       PageEnd end = PageEnd::More);

// How a refused client is answered.
enum class EngineRefusal {
    // The service's own way: Sogou redirects to its antispider page (302 into
    // kSogouAntispiderPath, which answers sogouAntispiderPage() with 200), 360 answers
    // its 访问异常 page (so360VerificationPage), Shenma its captcha JSON
    // (shenmaCaptchaReply); Bing, which has no page of its own here, answers 403.
    Verification,
    EmptyReply,  // 200 with an empty body, as 360 refuses silently
    Status429,
    Status403,
};

inline constexpr std::string_view kSogouAntispiderPath = "/antispider/";
// "/antispider/?from=<the refused target, percent-encoded>".
std::string sogouAntispiderLocation(std::string_view refusedTarget);
std::string sogouAntispiderPage();
std::string so360VerificationPage();
std::string shenmaCaptchaReply();

}  // namespace sh::standin
