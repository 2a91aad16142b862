// Any bytes as a reply to one of the page sources, and as a keyword whose pages it asks
// for. The first byte picks the source (bits 0-2, modulo the five), the status (bits 3-4:
// 200, 302, 403, 429), whether the reply came whole (bit 5), a Content-Type naming a
// charset or not (bit 6) and a redirect on the way into the service's verification
// address rather than to its own result page (bit 7); the rest is the body. Whatever
// comes in, nothing crashes or hangs, a reading is consistent (a block has a kind, only
// a page has rows, every row names a site and, but for Baidu's legacy reader, a host),
// and a request is one plain ASCII address and header lines without line breaks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engines/baidu.h"
#include "engines/bing.h"
#include "engines/page_source.h"
#include "engines/shenma.h"
#include "engines/so360.h"
#include "engines/sogou.h"

namespace {

using sh::engines::PageSource;

struct Service {
    const PageSource& (*source)();
    const char* resultPage;    // a redirect that leads to a page to read
    const char* verification;  // a redirect into the service's verification address
};

const Service kServices[] = {
    {sh::engines::baiduSource, "https://www.baidu.com/s?wd=a",
     "https://wappass.baidu.com/static/captcha/tuxing.html?ak=1"},
    {sh::engines::sogouSource, "https://www.sogou.com/web?query=a",
     "/antispider/?from=%2Fweb%3Fquery%3Da"},
    {sh::engines::so360Source, "https://www.so.com/s?q=a", "https://www.so.com/qcaptcha?q=a"},
    // Shenma and Bing have no verification address; their redirect leads elsewhere.
    {sh::engines::shenmaSource, "https://m.sm.cn/s?q=a", "https://m.sm.cn/captcha?q=a"},
    {sh::engines::bingSource, "https://cn.bing.com/search?q=a",
     "https://cn.bing.com/challenge?q=a"},
};

constexpr long kStatuses[] = {200, 302, 403, 429};

bool isPlainAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F)
            return false;
    return true;
}

void checkRequest(const PageSource& source, const sh::text::Text& keyword, int page,
                  const std::optional<std::string>& hostOverride) {
    const sh::engines::PageRequest request = source.request(keyword, page, hostOverride);
    const std::string_view address = request.address;
    if (!isPlainAscii(address) ||
        !(address.starts_with("http://") || address.starts_with("https://")))
        __builtin_trap();
    for (const std::string& header : request.headers)
        if (header.find_first_of("\r\n") != std::string::npos || header.find(':') == 0 ||
            header.find(':') == std::string::npos)
            __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t pick = data[0];
    const Service& service = kServices[(pick & 7) % 5];
    const PageSource& source = service.source();
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

    sh::engines::Reply reply;
    reply.status = kStatuses[(pick >> 3) & 3];
    reply.whole = (pick & 0x20) != 0;
    reply.contentType = (pick & 0x40) ? "text/html; charset=GBK" : "text/html";
    reply.redirects.push_back((pick & 0x80) ? service.verification : service.resultPage);
    reply.finalAddress = reply.redirects.back();
    reply.body = body;

    const sh::engines::PageReading reading = source.read(reply);
    const bool blocked = reading.verdict == sh::engines::Verdict::Blocked;
    if (blocked != (reading.block != sh::engines::Block::None))
        __builtin_trap();
    if (reading.verdict != sh::engines::Verdict::Page && !reading.rows.empty())
        __builtin_trap();
    // The legacy Baidu reader lists an empty display line as "http:///", as it always has;
    // every other source names the host of each row.
    const bool legacy = source.engine() == sh::engines::Engine::Baidu;
    for (const sh::engines::Row& row : reading.rows)
        if ((row.host.empty() && !legacy) || !row.site.view().starts_with("http"))
            __builtin_trap();

    // The same bytes as a keyword (GBK, as a batch holds it; a keyword has no NUL).
    std::string keywordBytes;
    for (char c : body.substr(0, 1024))
        if (c != '\0')
            keywordBytes.push_back(c);
    const sh::text::Text keyword(std::move(keywordBytes));
    const int lastPage = 1 + (size > 1 ? data[1] % 100 : 0);
    for (int page : {1, 2, lastPage}) {
        checkRequest(source, keyword, page, std::nullopt);
        checkRequest(source, keyword, page, std::string("127.0.0.1:8080"));
    }
    return 0;
}
