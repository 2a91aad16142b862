#pragma once

// The search button: harvest a keyword over N result pages into the result list.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "harvest/exclusion_list.h"
#include "harvest/pattern_matcher.h"
#include "harvest/result_extraction.h"
#include "harvest/result_list.h"
#include "harvest/seen_set.h"
#include "harvest/services.h"
#include "harvest/window.h"
#include "text/text.h"
#include "web/request_details.h"

namespace sh::harvest {

// The address of result page `page` (1-based) for a GBK keyword: the mobile search with
// the keyword percent-encoded in UTF-8 and the offset pn = page × 10 (page 1 asks for 10).
Text searchAddress(const Text& keyword, std::int32_t page);

// True when a reply of the request routine means that nothing could be fetched: it is
// empty, or it is the routine's time-out text.
bool isFailedReply(const sh::text::Bytes& reply);

// How the search service refused a search: its verification page came, or a redirect
// to it (whether or not that page loaded), or HTTP 429 or 403. Every further request
// would only deepen such a block.
enum class Block { None, VerificationPage, VerificationRedirect, Http429, Http403 };

// What a reply is before its page is read: a page to read, a block, or a failed page
// (no row): any other non-2xx status, a cut-off reply, a time-out, a failed connection.
enum class ReplyKind { Page, Blocked, Failed };
struct ReplyVerdict {
    ReplyKind kind = ReplyKind::Failed;
    Block block = Block::None;
};
ReplyVerdict judgeReply(const sh::web::RequestDetails& request);

// The same, where a redirect whose verification page did load is named by that page
// (Block::VerificationPage) rather than by the redirect.
ReplyVerdict judgeReply(const sh::web::RequestDetails& request, std::string_view body);

// What the readers found on one page, before the repeat and exclusion checks.
struct PageReading {
    std::vector<PageResult> results;  // in page order
    // No reader found a result, and the page is the service's verification page.
    bool verificationPage = false;
    // The result pattern found no match, and the page is in the service's current
    // markup, read by the second reader.
    bool currentMarkup = false;
    // Read in the current markup and without a next-page link: the service has no page
    // after this one.
    bool lastPage = false;
    int linesGivenUp = 0;     // lines the result pattern gave up as too costly to search
    bool resultsCut = false;  // a reader stopped at the most results it reads of a page
};

// Pages larger than this are not kept in UTF-8 while the result pattern reads them.
inline constexpr std::size_t kKeptUtf8PageBytes = 16u << 20;

// Reads one result page as fetched (UTF-8): the result pattern reads it first, over the
// page decoded to GBK; only when that finds no match at all is the page read in the
// service's current markup, and only when that finds no result either is it tested for
// the verification page.
//
// Memory: the pattern matcher holds the GBK page and its UTF-16 form (2 bytes a
// character) while it works. A page over kKeptUtf8PageBytes - real ones are 1 to 2 MB,
// the cap is 64 MiB - is let go before that and, when the current-markup reader needs it,
// made again from its GBK form, where characters GBK lacks have become '?'.
PageReading readPage(Text utf8Page, PatternMatcher& matcher);

// One result page fetched and, when the reply is a page, read.
struct FetchedPage {
    ReplyVerdict verdict;  // a verification page read as a page becomes a block here
    PageReading reading;   // empty unless the reply was read
    sh::web::RequestDetails request;
};

// Fetches result page `page` of a GBK keyword with the given settings and reads it
// unless the reply is a block or a failed page. Safe on any thread, each with its own
// matcher.
FetchedPage fetchResultPage(const Text& keyword, std::int32_t page, PatternMatcher& matcher,
                            const ServiceSettings& settings);

// What one page of a window's run gave.
struct PageOutcome {
    bool failed = false;  // no page came: see ReplyKind::Failed
    Block block = Block::None;
    int rows = 0;  // rows the page added to the list
    int linesGivenUp = 0;
    bool resultsCut = false;
    bool currentMarkup = false;
    sh::web::RequestDetails request;  // what became of the request (harvestPage only)

    bool blocked() const { return block != Block::None; }
};

// Reads a page (readPage) into `list`, each result through the repeat check, the
// exclusion list and the ranking (appendResult). `failed` stays false.
PageOutcome readResultPage(Text utf8Page, PatternMatcher& matcher, SeenSet& seen,
                           const ExclusionList& exclusions, ResultList& list);

// One page of a window's run: fetches result page `page` with the window's settings and
// lists its results, unless the reply is a block or a failed page. Once the program is
// closing, the reply is not read.
PageOutcome harvestPage(const Text& keyword, std::int32_t page, PatternMatcher& matcher,
                        SeenSet& seen, const ExclusionList& exclusions, ResultList& list);

// The information box's text when the service blocks a run at `page` of `pages`: it
// names the block (the verification, or the HTTP status).
Text blockedRunMessage(Block block, std::int32_t page, std::int32_t pages);

// Click on 按钮1: shows the search's promotional page, empties the list, reads the page
// count (编辑框3, truncated toward zero) and the keyword (编辑框1), and harvests.
void onSearchClicked(Window& window);

// Disables 按钮1 for the whole run (its caption shows the page being fetched, "3/50"),
// loads the exclusion file once, fetches pages 1..pages in order and lets the extraction
// append their rows. A page that fails, times out, is cut off or answered with an error
// status adds no row; the run goes on. A block ends the run at once: no further request,
// the rows stay, 按钮1 is restored and an information box says what happened. Otherwise
// stops early only when the program is closing. Nothing when pages < 1 but the set-up.
void harvestKeyword(Window& window, const Text& keyword, std::int32_t pages);

}  // namespace sh::harvest
