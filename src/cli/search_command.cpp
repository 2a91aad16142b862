#include "cli/search_command.h"

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "batch/batch_fetch.h"
#include "batch/batch_store.h"
#include "batch/page_notes.h"
#include "batch/replay.h"
#include "batch/routes.h"
#include "cli/batch_input.h"
#include "cli/batch_options.h"
#include "cli/interrupt.h"
#include "cli/output_format.h"
#include "cli/output_sink.h"
#include "cli/reporter.h"
#include "schedule/clock.h"
#include "text/codepage.h"

namespace sh::cli {

using sh::batch::BatchKeyword;
using sh::batch::BlockSeen;
using sh::batch::KeywordCounts;
using sh::batch::clockTime;
using sh::batch::durationText;
using sh::batch::blockName;
using sh::batch::FetchOutcome;
using sh::batch::FetchSettings;
using sh::batch::fetchBatch;
using sh::batch::replayKeyword;

namespace {

using sh::schedule::BenchReason;
using sh::text::utf8;

// One line on what a keyword's run did.
std::string summaryLine(const BatchKeyword& keyword, const KeywordCounts& counts,
                        const KeywordHarvest& harvest, const std::optional<BlockSeen>& block,
                        bool stoppedByBlock, std::size_t index) {
    // Pages, not attempts: a page that went out again (after a block, or through a proxy
    // that failed) counts once, and the attempts are told apart.
    std::string line = keyword.label + ": " + counted(counts.fetched, "page", "pages") +
                       " fetched" +
                       (counts.requests == counts.fetched
                            ? std::string()
                            : " in " + counted(counts.requests, "request", "requests")) +
                       ", " + std::to_string(counts.failures) + " failed, " +
                       counted(harvest.rows.rowCount(), "row", "rows");
    if (counts.stored > 0)
        line += ", " + counted(counts.stored, "page", "pages") + " from the store";
    if (stoppedByBlock && block && block->keyword == index)
        line += "; stopped by a block at page " + std::to_string(block->page) + " (" +
                blockName(block->block) + ")";
    return line;
}

std::string notTriedText(const FetchOutcome& outcome) {
    long long count = 0;
    for (const KeywordCounts& counts : outcome.counts)
        count += counts.planned > 0 && counts.requests == 0 ? 1 : 0;
    if (count == 0)
        return {};
    return " and " + counted(count, "later keyword was", "later keywords were") + " not tried";
}

// The message and exit status of a run that every route's rest stopped.
int reportAllBenched(const FetchOutcome& outcome, const std::vector<BatchKeyword>& keywords,
                     const std::vector<RouteSpec>& routes, const sh::schedule::Clock& clock,
                     const std::string& goOn, Reporter& report) {
    const bool blocked =
        std::find(outcome.reasons.begin(), outcome.reasons.end(), BenchReason::Block) !=
        outcome.reasons.end();
    const std::string notTried = notTriedText(outcome);
    const auto now = clock.now();
    const std::string until =
        clockTime(outcome.until, now) + " (in " +
        durationText(std::chrono::duration_cast<std::chrono::seconds>(outcome.until - now)) + ")";
    if (blocked) {
        if (routes.size() == 1 && outcome.lastBlock) {
            const BlockSeen& block = *outcome.lastBlock;
            report.error("the search service answered page " + std::to_string(block.page) +
                         " of " + singleQuoted(utf8(keywords[block.keyword].keyword)) + " with " +
                         blockName(block.block) + " (a block); the run stopped there" + notTried +
                         ". Wait a while or change network before searching again." + goOn);
        } else if (routes.size() == 1) {
            report.error("the route " + singleQuoted(routes.front().name) +
                         " still rests after a block of an earlier run, until " + until +
                         "; nothing was fetched. --wait waits for it; a shorter --cooldown "
                         "shortens its rest.");
        } else {
            std::string message = "the search service blocked every route; the first route "
                                  "comes back at " +
                                  until;
            if (outcome.lastBlock)
                message += "; the last block: page " + std::to_string(outcome.lastBlock->page) +
                           " of " + singleQuoted(utf8(keywords[outcome.lastBlock->keyword].keyword)) +
                           " through " + singleQuoted(routes[outcome.lastBlock->route].name) +
                           " (" + blockName(outcome.lastBlock->block) + ")";
            report.error(message + notTried + ". --wait waits for it." + goOn);
        }
        return kExitBlocked;
    }
    // Only proxies that do not work are left.
    if (routes.size() == 1) {
        const std::string& trouble = outcome.routeTrouble.count(0) ? outcome.routeTrouble.at(0)
                                                                   : std::string();
        const std::string proxy = singleQuoted(routes.front().name);
        if (trouble.starts_with("asks for credentials") && routes.front().password)
            report.error("the proxy refused the credentials given: " + proxy +
                         " answered HTTP 407; the run stopped" + notTried +
                         ". Check the user name and password in the address.");
        else if (trouble.starts_with("asks for credentials"))
            report.error("the proxy asks for credentials: " + proxy +
                         " answered HTTP 407; the run stopped" + notTried +
                         ". Give them in the address (http://USER:PASSWORD@HOST:PORT).");
        else
            report.error("could not get through the proxy " + proxy + " " +
                         (trouble.starts_with("could not be reached ") ? trouble.substr(21)
                                                                       : trouble) +
                         "; the run stopped" + notTried + ".");
        return kExitFailure;
    }
    // Each was named in a warning when it was benched: a large pool is not listed again.
    constexpr std::size_t kListed = 5;
    std::string message = "no proxy can be used:";
    const char* separator = " ";
    std::size_t listed = 0;
    for (const auto& [route, trouble] : outcome.routeTrouble) {
        if (listed++ == kListed)
            break;
        message += separator + singleQuoted(routes[route].name) + " " + trouble;
        separator = "; ";
    }
    if (outcome.routeTrouble.size() > kListed)
        message += "; and " + std::to_string(outcome.routeTrouble.size() - kListed) +
                   " more, named in the warnings above";
    report.error(message + notTried + ".");
    return kExitFailure;
}

}  // namespace

int runSearch(const Options& options, std::ostream& out, std::ostream& err, bool showProgress,
              bool outputIsTerminal) {
    Reporter report(err);

    std::vector<Text> keywords;
    if (!gatherKeywords(options, report, keywords))
        return kExitUsage;
    for (const Text& keyword : keywords) {
        // The last page's address is the longest.
        const Text address = sh::harvest::searchAddress(keyword, std::max(options.pages, 1));
        if (std::string why = overlongRequestProblem(keyword, address); !why.empty()) {
            report.error(why);
            return kExitUsage;
        }
    }
    ReplayFilters filters;
    if (!replayFiltersFor(options, report, filters))
        return kExitUsage;
    std::vector<RouteSpec> routes;
    if (!gatherRoutes(options, report, routes))
        return kExitUsage;
    if (!checkOutputDestination(options, outputIsTerminal, report))
        return kExitUsage;
    BatchStores stores;
    if (const int status =
            openBatchStores(options, sh::store::HarvestStore::Mode::Write, report, stores);
        status != kExitSuccess)
        return status;
    for (const auto& known : stores.known) filters.known.push_back(known.get());
    sh::store::HarvestStore& store = *stores.batch;
    if (options.storeFile)
        if (const int status = keepSearchSourceStatus(store, report); status != kExitSuccess)
            return status;

    const sh::schedule::SystemClock clock;
    if (const sh::store::StoreError error = store.addKeywords(
            keywords, options.pages,
            std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch())
                .count());
        error) {
        report.error(error.message);
        return storeExitStatus(error);
    }
    std::vector<BatchKeyword> batch;
    for (std::size_t k = 0; k < keywords.size(); ++k) {
        std::string label = utf8(keywords[k]);
        if (keywords.size() > 1)
            label =
                "[" + std::to_string(k + 1) + "/" + std::to_string(keywords.size()) + "] " + label;
        batch.push_back({keywords[k], std::move(label)});
    }

    FetchSettings settings;
    settings.routes = routes;
    settings.schedule.jobs = options.jobs;
    settings.schedule.cooldown = std::chrono::seconds(options.cooldownSeconds);
    settings.schedule.delayMin = std::chrono::milliseconds(options.delayMinMs);
    settings.schedule.delayMax = std::chrono::milliseconds(options.delayMaxMs);
    settings.wait = options.wait;
    settings.allPages = options.allPages;
    settings.showProgress = showProgress;
    settings.verbose = options.verbose;
    const FetchOutcome outcome = fetchBatch(batch, options.pages, store, settings, clock, report,
                                                Interrupt::instance());

    if (outcome.stop == FetchOutcome::Stop::StoreFailed) {
        report.error(outcome.storeError + "; the store keeps every page recorded before");
        return kExitFailure;
    }

    std::vector<KeywordHarvest> harvests(keywords.size());
    int rows = 0;
    for (std::size_t k = 0; k < keywords.size(); ++k) {
        if (const sh::store::StoreError error =
                replayKeyword(store, keywords[k], options.pages, filters, harvests[k]);
            error) {
            report.error(error.message);
            return storeExitStatus(error);
        }
        rows += harvests[k].rows.rowCount();
    }
    if (showProgress || options.verbose) {
        const bool stoppedByBlock = outcome.stop == FetchOutcome::Stop::AllBenched;
        for (std::size_t k = 0; k < keywords.size(); ++k)
            err << summaryLine(batch[k], outcome.counts[k], harvests[k], outcome.lastBlock,
                               stoppedByBlock, k)
                << '\n';
        err << std::flush;
    }

    const bool stopped = outcome.stop != FetchOutcome::Stop::Finished;
    const std::string goOn =
        options.storeFile ? " The same command goes on where the run stopped."
                          : " With --store FILE a batch can go on later where a run stopped.";
    int status = kExitSuccess;
    if (outcome.stop == FetchOutcome::Stop::Interrupted) {
        report.error("interrupted; the rows harvested so far are written." + goOn);
        status = interruptedExitStatus(Interrupt::instance().signal());
    } else if (outcome.stop == FetchOutcome::Stop::AllBenched) {
        status = reportAllBenched(outcome, batch, routes, clock, goOn, report);
    }

    // The server did answer those: they failed on libcurl's limit, not on the network.
    const int oversized = outcome.oversizedHeaders;
    const std::string headersNote =
        oversized == 0 ? std::string()
                       : " (" + std::to_string(oversized) + " of them: " +
                             (oversized == 1 ? "its reply's headers" : "their replies' headers") +
                             " passed the 300 KiB that libcurl accepts, so the page was not read)";
    const int requests = outcome.requests;
    const int failures = outcome.failures;
    std::size_t stored = 0;
    for (const KeywordCounts& counts : outcome.counts) stored += static_cast<std::size_t>(counts.stored);
    if (!stopped && requests > 0 && failures == requests && stored == 0) {
        // Writing an empty result would look like a search that found nothing, and
        // would replace a good earlier file; write nothing instead.
        report.error("nothing could be fetched: all " + std::to_string(requests) +
                     (requests == 1 ? " request" : " requests") + " to " +
                     sh::harvest::searchHost().bytes() +
                     (routes.front().direct() ? std::string()
                                              : " through " + singleQuoted(routes.front().name)) +
                     " failed or timed out" + headersNote);
        return kExitFailure;
    }
    if (failures > 0) {
        report.warning(std::to_string(failures) + " of " + std::to_string(requests) +
                       " requests failed or timed out" + headersNote +
                       "; their pages gave no rows");
    }
    // A run that lost pages, or stopped early, never replaces an earlier list with an
    // empty one.
    if (rows == 0 && (stopped || failures > 0))
        return status;

    if (!writeHarvests(options, harvests, out, report))
        return kExitFailure;
    return status;
}

}  // namespace sh::cli
