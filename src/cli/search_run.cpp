/*
 * Fetches one keyword's result pages in order and gathers their rows, the page that gave each row,
 * and per-page notes into a KeywordHarvest. Requests are spaced by the batch's shared
 * RequestPacer. The run of consecutive proxy failures lives in BatchRequests, so it carries from
 * one keyword to the next. The page loop ends early on a proxy asking for credentials, on a block,
 * or once that run reaches kProxyFailuresToStop. pageNotes turns a page's request details and
 * reading into the lines --verbose prints.
 */
#include "cli/search_run.h"

#include <thread>

#include "cli/batch_input.h"
#include "harvest/pattern_matcher.h"
#include "harvest/seen_set.h"
#include "web/http_exchange.h"

namespace sh::cli {

namespace {

using Outcome = sh::web::RequestDetails::Outcome;
using sh::harvest::ReplyKind;

std::string mebibytes(std::size_t bytes) {
    // The shift truncates to whole mebibytes: 5,767,168 bytes (5.5 MiB) shows as "5 MiB".
    return std::to_string(bytes >> 20) + " MiB";
}

// A request that could not get through the proxy at all.
bool failedAtTheProxy(const sh::web::RequestDetails& request) {
    // Only proxied requests count, and a timeout counts as much as an explicit proxy failure; a
    // direct request never does.
    return request.viaProxy && (request.proxyFailed || request.outcome == Outcome::TimedOut);
}

}  // namespace

std::vector<std::string> pageNotes(const sh::harvest::FetchedPage& page) {
    std::vector<std::string> notes;
    const sh::web::RequestDetails& request = page.request;
    if (page.verdict.kind == ReplyKind::Failed)
        notes.push_back(failureCause(request));
    if (request.bodyCut)
        notes.push_back("the reply passed the " + mebibytes(sh::web::kMaxBodyBytes) +
                        " cap; only its first " + mebibytes(sh::web::kMaxBodyBytes) +
                        " were read");
    const sh::harvest::PageReading& reading = page.reading;
    if (reading.resultsCut)
        notes.push_back("the page lists more results than are read of one page; the rest of "
                        "it was not read");
    // Lines the result pattern gave up cost nothing when the page was read in the current
    // markup instead.
    if (reading.linesGivenUp > 0 && !reading.currentMarkup)
        notes.push_back(std::to_string(reading.linesGivenUp) +
                        (reading.linesGivenUp == 1 ? " line was" : " lines were") +
                        " too costly to search and given up from where the search stalled; "
                        "results later on " +
                        (reading.linesGivenUp == 1 ? "it" : "them") + " are missing");
    return notes;
}

void RequestPacer::beforeRequest() {
    // The pacer is shared through BatchRequests, so this pause also falls between one keyword's
    // last page and the next keyword's first. A zero or negative delay never sleeps.
    if (!m_first && m_delay.count() > 0)
        std::this_thread::sleep_for(m_delay);
    // Cleared after the check, so the first call never sleeps whatever the delay.
    m_first = false;
}

KeywordHarvest harvestPages(const Text& keyword, int pages, const ExclusionList& exclusions,
                            BatchRequests& batch, const ProgressFunction& progress) {
    KeywordHarvest harvest;
    harvest.keyword = keyword;
    // Fresh for each keyword: duplicates are dropped only within this keyword, and a site found
    // under two keywords is listed under both.
    sh::harvest::PatternMatcher matcher;
    sh::harvest::SeenSet seen;

    for (int page = 1; page <= pages; ++page) {
        // Called before the fetch, so page 1 always reports 0 rows.
        if (progress)
            progress(page, pages, harvest.rows.rowCount());
        batch.pacer.beforeRequest();
        const sh::harvest::FetchedPage fetched =
            sh::harvest::fetchResultPage(keyword, page, matcher, batch.settings);
        // Counts every request sent, including the one that ends the run.
        ++harvest.requests;
        // Notes are kept before the verdict is looked at, so a page that ends the run still leaves
        // its notes.
        for (std::string& note : pageNotes(fetched))
            harvest.notes.push_back("page " + std::to_string(page) + ": " + std::move(note));

        // Checked before the verdict; this counts as a failure and stops the keyword whatever the
        // reply was.
        if (fetched.request.proxyWantsCredentials()) {
            ++harvest.failures;
            harvest.proxyTrouble = ProxyTrouble::Credentials;
            break;
        }
        // A blocked page is not counted in failures.
        if (fetched.verdict.kind == ReplyKind::Blocked) {
            harvest.blockedPage = page;
            harvest.block = fetched.verdict.block;
            break;
        }
        if (fetched.verdict.kind == ReplyKind::Failed) {
            ++harvest.failures;
            if (fetched.request.outcome == Outcome::HeadersTooLarge)
                ++harvest.oversizedHeaders;
            if (failedAtTheProxy(fetched.request)) {
                // Only an unbroken run counts. With a limit of 3, the sequence proxy failure,
                // proxy failure, other failure, proxy failure leaves the count at 1.
                if (++batch.proxyFailuresInARow >= kProxyFailuresToStop) {
                    harvest.proxyTrouble = ProxyTrouble::Unreachable;
                    break;
                }
            } else {
                batch.proxyFailuresInARow = 0;
            }
            // A failed page adds no row, and the following pages are still fetched.
            continue;
        }
        batch.proxyFailuresInARow = 0;
        for (const sh::harvest::PageResult& result : fetched.reading.results)
            sh::harvest::appendResult(result.site, result.title, seen, exclusions, harvest.rows);
        // Resize fills only the newly added entries, which keeps pageOfRow parallel to rows. If
        // page 2 takes rows from 10 to 17, entries 10 to 16 get 2; a page that adds nothing
        // changes nothing.
        harvest.pageOfRow.resize(static_cast<std::size_t>(harvest.rows.rowCount()), page);
    }
    return harvest;
}

}  // namespace sh::cli
