#include "cli/suggest_command.h"

#include <chrono>
#include <ostream>

#include "cli/batch_input.h"
#include "cli/keyword_input.h"
#include "cli/output_sink.h"
#include "cli/reporter.h"
#include "cli/search_run.h"
#include "harvest/harvest_run.h"
#include "harvest/keyword_mining.h"
#include "harvest/services.h"
#include "harvest/suggestions.h"
#include "harvest/verification_page.h"
#include "text/codepage.h"
#include "text/primitives.h"

namespace sh::cli {

namespace {

using sh::harvest::SuggestionFetch;

// Line breaks (and, in a column, tabs) become spaces: one keyword is one line, or one field.
std::string oneField(std::string text, bool tabsToo) {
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
    sh::harvest::ReplyVerdict verdict = sh::harvest::judgeReply(request);
    const Text replyText = sh::text::toText(reply);
    const sh::text::TextList items = sh::harvest::suggestionItems(replyText);
    if (verdict.kind == sh::harvest::ReplyKind::Page && items.empty() &&
        sh::harvest::isVerificationPage(replyText.view()))
        verdict = {sh::harvest::ReplyKind::Blocked, sh::harvest::Block::VerificationPage};
    if (verdict.kind == sh::harvest::ReplyKind::Blocked) {
        report.error(host + " answered with " + blockName(verdict.block) +
                     " (a block). Wait a while or change network before asking again.");
        return kExitBlocked;
    }
    if (verdict.kind == sh::harvest::ReplyKind::Failed) {
        report.error("nothing could be fetched: the request to " + host +
                     " failed: " + failureCause(request));
        return kExitFailure;
    }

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

// Asks the service for one keyword's suggestions as the search asks for a page: the same
// settings and pause between requests, a block told by status, redirect or page, and
// trouble with the proxy ending the run.
class SuggestionFetcher {
public:
    explicit SuggestionFetcher(const Options& options)
        : m_settings(serviceSettings(options)),
          m_pacer(std::chrono::milliseconds(options.delayMs)) {}

    SuggestionFetch operator()(const Text& keyword) {
        const Text address = sh::harvest::suggestionAddress(keyword);
        if (std::string why = overlongRequestProblem(keyword, address); !why.empty())
            return SuggestionFetch::failed(why);
        m_pacer.beforeRequest();
        sh::web::RequestDetails request;
        const sh::text::Bytes reply = sh::harvest::requestService(address, m_settings, &request);
        if (request.proxyWantsCredentials())
            return SuggestionFetch::failed("the proxy asks for credentials (HTTP 407)", true);
        const sh::harvest::ReplyVerdict verdict = sh::harvest::judgeReply(request);
        if (verdict.kind == sh::harvest::ReplyKind::Blocked)
            return SuggestionFetch::blocked(verdict.block);
        if (verdict.kind == sh::harvest::ReplyKind::Failed) {
            m_proxyFailuresInARow = failedAtTheProxy(request) ? m_proxyFailuresInARow + 1 : 0;
            return SuggestionFetch::failed(failureCause(request),
                                           m_proxyFailuresInARow >= kProxyFailuresToStop);
        }
        m_proxyFailuresInARow = 0;
        sh::text::TextList keywords = sh::harvest::suggestionKeywords(reply.view());
        if (keywords.empty() && sh::harvest::isVerificationPage(reply.view()))
            return SuggestionFetch::blocked(sh::harvest::Block::VerificationPage);
        return SuggestionFetch::found(std::move(keywords));
    }

    bool proxyUnreachable() const { return m_proxyFailuresInARow >= kProxyFailuresToStop; }

private:
    sh::harvest::ServiceSettings m_settings;
    RequestPacer m_pacer;
    int m_proxyFailuresInARow = 0;
};

std::string minedText(const sh::harvest::MiningResult& mined, SuggestFormat format, bool gbkOut) {
    std::string text;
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
    SuggestionFetcher fetcher(options);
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
    if (!writeAll(out,
                  minedText(mined, options.suggestFormat.value_or(SuggestFormat::Lines), gbkOut))) {
        report.error("cannot write to standard output");
        return kExitFailure;
    }

    const std::string mineCount =
        counted(static_cast<long long>(mined.keywords.size()), "keyword", "keywords");
    if (mined.blocked()) {
        report.error(host + " answered the request for " +
                     singleQuoted(sh::text::utf8(mined.blockedKeyword)) + " with " +
                     blockName(mined.block) + " (a block); mining stopped there, the " + mineCount +
                     " mined before it are printed. Wait a while or change network before "
                     "asking again.");
        return kExitBlocked;
    }
    if (mined.endedByFailure) {
        const std::string proxy = singleQuoted(options.proxy.value_or(std::string()));
        report.error(fetcher.proxyUnreachable()
                         ? "could not get through the proxy " + proxy + " " +
                               std::to_string(kProxyFailuresToStop) +
                               " times in a row (it could not be reached, or gave no reply in "
                               "time); mining stopped there, the " +
                               mineCount + " mined before it are printed."
                         : "the proxy " + proxy +
                               " asks for credentials (HTTP 407); mining stopped there, the " +
                               mineCount +
                               " mined before it are printed. Give them in the address "
                               "(http://USER:PASSWORD@HOST:PORT).");
        return kExitFailure;
    }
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
    const Text keyword = keywordFromArgument(options.keywords.front(), &lossy);
    if (lossy)
        report.warning("the keyword holds characters that GBK lacks; they are sent as '?'");
    const Text address = sh::harvest::suggestionAddress(keyword);
    if (std::string why = overlongRequestProblem(keyword, address); !why.empty()) {
        report.error(why);
        return kExitUsage;
    }
    if (!options.miningAsked())
        return printSuggestions(options, address, report, out);
    return mineSuggestions(options, keyword, report, out);
}

}  // namespace sh::cli
