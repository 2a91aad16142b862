#include "engines/baidu.h"

#include <string>
#include <vector>

#include "engines/source_tools.h"
#include "harvest/harvest_run.h"
#include "harvest/pattern_matcher.h"
#include "harvest/verification_page.h"
#include "text/codepage.h"
#include "web/request_details.h"

namespace sh::engines {

namespace {

// harvest::judgeReply over what a Reply holds: a redirect (or the final address) into the
// verification address is a block, named by the page when that page loaded; 429 and 403
// from a whole reply are blocks; anything but a whole 2xx reply is a failed page.
std::optional<PageReading> replyVerdict(const Reply& reply) {
    bool verification = sh::web::isVerificationAddress(reply.finalAddress);
    for (const std::string& redirect : reply.redirects)
        verification = verification || sh::web::isVerificationAddress(redirect);
    const bool succeeded = reply.whole && reply.status >= 200 && reply.status <= 299;
    if (verification)
        return blockedReading(succeeded && harvest::isVerificationPage(reply.body)
                                  ? Block::VerificationPage
                                  : Block::VerificationRedirect);
    return statusVerdict(reply);
}

// What the readers gave up, as the batch's --verbose has always said it. Lines the result
// pattern gave up cost nothing when the page was read in the current markup instead.
std::vector<std::string> readingNotes(const harvest::PageReading& page) {
    std::vector<std::string> notes;
    if (page.resultsCut)
        notes.push_back("the page lists more results than are read of one page; the rest of "
                        "it was not read");
    if (page.linesGivenUp > 0 && !page.currentMarkup)
        notes.push_back(std::to_string(page.linesGivenUp) +
                        (page.linesGivenUp == 1 ? " line was" : " lines were") +
                        " too costly to search and given up from where the search stalled; "
                        "results later on " +
                        (page.linesGivenUp == 1 ? "it" : "them") + " are missing");
    return notes;
}

class BaiduSource final : public PageSource {
public:
    Engine engine() const override { return Engine::Baidu; }

    PageRequest request(const Text& keyword, int page,
                        const std::optional<std::string>& hostOverride) const override {
        PageRequest request;
        request.address = harvest::searchAddress(keyword, page).bytes();
        if (hostOverride) {
            // "http://<host>/..." with the same path and query on the other host.
            const std::size_t path = request.address.find('/', std::string_view("http://").size());
            request.address =
                "http://" + *hostOverride +
                (path == std::string::npos ? std::string("/") : request.address.substr(path));
        }
        return request;
    }

    PageReading read(const Reply& reply) const override {
        if (std::optional<PageReading> verdict = replyVerdict(reply))
            return std::move(*verdict);
        harvest::PatternMatcher matcher;
        // The page is read from a buffer of its own: the caller's when it lets go of it.
        Text utf8Page(reply.bodyBuffer ? std::move(*reply.bodyBuffer) : std::string(reply.body));
        const harvest::PageReading page = harvest::readPage(std::move(utf8Page), matcher);
        if (page.verificationPage) {
            PageReading blocked = blockedReading(Block::VerificationPage);
            blocked.notes = readingNotes(page);
            return blocked;
        }
        PageReading reading;
        reading.verdict = Verdict::Page;
        reading.notes = readingNotes(page);
        reading.rows.reserve(page.results.size());
        for (const harvest::PageResult& result : page.results) {
            Row row;
            row.host = hostOfSite(sh::text::gbkToUtf8(result.site).bytes());
            row.site = result.site;
            row.title = result.title;
            reading.rows.push_back(std::move(row));
        }
        reading.lastPage = page.lastPage;
        reading.nextPage = page.currentMarkup && !page.lastPage;
        return reading;
    }
};

}  // namespace

const PageSource& baiduSource() {
    static const BaiduSource source;
    return source;
}

}  // namespace sh::engines
