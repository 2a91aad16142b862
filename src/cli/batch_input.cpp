#include "cli/batch_input.h"

#include <cstring>
#include <filesystem>

#include "cli/keyword_input.h"
#include "cli/proxy_address.h"
#include "text/codepage.h"
#include "text/primitives.h"
#include "web/http_exchange.h"
#include "web/web_request.h"

namespace sh::cli {

namespace {

namespace fs = std::filesystem;
using sh::text::utf8;
using Outcome = sh::web::RequestDetails::Outcome;

std::string mebibytes(std::size_t bytes) {
    return std::to_string(bytes >> 20) + " MiB";
}

std::string withCause(std::string what, const std::string& error) {
    return error.empty() ? what : what + " (" + error + ")";
}

}  // namespace

bool gatherKeywords(const Options& options, Reporter& report, std::vector<Text>& keywords) {
    for (const std::string& argument : options.keywords) {
        bool lossy = false;
        keywords.push_back(keywordFromArgument(argument, &lossy));
        if (lossy)
            report.warning("keyword " + singleQuoted(argument) +
                           " holds characters that GBK lacks; they are searched as '?'");
    }
    if (options.keywordFile) {
        KeywordFile file = readKeywordFile(*options.keywordFile);
        if (!file.error.empty()) {
            report.error("cannot read keyword file " + singleQuoted(*options.keywordFile) + ": " +
                         file.error);
            return false;
        }
        for (const std::string& warning : file.warnings)
            report.warning("keyword file " + singleQuoted(*options.keywordFile) + ": " + warning);
        if (file.keywords.empty() && keywords.empty()) {
            report.error("keyword file " + singleQuoted(*options.keywordFile) + " holds no keyword");
            return false;
        }
        keywords.insert(keywords.end(), file.keywords.begin(), file.keywords.end());
    }
    for (const Text& repeated : dropRepeatedKeywords(keywords))
        report.warning("keyword " + singleQuoted(utf8(repeated)) +
                       " is listed more than once; it is harvested once");
    return true;
}

bool loadExclusions(const Options& options, Reporter& report,
                    sh::harvest::ExclusionList& exclusions) {
    using sh::harvest::ExclusionFile;
    using sh::harvest::FileKinds;
    const bool named = options.excludeFile.has_value();
    const fs::path file = named ? fs::path(*options.excludeFile) : sh::harvest::exclusionFilePath();
    ExclusionFile read =
        sh::harvest::readExclusionFile(file, named ? FileKinds::Any : FileKinds::RegularOnly);
    switch (read.state) {
        case ExclusionFile::State::Read:
            break;
        case ExclusionFile::State::Missing:
        case ExclusionFile::State::Unreadable:
            // Asked for by name, so a file that cannot be read is an error, unlike the
            // default file, which simply may not be there.
            if (named) {
                report.error("cannot read exclusion file " + singleQuoted(file.string()) + ": " +
                             std::strerror(read.error));
                return false;
            }
            break;
        case ExclusionFile::State::NotRegular:
            report.warning("exclusion file " + singleQuoted(file.string()) +
                           " is not a regular file; it is ignored");
            break;
        case ExclusionFile::State::Cut: {
            const std::string bound = std::to_string(sh::harvest::kMaxExclusionFileBytes);
            const std::string size = read.size ? "holds " + std::to_string(*read.size) + " bytes"
                                               : "holds more than " + bound + " bytes";
            report.warning("exclusion file " + singleQuoted(file.string()) + " " + size +
                           "; only the whole lines within its first " + bound + " bytes (" +
                           std::to_string(sh::harvest::kMaxExclusionFileBytes >> 20) +
                           " MiB) are used");
            break;
        }
    }
    exclusions = std::move(read.lines);
    return true;
}

std::string overlongRequestProblem(const Text& keyword, const Text& address) {
    if (sh::web::requestFits(address))
        return {};
    const std::string shown =
        utf8(sh::text::leftText(keyword, 24)) + (keyword.size() > 24 ? "..." : "");
    return "keyword " + singleQuoted(shown) + " is too long: its request would take " +
           std::to_string(sh::web::requestHeadBytes(address)) + " bytes, more than the " +
           std::to_string(sh::web::kMaxRequestHeadBytes) + " that can be sent";
}

sh::harvest::ServiceSettings serviceSettings(const Options& options) {
    sh::harvest::ServiceSettings settings;
    settings.timeoutSeconds = options.timeoutSeconds;
    std::string problem;
    if (!options.proxies.empty()) {
        if (const auto address = parseProxyAddress(options.proxies.front(), problem))
            settings.proxy = Text(address->forConnection());
    }
    settings.compressed = options.compress;
    if (options.userAgent)
        settings.userAgent = Text(*options.userAgent);
    return settings;
}

std::string failureCause(const sh::web::RequestDetails& request) {
    switch (request.outcome) {
        case Outcome::Completed:
            if (request.bodyCut)
                return "the reply passed the " + mebibytes(sh::web::kMaxBodyBytes) +
                       " cap and was dropped";
            return request.succeeded() ? std::string()
                                       : "HTTP " + std::to_string(request.status);
        case Outcome::TimedOut:
            return "no reply within the time limit";
        case Outcome::CutOff:
            return withCause("the reply was cut off", request.error);
        case Outcome::ConnectFailed:
            if (request.proxyCouldNotReachServer)
                return withCause("the proxy could not reach the server: its name may not "
                                 "resolve, or the proxy may be at fault",
                                 request.error);
            return withCause(request.proxyFailed ? "could not connect through the proxy"
                                                 : "could not connect",
                             request.error);
        case Outcome::HeadersTooLarge:
            return withCause("the reply's headers passed the size libcurl accepts (300 KiB in "
                             "all, 100 KiB a line), so its body was not read",
                             request.error);
        case Outcome::RequestTooLarge:
        case Outcome::NotSent:
            return withCause("the request could not be sent", request.error);
        case Outcome::TransferFailed:
            return withCause("the transfer failed", request.error);
    }
    return "the request failed";
}

std::vector<std::string> pageNotes(const sh::harvest::FetchedPage& page) {
    std::vector<std::string> notes;
    const sh::web::RequestDetails& request = page.request;
    if (page.verdict.kind == sh::harvest::ReplyKind::Failed)
        notes.push_back(failureCause(request));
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

std::string blockName(sh::harvest::Block block) {
    using sh::harvest::Block;
    switch (block) {
        case Block::VerificationPage:
            return "its verification page";
        case Block::VerificationRedirect:
            return "a redirect to its verification page";
        case Block::Http429:
            return "HTTP 429";
        case Block::Http403:
            return "HTTP 403";
        case Block::None:
            break;
    }
    return "a block";
}

}  // namespace sh::cli
