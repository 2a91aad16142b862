/*
 * Reports what a harvest store holds. The store is opened read-only, and the whole report is built
 * in one string that is written in a single call. If the store cannot be opened or the write
 * fails, nothing partial reaches standard output. The report has a line per keyword, a total line,
 * and a line per route that is still resting, merged by the route's stored key.
 */
#include "cli/status_command.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <ostream>

#include "batch/batch_fetch.h"
#include "batch/batch_store.h"
#include "batch/proxy_address.h"
#include "cli/batch_options.h"
#include "cli/output_sink.h"
#include "cli/reporter.h"
#include "schedule/clock.h"
#include "text/codepage.h"

namespace sh::cli {

using sh::batch::clockTime;
using sh::batch::storedRouteKey;

namespace {

using sh::text::utf8;

}  // namespace

int runStatus(const Options& options, std::ostream& out, std::ostream& err) {
    Reporter report(err);
    BatchStores stores;
    // Any status other than success from opening the stores is returned unchanged.
    if (const int status =
            openBatchStores(options, sh::store::HarvestStore::Mode::Read, report, stores);
        status != kExitSuccess)
        return status;
    const sh::store::HarvestStore& store = *stores.batch;

    std::string text;
    long long asked = 0, done = 0, failed = 0, blocked = 0, rows = 0;
    const std::vector<sh::store::KeywordStatus> keywords = store.status();
    for (const sh::store::KeywordStatus& keyword : keywords) {
        // Finds the lowest page that was done and marked last; pages past it are not expected from
        // the service.
        int lastPage = 0;
        for (const sh::store::PageSummary& page : store.pageStates(keyword.keyword)) {
            if (page.state == sh::store::PageState::Done && page.last &&
                (lastPage == 0 || page.page < lastPage))
                lastPage = page.page;
        }
        // Pages still owed, capped at the last page. For 10 pages asked, last page 6, 3 done and 1
        // failed: min(6,10) - 4 = 2. The max with 0 keeps it from going negative.
        const int notFetched =
            std::max(0, (lastPage > 0 ? std::min(lastPage, keyword.pages) : keyword.pages) -
                            keyword.done - keyword.failed - keyword.blocked);
        text += utf8(keyword.keyword) + ": " + std::to_string(keyword.done) + " of " +
                counted(keyword.pages, "page", "pages") + " done, " +
                std::to_string(keyword.failed) + " failed, " + std::to_string(keyword.blocked) +
                " blocked, " + std::to_string(notFetched) + " not fetched; " +
                counted(keyword.rows, "row", "rows") + " stored";
        if (lastPage > 0)
            text += "; the service has no page after " + std::to_string(lastPage);
        text += '\n';
        // The total sums the pages asked, not capped at a keyword's last page, so it can exceed
        // what each keyword line calls owed.
        asked += keyword.pages;
        done += keyword.done;
        failed += keyword.failed;
        blocked += keyword.blocked;
        rows += keyword.rows;
    }
    text += "total: " + counted(static_cast<long long>(keywords.size()), "keyword", "keywords") +
            "; " + std::to_string(done) + " of " + counted(asked, "page", "pages") + " done, " +
            std::to_string(failed) + " failed, " + std::to_string(blocked) + " blocked; " +
            counted(rows, "row", "rows") + " stored\n";

    const sh::schedule::SystemClock clock;
    const auto now = clock.now();
    // benchedRoutes is given the current time in whole seconds since the epoch.
    const auto nowSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // One line a route: entries written before routes were stored without their password
    // are read under the route's key, the latest rest winning.
    std::map<std::string, sh::store::HarvestStore::RouteBench> rests;
    for (const auto& [entry, bench] : store.benchedRoutes(nowSeconds)) {
        // try_emplace keeps the first entry for a key, and a later one replaces it only when it
        // rests longer. For two entries with the same key resting until 100 and 250, the one until
        // 250 is kept.
        auto [rest, added] = rests.try_emplace(storedRouteKey(entry), bench);
        if (!added && bench.until > rest->second.until)
            rest->second = bench;
    }
    // The std::map lists routes in key order.
    for (const auto& [route, bench] : rests) {
        text += "route " + route + " rests until " +
                clockTime(sh::schedule::TimePoint(std::chrono::seconds(bench.until)), now) +
                (bench.reason.empty() ? "" : " (" + bench.reason + ")") + '\n';
    }
    // One write for the whole report, so a failed write is caught once and answered with the
    // failure exit.
    if (!writeAll(out, text)) {
        report.error("cannot write to standard output");
        return kExitFailure;
    }
    return kExitSuccess;
}

}  // namespace sh::cli
