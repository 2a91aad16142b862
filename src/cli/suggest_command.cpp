/*
 * Answers the suggest command. runSuggest converts the keyword argument and rejects an overlong
 * request. It then either prints one request's items for that keyword (printSuggestions) or, when
 * mining is asked, gives mineKeywords a SuggestionFetcher to call for each keyword.
 * SuggestionFetcher queues each keyword as a one-page job on a PageScheduler over the configured
 * routes. It follows the scheduler's decisions, sending the request again through another route
 * after a block or a proxy failure, until it has a result, every route rests, or an interrupt is
 * raised. Output is built in one string and written once, and the exit status tells usage errors,
 * blocks, failures and interruption apart.
 */
#include "cli/suggest_command.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <ostream>

#include "batch/page_notes.h"
#include "batch/routes.h"
#include "cli/batch_input.h"
#include "cli/batch_options.h"
#include "cli/interrupt.h"
#include "cli/keyword_input.h"
#include "cli/output_sink.h"
#include "cli/reporter.h"
#include "schedule/clock.h"
#include "schedule/page_scheduler.h"
#include "harvest/harvest_run.h"
#include "harvest/keyword_mining.h"
#include "harvest/services.h"
#include "harvest/suggestions.h"
#include "harvest/verification_page.h"
#include "text/codepage.h"
#include "text/primitives.h"

namespace sh::cli {

using sh::batch::blockName;
using sh::batch::failureCause;
using sh::batch::scheduleRoutes;

namespace {

using sh::harvest::SuggestionFetch;

// Line breaks (and, in a column, tabs) become spaces: one keyword is one line, or one field.
std::string oneField(std::string text, bool tabsToo) {
    // Tabs are replaced only for tab-separated columns, where a tab would split the field.
    for (char& c : text) {
        if (c == '\n' || c == '\r' || (tabsToo && c == '\t'))
            c = ' ';
    }
    return text;
}

// The service's items for the keyword, as it wrote them, one a line.
int printSuggestions(const Options& options, const Text& address, Reporter& report,
                     std::ostream& out) {
    sh::web::RequestDetails request;
    const sh::text::Bytes reply =
        sh::harvest::requestService(address, serviceSettings(options), &request);
    const std::string host = sh::harvest::suggestHost().bytes();
    sh::harvest::ReplyVerdict verdict = sh::harvest::judgeReply(request, reply.view());
    const Text replyText = sh::text::toText(reply);
    const sh::text::TextList items = sh::harvest::suggestionItems(replyText);
    // A reply judged a page, with no items and looking like a verification page, is taken as a
    // block; a page with items is never reclassified.
    if (verdict.kind == sh::harvest::ReplyKind::Page && items.empty() &&
        sh::harvest::isVerificationPage(replyText.view()))
        verdict = {sh::harvest::ReplyKind::Blocked, sh::harvest::Block::VerificationPage};
    if (verdict.kind == sh::harvest::ReplyKind::Blocked) {
        report.error(host + " answered with " + blockName(verdict.block) +
                     " (a block). Wait a while or change network before asking again.");
        return kExitBlocked;
    }
    if (verdict.kind == sh::harvest::ReplyKind::Failed) {
        // A failure while an interrupt is raised exits with the interruption's status rather than
        // as a fetch error.
        if (Interrupt::instance().raised())
            return interruptedExitStatus(Interrupt::instance().signal());
        report.error("nothing could be fetched: the request to " + host +
                     " failed: " + failureCause(request));
        return kExitFailure;
    }

    // GBK output writes the items' bytes unchanged; otherwise they are converted to UTF-8.
    const bool gbkOut = options.encoding == Encoding::Gbk;
    std::string text;
    for (const Text& item : items)
        text += oneField(gbkOut ? item.bytes() : sh::text::utf8(item), false) + '\n';
    if (!writeAll(out, text)) {
        report.error("cannot write to standard output");
        return kExitFailure;
    }
    return kExitSuccess;
}

// A request that could not get through the proxy at all.
bool failedAtTheProxy(const sh::web::RequestDetails& request) {
    return request.viaProxy &&
           (request.proxyFailed || request.outcome == sh::web::RequestDetails::Outcome::TimedOut);
}

// Asks the service for one keyword's suggestions as a search asks for a page: through the
// pool of routes in turn, each keeping its pause; a route the service blocks rests and the
// request goes out through another; a proxy that wants credentials or cannot be reached
// rests too. When every route rests, mining stops (or waits, with --wait).
class SuggestionFetcher {
public:
    SuggestionFetcher(const Options& options, std::vector<RouteSpec> routes)
        : m_routes(std::move(routes)),
          m_wait(options.wait),
          m_scheduler(scheduleRoutes(m_routes), scheduleSettings(options), m_clock) {}

    SuggestionFetch operator()(const Text& keyword) {
        using Kind = sh::schedule::PageScheduler::Decision::Kind;
        const Text address = sh::harvest::suggestionAddress(keyword);
        // Checked again for each mined keyword, since a suggestion can be longer than the root.
        // Such a keyword fails on its own, before it reaches the scheduler.
        if (std::string why = overlongRequestProblem(keyword, address); !why.empty())
            return SuggestionFetch::failed(why);
        // Each keyword gets the next job number and a single page, page 1.
        m_scheduler.addPages(m_asked++, {1});
        for (;;) {
            // Checked on every turn of the loop, including after each wait.
            if (Interrupt::instance().raised())
                return SuggestionFetch::failed("interrupted", true);
            const sh::schedule::PageScheduler::Decision decision = m_scheduler.next();
            switch (decision.kind) {
                case Kind::Start:
                    // An empty result means the request must go out again, so the loop asks the
                    // scheduler for the next decision.
                    if (auto fetched = ask(address, decision))
                        return *fetched;
                    continue;
                case Kind::WaitUntil:
                    Interrupt::instance().sleepUntil(steadyDeadline(decision.until));
                    continue;
                case Kind::AllBenched:
                    // With --wait, mining waits only for a return under 180 days away. A proxy
                    // benched for 365 days over credentials is therefore never waited for, and
                    // mining stops.
                    if (m_wait && decision.until - m_clock.now() < std::chrono::hours(24 * 180)) {
                        Interrupt::instance().sleepUntil(steadyDeadline(decision.until));
                        continue;
                    }
                    m_stopped = true;
                    // If any route rests because of a block, the keyword reports the last block
                    // seen; otherwise it reports the proxies' trouble.
                    for (const sh::schedule::BenchReason reason : decision.reasons) {
                        if (reason == sh::schedule::BenchReason::Block)
                            return SuggestionFetch::blocked(m_lastBlock);
                    }
                    return SuggestionFetch::failed(troubleText(), true);
                case Kind::WaitForJob:
                case Kind::Finished:
                    // These decisions end the keyword with a plain failure.
                    return SuggestionFetch::failed("the request could not be sent");
            }
        }
    }

    // Why mining stopped when only proxies that do not work were left.
    std::string troubleText() const {
        std::string text;
        // Entries come in route-index order, joined with "; ", one per troubled proxy.
        for (const auto& [route, trouble] : m_trouble)
            text += (text.empty() ? "" : "; ") + std::string("the proxy ") +
                    singleQuoted(m_routes[route].name) + " " + trouble;
        return text.empty() ? "no route could be used" : text;
    }
    // True only after every route rested and mining stopped with at least one proxy's trouble
    // recorded.
    bool stoppedByProxies() const { return m_stopped && !m_trouble.empty(); }

private:
    static sh::schedule::Settings scheduleSettings(const Options& options) {
        sh::schedule::Settings settings;
        // Only the cooldown and the delay range come from the options; every other setting keeps
        // its default.
        settings.cooldown = std::chrono::seconds(options.cooldownSeconds);
        settings.delayMin = std::chrono::milliseconds(options.delayMinMs);
        settings.delayMax = std::chrono::milliseconds(options.delayMaxMs);
        return settings;
    }
    std::chrono::steady_clock::time_point steadyDeadline(sh::schedule::TimePoint until) const {
        // Maps the scheduler's clock deadline onto the steady clock for sleeping. A past deadline
        // becomes zero, and any wait is capped at one hour: a deadline 3 hours away sleeps 1 hour,
        // then the scheduler is asked again.
        const auto left = std::max<sh::schedule::TimePoint::duration>(
            until - m_clock.now(), sh::schedule::TimePoint::duration::zero());
        return std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::min<sh::schedule::TimePoint::duration>(left, std::chrono::hours(1)));
    }

    // One request through the route the scheduler chose: what mining gets, or nothing when
    // the request goes out again (through another route).
    std::optional<SuggestionFetch> ask(const Text& address,
                                       const sh::schedule::PageScheduler::Decision& decision) {
        using sh::schedule::Outcome;
        const RouteSpec& route = m_routes[decision.route];
        sh::web::RequestDetails request;
        const sh::text::Bytes reply =
            sh::harvest::requestService(address, route.settings, &request);
        if (request.proxyWantsCredentials()) {
            // The route is benched for a year so it is out for the rest of the run, and its
            // trouble is kept for troubleText.
            m_scheduler.finish(decision.ticket, Outcome::ConnectionFailed);
            m_scheduler.bench(decision.route, m_clock.now() + std::chrono::hours(24 * 365),
                              sh::schedule::BenchReason::ConnectionFailures);
            m_trouble[decision.route] = "asks for credentials (HTTP 407)";
            return std::nullopt;
        }
        sh::harvest::ReplyVerdict verdict = sh::harvest::judgeReply(request, reply.view());
        sh::text::TextList keywords;
        if (verdict.kind == sh::harvest::ReplyKind::Page) {
            // Keywords are read from the raw reply only when it is a page.
            keywords = sh::harvest::suggestionKeywords(reply.view());
            if (keywords.empty() && sh::harvest::isVerificationPage(reply.view()))
                verdict = {sh::harvest::ReplyKind::Blocked, sh::harvest::Block::VerificationPage};
        }
        if (verdict.kind == sh::harvest::ReplyKind::Blocked) {
            // Kept for the AllBenched case; the block is reported to the scheduler, and the
            // request goes out again on a later decision.
            m_lastBlock = verdict.block;
            m_scheduler.finish(decision.ticket, Outcome::Blocked);
            return std::nullopt;
        }
        if (verdict.kind == sh::harvest::ReplyKind::Failed) {
            if (Interrupt::instance().raised())
                return SuggestionFetch::failed("interrupted", true);
            // A direct route never counts as a proxy failure.
            if (!route.direct() && failedAtTheProxy(request)) {
                const auto report = m_scheduler.finish(decision.ticket, Outcome::ConnectionFailed);
                // Recorded only when this failure benched the route. scheduleSettings never sets
                // failuresToBench, so the default count is the one in force.
                if (report.bench)
                    m_trouble[decision.route] = "could not be reached " +
                                                std::to_string(sh::schedule::Settings{}.failuresToBench) +
                                                " times in a row (" + failureCause(request) + ")";
                return std::nullopt;
            }
            // Any other failure is final for this keyword: no other route is tried.
            m_scheduler.finish(decision.ticket, Outcome::Failed);
            return SuggestionFetch::failed(failureCause(request));
        }
        m_scheduler.finish(decision.ticket, Outcome::Done);
        return SuggestionFetch::found(std::move(keywords));
    }

    std::vector<RouteSpec> m_routes;
    bool m_wait = false;
    sh::schedule::SystemClock m_clock;
    sh::schedule::PageScheduler m_scheduler;
    std::size_t m_asked = 0;
    // Used only if the scheduler reports a block before any block was seen here.
    sh::harvest::Block m_lastBlock = sh::harvest::Block::VerificationPage;
    // Keyed by route index, so each route has one message and the latest replaces an earlier one.
    std::map<std::size_t, std::string> m_trouble;
    bool m_stopped = false;
};

std::string minedText(const sh::harvest::MiningResult& mined, SuggestFormat format, bool gbkOut) {
    std::string text;
    // The tab-separated form has a header and is always UTF-8; only the lines form follows the
    // chosen encoding.
    if (format == SuggestFormat::Tsv) {
        text = "keyword\tdepth\tparent\n";
        for (const sh::harvest::MinedKeyword& k : mined.keywords)
            text += oneField(sh::text::utf8(k.keyword), true) + '\t' + std::to_string(k.depth) +
                    '\t' + oneField(sh::text::utf8(k.parent), true) + '\n';
        return text;
    }
    for (const sh::harvest::MinedKeyword& k : mined.keywords)
        text += oneField(gbkOut ? k.keyword.bytes() : sh::text::utf8(k.keyword), false) + '\n';
    return text;
}

// The suggestions of the keyword, of theirs, and so on, decoded, one keyword a line or in
// columns.
int mineSuggestions(const Options& options, const Text& root, Reporter& report, std::ostream& out) {
    const sh::harvest::MiningLimits limits{
        options.depth.value_or(1),
        options.maxKeywords.value_or(sh::harvest::kDefaultMaxMinedKeywords)};
    std::vector<RouteSpec> routes;
    // A route problem is a usage error, reported before any request.
    if (!gatherRoutes(options, report, routes))
        return kExitUsage;
    SuggestionFetcher fetcher(options, std::move(routes));
    const sh::harvest::MiningResult mined = sh::harvest::mineKeywords(
        root, limits, [&fetcher](const Text& keyword) { return fetcher(keyword); });

    const std::string host = sh::harvest::suggestHost().bytes();
    const int failures = static_cast<int>(mined.failures.size());
    if (options.verbose) {
        for (const sh::harvest::MiningFailure& failure : mined.failures)
            report.stream() << singleQuoted(sh::text::utf8(failure.keyword)) << ": " << failure.why
                            << '\n';
        std::string summary =
            singleQuoted(sh::text::utf8(root)) + ": " +
            counted(mined.requests, "request", "requests") + ", " + std::to_string(failures) +
            " failed, " +
            counted(static_cast<long long>(mined.keywords.size()), "keyword", "keywords") +
            " to depth " + std::to_string(limits.depth);
        if (mined.reachedMax)
            summary += "; stopped at the most keywords asked for";
        report.stream() << summary << '\n' << std::flush;
    }
    if (!mined.blocked() && !mined.endedByFailure && mined.requests > 0 &&
        failures == mined.requests) {
        // Only the root was asked, and it failed: there is nothing to print.
        report.error("nothing could be fetched: the request to " + host +
                     " failed: " + (failures > 0 ? mined.failures.back().why : std::string()));
        return kExitFailure;
    }

    const bool gbkOut = options.encoding == Encoding::Gbk;
    // The keywords mined so far are written before any block, interruption or failure is reported,
    // so they are kept.
    if (!writeAll(out,
                  minedText(mined, options.suggestFormat.value_or(SuggestFormat::Lines), gbkOut))) {
        report.error("cannot write to standard output");
        return kExitFailure;
    }

    const std::string mineCount =
        counted(static_cast<long long>(mined.keywords.size()), "keyword", "keywords");
    // Only the first of these that applies sets the exit status: block, then interruption, then
    // proxy trouble; failed keywords alone give only a warning.
    if (mined.blocked()) {
        report.error(host + " answered the request for " +
                     singleQuoted(sh::text::utf8(mined.blockedKeyword)) + " with " +
                     blockName(mined.block) + " (a block); mining stopped there, the " + mineCount +
                     " mined before it are printed. Wait a while or change network before "
                     "asking again.");
        return kExitBlocked;
    }
    if (Interrupt::instance().raised()) {
        report.error("interrupted; the " + mineCount + " mined so far are printed");
        return interruptedExitStatus(Interrupt::instance().signal());
    }
    if (mined.endedByFailure) {
        report.error(fetcher.troubleText() + "; mining stopped there, the " + mineCount +
                     " mined before it are printed.");
        return kExitFailure;
    }
    // Some keywords failed, but the exit is still success.
    if (failures > 0)
        report.warning(std::to_string(failures) + " of " + std::to_string(mined.requests) +
                       " requests failed or timed out; the suggestions of those keywords are "
                       "missing");
    return kExitSuccess;
}

}  // namespace

int runSuggest(const Options& options, std::ostream& out, std::ostream& err) {
    Reporter report(err);
    bool lossy = false;
    // Only the first keyword argument is used.
    const Text keyword = keywordFromArgument(options.keywords.front(), &lossy);
    if (lossy)
        report.warning("the keyword holds characters that GBK lacks; they are sent as '?'");
    const Text address = sh::harvest::suggestionAddress(keyword);
    // Checked here too, so a single keyword that is too long is a usage error before anything is
    // sent.
    if (std::string why = overlongRequestProblem(keyword, address); !why.empty()) {
        report.error(why);
        return kExitUsage;
    }
    if (!options.miningAsked())
        return printSuggestions(options, address, report, out);
    return mineSuggestions(options, keyword, report, out);
}

}  // namespace sh::cli
