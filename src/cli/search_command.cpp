#include "cli/search_command.h"

#include <algorithm>
#include <ostream>

#include "cli/batch_input.h"
#include "cli/output_format.h"
#include "cli/output_sink.h"
#include "cli/reporter.h"
#include "cli/search_run.h"
#include "text/codepage.h"

namespace sh::cli {

namespace {

using sh::text::utf8;

// One line on what a keyword's run did.
std::string summaryLine(const std::string& label, const KeywordHarvest& done) {
    std::string line = label + ": " + counted(done.requests, "page", "pages") + " fetched, " +
                       std::to_string(done.failures) + " failed, " +
                       counted(done.rows.rowCount(), "row", "rows");
    if (done.blockedPage > 0)
        line += "; stopped by a block at page " + std::to_string(done.blockedPage) + " (" +
                blockName(done.block) + ")";
    if (done.proxyTrouble != ProxyTrouble::None)
        line += "; stopped by the proxy at page " + std::to_string(done.requests);
    return line;
}

}  // namespace

int runSearch(const Options& options, std::ostream& out, std::ostream& err, bool showProgress) {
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

    sh::harvest::ExclusionList exclusions;
    if (!loadExclusions(options, report, exclusions))
        return kExitUsage;
    if (!checkOutputFile(options.outputFile, report))
        return kExitUsage;

    BatchRequests batch{serviceSettings(options),
                        RequestPacer{std::chrono::milliseconds(options.delayMs)}};
    std::vector<KeywordHarvest> harvests;
    harvests.reserve(keywords.size());
    int requests = 0;
    int failures = 0;
    int oversizedHeaders = 0;
    const KeywordHarvest* stopped = nullptr;
    for (std::size_t k = 0; k < keywords.size(); ++k) {
        std::string label = utf8(keywords[k]);
        if (keywords.size() > 1)
            label =
                "[" + std::to_string(k + 1) + "/" + std::to_string(keywords.size()) + "] " + label;
        ProgressFunction progress;
        if (showProgress) {
            // "\r" and erase-line keep the progress on one line of the terminal.
            progress = [&](int page, int pages, int rows) {
                err << "\r\x1b[K" << label << ": page " << page << '/' << pages << ", " << rows
                    << (rows == 1 ? " row" : " rows") << std::flush;
            };
        }
        harvests.push_back(harvestPages(keywords[k], options.pages, exclusions, batch, progress));
        const KeywordHarvest& done = harvests.back();
        if (showProgress)
            err << "\r\x1b[K";
        if (options.verbose) {
            for (const std::string& note : done.notes) err << label << ": " << note << '\n';
        }
        if (showProgress || options.verbose)
            err << summaryLine(label, done) << '\n' << std::flush;
        requests += done.requests;
        failures += done.failures;
        oversizedHeaders += done.oversizedHeaders;
        if (done.blockedPage > 0 || done.proxyTrouble != ProxyTrouble::None) {
            // A block is on this client, not on the keyword: the next one would meet it
            // too, and every further request only deepens it. A proxy that wants
            // credentials or cannot be reached fails every later request as well.
            stopped = &done;
            break;
        }
    }

    int rows = 0;
    for (const KeywordHarvest& done : harvests) rows += done.rows.rowCount();
    const std::string notTried =
        harvests.size() < keywords.size()
            ? " and " + counted(static_cast<long long>(keywords.size() - harvests.size()),
                                "later keyword was", "later keywords were") +
                  " not tried"
            : std::string();
    const std::string proxy = singleQuoted(options.proxy.value_or(std::string()));
    int status = kExitSuccess;
    if (stopped && stopped->blockedPage > 0) {
        report.error("the search service answered page " + std::to_string(stopped->blockedPage) +
                     " of " + singleQuoted(utf8(stopped->keyword)) + " with " +
                     blockName(stopped->block) + " (a block); the run stopped there" + notTried +
                     ". Wait a while or change network before searching again.");
        status = kExitBlocked;
    } else if (stopped && stopped->proxyTrouble == ProxyTrouble::Credentials) {
        report.error("the proxy asks for credentials: " + proxy +
                     " answered HTTP 407 at page " + std::to_string(stopped->requests) + " of " +
                     singleQuoted(utf8(stopped->keyword)) + "; the run stopped there" + notTried +
                     ". Give them in the address (http://USER:PASSWORD@HOST:PORT).");
        status = kExitFailure;
    } else if (stopped && stopped->proxyTrouble == ProxyTrouble::Unreachable) {
        report.error("could not get through the proxy " + proxy + " " +
                     std::to_string(kProxyFailuresToStop) +
                     " times in a row (it could not be reached, or gave no reply in time); the "
                     "run stopped at page " +
                     std::to_string(stopped->requests) + " of " + singleQuoted(utf8(stopped->keyword)) +
                     notTried + ".");
        status = kExitFailure;
    }
    // The server did answer those: they failed on libcurl's limit, not on the network.
    const std::string headersNote =
        oversizedHeaders == 0
            ? std::string()
            : " (" + std::to_string(oversizedHeaders) + " of them: " +
                  (oversizedHeaders == 1 ? "its reply's headers" : "their replies' headers") +
                  " passed the 300 KiB that libcurl accepts, so the page was not read)";
    if (!stopped && requests > 0 && failures == requests) {
        // Writing an empty result would look like a search that found nothing, and
        // would replace a good earlier file; write nothing instead.
        report.error("nothing could be fetched: all " + std::to_string(requests) +
                     (requests == 1 ? " request" : " requests") +
                     " to " + sh::harvest::searchHost().bytes() +
                     (options.proxy ? " through the proxy " + proxy : std::string()) +
                     " failed or timed out" + headersNote);
        return kExitFailure;
    }
    if (failures > 0 && failures < requests) {
        report.warning(std::to_string(failures) + " of " + std::to_string(requests) +
                       " requests failed or timed out" + headersNote +
                       "; their pages gave no rows");
    }
    // A run that lost pages, or stopped early, never replaces an earlier list with an
    // empty one.
    if (rows == 0 && (stopped || failures > 0))
        return status;

    const std::string text = formatHarvests(harvests, options.format,
                                            effectiveEncoding(options.format, options.encoding));
    if (!writeOutput(options.outputFile, text, out, report))
        return kExitFailure;
    return status;
}

}  // namespace sh::cli
