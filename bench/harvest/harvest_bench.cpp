// Result extraction over whole pages, as the harvest run does it: UTF-8 page -> GBK,
// then the result pattern, titles, addresses and rows (lines_given_up counts the lines
// the matcher gave up as too costly); and the reader of the service's current markup
// over a page of 1.5 MB on one line, mostly script. Then what a row costs today (listing
// it) next to what its registrable domain would add.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engines/bing.h"
#include "engines/page_source.h"
#include "engines/shenma.h"
#include "engines/so360.h"
#include "engines/sogou.h"
#include "harvest/current_markup.h"
#include "harvest/harvest_run.h"
#include "harvest/registrable_domain.h"
#include "harvest/result_extraction.h"
#include "text/codepage.h"

namespace {

using sh::harvest::ExclusionList;
using sh::harvest::PatternMatcher;
using sh::harvest::ResultList;
using sh::harvest::SeenSet;
using sh::text::Text;

// About 120 KB in the shape of a mobile result page: head with style and a long inline
// script line, ten results with Chinese abstracts, scattered '>' and "&#160;" elsewhere.
std::string realisticPage() {
    std::string page =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>网站建设_百度搜索</title>\n"
        "<style>\n";
    for (int i = 0; i < 400; ++i)
        page += ".c-rule" + std::to_string(i) + ">span{margin:0 " + std::to_string(i % 9) +
                "px;color:#333;font-size:14px}\n";
    page += "</style>\n<script>var conf={";
    for (int i = 0; i < 900; ++i)
        page += "\"k" + std::to_string(i) + "\":\"v>" + std::to_string(i * 7) + "&#160;\",";
    page += "};</script>\n</head><body>\n<div id=\"results\">\n";
    for (int r = 1; r <= 10; ++r) {
        page += "<div class=\"c-result\" data-log=\"{'order':" + std::to_string(r) + "}\">\n";
        page += "<div class=\"c-container\"><a href=\"https://m.baidu.com/from=844b/link?url=";
        for (int k = 0; k < 40; ++k) page += "Ab9Xq";
        page += "\"><span class=\"c-num\">" + std::to_string(r) +
                "</span>&#160;北京<em>网站建设</em>公司第" + std::to_string(r) +
                "家官方网站</a><div class=\"abs\">";
        for (int k = 0; k < 60; ++k) page += "专业提供网站建设、网页设计与推广服务，";
        page += "<br /><span class=\"site\">www.site" + std::to_string(r) +
                ".example</span></div></div>\n";
        for (int k = 0; k < 40; ++k)
            page += "<div class=\"c-row\"><span class=\"c-gap\">相关&#160;推荐&#160;" +
                    std::to_string(k) + "</span><a href=\"/s?word=x" + std::to_string(k) +
                    "\">更多&gt;</a></div>\n";
        page += "</div>\n";
    }
    page +=
        "</div>\n<div id=\"page-controller\"><a href=\"/s?pn=10\">下一页&gt;</a></div>\n"
        "</body></html>\n";
    return page;
}

// One 1 MB line that makes the lazy groups backtrack without ever completing a match.
std::string adversarialPage(int variant) {
    const char* unit =
        variant == 0   ? ">x&#160;y</a><div class=\"abs\">z<br /><span class=\"site\">w"
        : variant == 1 ? ">&#160;>&#160;</a><div class=\"abs\">>&#160;<br /><span class=\"site\">"
                       : ">&#160;";
    std::string page;
    while (page.size() < (1u << 20)) page += unit;
    return page;
}

// A page in the service's current markup as it comes today: one line of about 1.5 MB,
// most of it inline script (data of the page's own widgets, JSON with its slashes
// escaped, as a server's JSON encoder writes it), ten results with JSON data-log
// attributes written with &quot;, titles with <em> and entities, and cards around them.
std::string currentMarkupPage() {
    std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>网站建设_百度搜索</title>"
        "<style>";
    for (int i = 0; i < 300; ++i)
        page += ".c-rule" + std::to_string(i) + ">span{margin:0 " + std::to_string(i % 9) +
                "px;color:#333}";
    page += "</style><script>window.__data={\"list\":[";
    for (int i = 0; page.size() < 1'150'000; ++i)
        page += "{\"id\":" + std::to_string(i) +
                ",\"t\":\"相关推荐<b>网站建设<\\/b>公司 &amp; 报价\",\"u\":\"\\/s?word=x" +
                std::to_string(i) + "&pn=10\",\"html\":\"<div class=\\\"c-row\\\">" +
                std::to_string(i * 7) + "<\\/div>\"},";
    page += "{}]};</script></head><body><div id=\"page\"><div id=\"results\">";
    for (int r = 1; r <= 10; ++r) {
        page += "<div class=\"c-result result\" srcid=\"1599\" new_srcid=\"1599\" order=\"" +
                std::to_string(r) +
                "\" tpl=\"www_normal\" data-log=\"{&quot;ensrcid&quot;:&quot;www_normal&quot;,"
                "&quot;order&quot;:" +
                std::to_string(r) +
                ",&quot;mu&quot;:&quot;https:\\/\\/www.site" + std::to_string(r) +
                ".example\\/about\\/index.html?from=bench&quot;}\"><div class=\"c-result-content\">"
                "<article><h3 class=\"c-title c-gap-top-small\"><span class=\"c-title-text\">北京"
                "<em>网站建设</em>公司第" +
                std::to_string(r) + "家 &amp; 官方网站</span></h3><div class=\"c-abstract\">";
        for (int k = 0; k < 40; ++k) page += "专业提供<em>网站建设</em>、网页设计与推广服务，";
        page += "</div></article></div></div>";
        for (int k = 0; k < 30; ++k)
            page += "<div class=\"c-row c-gap-top\"><span class=\"c-color-gray\">相关&nbsp;推荐" +
                    std::to_string(k) + "</span><a href=\"/s?word=x" + std::to_string(k) +
                    "\">更多&gt;</a></div>";
    }
    page += "</div></div><script>var tail=\"";
    while (page.size() < 1'500'000) page += "abcdefghij中文字符0123456789";
    page += "\";</script></body></html>";
    return page;
}

// About 10 MB: lines of 65 KB that each run the matcher into its effort limit (1,000 ×
// the same broken result), each followed by a line with a valid result of its own.
std::string hostileLinesPage(int& results) {
    std::string hostileLine;
    for (int i = 0; i < 1000; ++i)
        hostileLine += "<i>a&#160;b</a><div class=\"abs\">c<br /><span class=\"site\">d</spa>";
    std::string page;
    results = 0;
    while (page.size() < 10u << 20) {
        page += hostileLine + "\n<a>" + std::to_string(results) +
                "&#160;t</a><div class=\"abs\">x<br /><span class=\"site\">s" +
                std::to_string(results) + ".example</span>\n";
        ++results;
    }
    return page;
}

constexpr int kRowsPerBatch = 1000;

void run(benchmark::State& state, const std::string& utf8Page, int expectedRows) {
    PatternMatcher matcher;
    ResultList list;
    const ExclusionList exclusions = {"spam", "ads.example"};
    for (auto _ : state) {
        SeenSet seen;
        list.deleteAllRows();
        const Text page = sh::text::utf8ToGbk(Text(utf8Page));
        sh::harvest::extractResults(page, matcher, seen, exclusions, list);
        benchmark::DoNotOptimize(list.rowCount());
    }
    if (list.rowCount() != expectedRows)
        state.SkipWithError("unexpected number of rows");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(utf8Page.size()));
    state.counters["page_bytes"] = static_cast<double>(utf8Page.size());
    state.counters["lines_given_up"] = matcher.linesGivenUp();
}

void BM_ExtractRealisticPage(benchmark::State& state) {
    static const std::string page = realisticPage();
    run(state, page, 10);
}
BENCHMARK(BM_ExtractRealisticPage)->Unit(benchmark::kMicrosecond);

// The two halves of the above, to see where the time goes.
void BM_DecodeRealisticPage(benchmark::State& state) {
    static const std::string page = realisticPage();
    for (auto _ : state) benchmark::DoNotOptimize(sh::text::utf8ToGbk(Text(page)));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_DecodeRealisticPage)->Unit(benchmark::kMicrosecond);

void BM_MatchRealisticGbkPage(benchmark::State& state) {
    static const std::string utf8Page = realisticPage();
    const Text page = sh::text::utf8ToGbk(Text(utf8Page));
    PatternMatcher matcher;
    ResultList list;
    for (auto _ : state) {
        SeenSet seen;
        list.deleteAllRows();
        sh::harvest::extractResults(page, matcher, seen, {}, list);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(utf8Page.size()));
}
BENCHMARK(BM_MatchRealisticGbkPage)->Unit(benchmark::kMicrosecond);

void BM_ExtractAdversarialLine(benchmark::State& state) {
    const std::string page = adversarialPage(static_cast<int>(state.range(0)));
    run(state, page, 0);
}
BENCHMARK(BM_ExtractAdversarialLine)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The reader of the current markup alone: UTF-8 check, the HTML parse with its decoding,
// the data-log addresses and the titles converted to GBK.
void BM_ReadCurrentMarkup(benchmark::State& state) {
    static const std::string page = currentMarkupPage();
    std::size_t results = 0;
    for (auto _ : state) {
        const auto read = sh::harvest::readCurrentMarkup(page);
        results = read.size();
        benchmark::DoNotOptimize(read.data());
    }
    if (results != 10)
        state.SkipWithError("unexpected number of results");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
    state.counters["page_bytes"] = static_cast<double>(page.size());
}
BENCHMARK(BM_ReadCurrentMarkup)->Unit(benchmark::kMillisecond);

// A whole page in the current markup as the harvest run reads it: decoded to GBK, the
// result pattern finds nothing, then the current-markup reader lists its rows.
void BM_ReadCurrentMarkupPage(benchmark::State& state) {
    static const Text page(currentMarkupPage());
    PatternMatcher matcher;
    ResultList list;
    int givenUp = 0;
    for (auto _ : state) {
        SeenSet seen;
        list.deleteAllRows();
        givenUp = sh::harvest::readResultPage(page, matcher, seen, {}, list).linesGivenUp;
    }
    if (list.rowCount() != 10)
        state.SkipWithError("unexpected number of rows");
    state.counters["lines_given_up"] = givenUp;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_ReadCurrentMarkupPage)->Unit(benchmark::kMillisecond);

// The page sources of two more services on saved real pages, per byte, next to the
// current-markup reader above: the largest Sogou page (390 KB, 2019, 7 rows) and the
// Bing page (295 KB, 2022, 9 rows), each a whole reply read - charset, HTML tree, rows.
void readThroughSource(benchmark::State& state, const sh::engines::PageSource& source,
                       const char* page, std::size_t rows) {
    std::ifstream in(std::string(SH_ENGINE_PAGES_DIR) + "/" + page, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sh::engines::Reply reply;
    reply.status = 200;
    reply.whole = true;
    reply.contentType = "text/html";
    reply.body = body;
    std::size_t read = 0;
    for (auto _ : state) {
        const sh::engines::PageReading reading = source.read(reply);
        read = reading.rows.size();
        benchmark::DoNotOptimize(reading.rows.data());
    }
    if (body.empty() || read != rows)
        state.SkipWithError("unexpected number of rows");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
    state.counters["page_bytes"] = static_cast<double>(body.size());
}

void BM_SogouSourceLargestPage(benchmark::State& state) {
    readThroughSource(state, sh::engines::sogouSource(),
                      "sogou/2019-11-19_www.sogou.com_laji-chuli-b.html", 7);
}
BENCHMARK(BM_SogouSourceLargestPage)->Unit(benchmark::kMillisecond);

void BM_BingSourcePage(benchmark::State& state) {
    readThroughSource(state, sh::engines::bingSource(), "bing_cn/2022-09-10_cn.bing.com_python.html", 9);
}
BENCHMARK(BM_BingSourcePage)->Unit(benchmark::kMillisecond);

// Real result pages of two more services read through their page sources: the largest
// shared 360 page (412 KB, 2022) and the Shenma page with results (141 KB, 2019). Their
// markup is ordinary tags and text throughout, dearer per byte for the HTML parser than
// the script that most of the page above is; the Baidu reader over the same bytes (it
// parses the whole page, finding nothing) shows what the parse alone costs there.
std::string savedPage(const char* relative) {
    std::ifstream in(std::string(SH_TEST_DATA_DIR) + "/engines/pages/" + relative,
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr const char* kSo360Page = "so360/2022-09-05_www.so.com_sichuan-dizhen.html";
constexpr const char* kShenmaPage = "shenma/2019-03-08_m.sm.cn_chongqing-hxinggang.html";

void BM_So360SourcePage(benchmark::State& state) {
    readThroughSource(state, sh::engines::so360Source(), kSo360Page, 6);
}
BENCHMARK(BM_So360SourcePage)->Unit(benchmark::kMillisecond);

void BM_ShenmaSourcePage(benchmark::State& state) {
    readThroughSource(state, sh::engines::shenmaSource(), kShenmaPage, 8);
}
BENCHMARK(BM_ShenmaSourcePage)->Unit(benchmark::kMillisecond);

// The Baidu reader over the same two pages (argument 0: the 360 page, 1: Shenma's).
void BM_ReadCurrentMarkupOnSavedPage(benchmark::State& state) {
    const std::string page = savedPage(state.range(0) == 0 ? kSo360Page : kShenmaPage);
    for (auto _ : state) benchmark::DoNotOptimize(sh::harvest::readCurrentMarkup(page).size());
    if (page.empty())
        state.SkipWithError("page missing");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_ReadCurrentMarkupOnSavedPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Every hostile line costs the matcher its effort limit once, and only that line.
void BM_ExtractHostileLinesPage(benchmark::State& state) {
    int results = 0;
    const std::string page = hostileLinesPage(results);
    run(state, page, results);
}
BENCHMARK(BM_ExtractHostileLinesPage)->Unit(benchmark::kMillisecond);

// Sites as the readers list them, GBK: mostly plain hosts under .com, .cn and .com.cn, a
// blog host's subdomains, ports and IP addresses now and then; with `unicode`, every
// fourth host is internationalised, half of those in punycode.
std::vector<Text> listedSites(bool unicode) {
    std::vector<Text> sites;
    for (int i = 0; i < kRowsPerBatch; ++i) {
        const std::string n = std::to_string(i);
        std::string site;
        switch (i % 8) {
            case 0:
                site = "http://www.site" + n + ".com/";
                break;
            case 1:
                site = "https://m.shop" + n + ".com.cn/";
                break;
            case 2:
                site = "http://blog" + n + ".blogspot.com/";
                break;
            case 3:
                site = "http://news.a" + n + ".gov.cn/";
                break;
            case 4:
                site = "https://www.b" + n + ".cn:8443/";
                break;
            case 5:
                site = "http://10.0." + std::to_string(i % 250) + ".1/";
                break;
            case 6:
                site = "http://wap.c" + n + ".net/";
                break;
            default:
                site = "http://www.d" + n + ".org.cn/";
                break;
        }
        if (unicode && i % 4 == 0)
            site = i % 8 == 0 ? "http://www" + n + ".例子.中国/"
                              : "http://m" + n + ".xn--fsqu00a.xn--fiqs8s/";
        sites.push_back(sh::text::gbk(site));
    }
    return sites;
}

// Seconds per row, shown by the benchmark library in its own unit.
benchmark::Counter perRow() {
    return benchmark::Counter(
        kRowsPerBatch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A row as every reader lists it: the repeat check, the exclusion list, the new row.
void BM_AppendResultPerRow(benchmark::State& state) {
    const std::vector<Text> sites = listedSites(false);
    const Text title = sh::text::gbk("北京网站建设公司第一家官方网站");
    const ExclusionList exclusions = {"spam", "ads.example"};
    ResultList list;
    for (auto _ : state) {
        SeenSet seen;
        list.deleteAllRows();
        for (const Text& site : sites)
            sh::harvest::appendResult(site, title, seen, exclusions, list);
    }
    state.counters["per_row"] = perRow();
}
BENCHMARK(BM_AppendResultPerRow)->Unit(benchmark::kMicrosecond);

// The domain of a listed row as its caller gets it: the site converted to UTF-8, then the
// domain. Argument 1: a quarter of the hosts internationalised.
void BM_RegistrableDomainPerRow(benchmark::State& state) {
    const std::vector<Text> sites = listedSites(state.range(0) == 1);
    sh::harvest::registrableDomain("http://www.a.com/");  // the list is loaded once, before
    for (auto _ : state) {
        for (const Text& site : sites)
            benchmark::DoNotOptimize(
                sh::harvest::registrableDomain(sh::text::gbkToUtf8(site).view()));
    }
    state.counters["per_row"] = perRow();
}
BENCHMARK(BM_RegistrableDomainPerRow)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
