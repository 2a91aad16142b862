/*
 * Writes the list of a store's harvested pages again without fetching: it loads the filters,
 * checks the output destination, opens the store for reading together with the --skip-known
 * stores, picks the keywords, replays each keyword's stored pages through the filters, warns about
 * pages a keyword lacks, and writes all harvests at once at the end. The known stores reach the
 * filters as plain pointers owned by `stores`, which lives until the function returns.
 */
#include "cli/export_command.h"

#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "batch/batch_fetch.h"
#include "batch/batch_store.h"
#include "batch/replay.h"
#include "cli/batch_input.h"
#include "cli/batch_options.h"
#include "cli/output_format.h"
#include "cli/output_sink.h"
#include "cli/reporter.h"
#include "schedule/clock.h"
#include "text/codepage.h"

namespace sh::cli {

using sh::batch::replayKeyword;

namespace {

using sh::text::utf8;

// What a keyword's list lacks, for a warning: the pages from 1 to `pages` that the store
// does not hold as done. Past the page the service said was its last, no page is missing
// unless every page is asked for. Empty when none is lacking.
std::string lackingPages(const sh::store::HarvestStore& store, const Text& keyword, int pages,
                         bool allPages) {
    const std::vector<sh::store::PageSummary> states = store.pageStates(keyword);
    // upTo falls to the smallest page below `pages` that is done and marked last: with pages 10
    // and page 4 done and last, only pages 1 to 4 are counted.
    int upTo = pages;
    if (!allPages)
        for (const sh::store::PageSummary& page : states)
            if (page.state == sh::store::PageState::Done && page.last && page.page < upTo)
                upTo = page.page;
    long long done = 0, failed = 0, blocked = 0;
    for (const sh::store::PageSummary& page : states) {
        if (page.page < 1 || page.page > upTo)
            continue;
        done += page.state == sh::store::PageState::Done ? 1 : 0;
        failed += page.state == sh::store::PageState::Failed ? 1 : 0;
        blocked += page.state == sh::store::PageState::Blocked ? 1 : 0;
    }
    // Pages in range with no record count as not fetched: with pages 5, two done and one failed,
    // this gives "lacks 3 of its 5 pages (2 not fetched, 1 failed)".
    const long long notFetched = upTo - done - failed - blocked;
    if (notFetched + failed + blocked == 0)
        return {};
    std::string parts;
    for (const auto& [count, what] : {std::pair{notFetched, " not fetched"},
                                      std::pair{failed, " failed"},
                                      std::pair{blocked, " blocked"}}) {
        if (count == 0)
            continue;
        parts += (parts.empty() ? "" : ", ") + std::to_string(count) + what;
    }
    return "keyword " + singleQuoted(utf8(keyword)) + " lacks " +
           std::to_string(notFetched + failed + blocked) + " of its " +
           counted(upTo, "page", "pages") + " (" + parts + "); the list has no rows of them";
}

}  // namespace

int runExport(const Options& options, std::ostream& out, std::ostream& err,
              bool outputIsTerminal) {
    Reporter report(err);
    ReplayFilters filters;
    // Filters, then destination, then stores: the first two checks fail before any store is
    // opened.
    if (!replayFiltersFor(options, report, filters))
        return kExitUsage;
    if (!checkOutputDestination(options, outputIsTerminal, report))
        return kExitUsage;
    BatchStores stores;
    if (const int status =
            openBatchStores(options, sh::store::HarvestStore::Mode::Read, report, stores);
        status != kExitSuccess)
        return status;
    for (const auto& known : stores.known) filters.known.push_back(known.get());
    const sh::store::HarvestStore& store = *stores.batch;

    // The keywords named, in the order named, or every keyword of the store.
    std::vector<sh::store::KeywordInfo> keywords;
    if (!options.keywords.empty() || options.keywordFile) {
        std::vector<Text> named;
        if (!gatherKeywords(options, report, named))
            return kExitUsage;
        for (const Text& keyword : named) {
            // A named keyword missing from the store is warned about and skipped; when none is
            // found, the run still goes on to writing with no harvests.
            if (auto info = store.keyword(keyword))
                keywords.push_back(*info);
            else
                report.warning("keyword " + singleQuoted(utf8(keyword)) + " is not in " +
                               singleQuoted(store.file().string()) + "; it gives no rows");
        }
    } else {
        keywords = store.keywords();
        // With no keyword named, a store holding none is an error, since there is nothing to list.
        if (keywords.empty()) {
            report.error("the store " + singleQuoted(store.file().string()) +
                         " holds no keyword yet");
            return kExitFailure;
        }
    }

    std::vector<KeywordHarvest> harvests(keywords.size());
    for (std::size_t k = 0; k < keywords.size(); ++k) {
        // A page count given on the command line replaces the one the store recorded for the
        // keyword.
        const int pages = options.pagesGiven ? options.pages : keywords[k].pages;
        if (const sh::store::StoreError error =
                replayKeyword(store, keywords[k].keyword, pages, filters, harvests[k]);
            error) {
            report.error(error.message);
            // A replay error stops the export before anything is written.
            return storeExitStatus(error);
        }
        if (std::string lacking =
                lackingPages(store, keywords[k].keyword, pages, options.allPages);
            !lacking.empty())
            report.warning(lacking);
        if (options.verbose)
            err << utf8(keywords[k].keyword) << ": "
                << counted(harvests[k].rows.rowCount(), "row", "rows") << '\n';
    }
    // All keywords are written together, only after every replay has succeeded.
    return writeHarvests(options, harvests, out, report) ? kExitSuccess : kExitFailure;
}

}  // namespace sh::cli
