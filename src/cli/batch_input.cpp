/*
 * Turns command-line options into the inputs of a batch: the keyword list, the exclusion list, a
 * size check on a keyword's request and the service settings. gatherKeywords and loadExclusions
 * report through the Reporter and return false when the batch cannot go on. overlongRequestProblem
 * returns its message instead of reporting it.
 */
#include "cli/batch_input.h"

#include <cstring>
#include <filesystem>

#include "batch/proxy_address.h"
#include "cli/keyword_input.h"
#include "text/codepage.h"
#include "text/primitives.h"
#include "web/http_exchange.h"
#include "web/web_request.h"

namespace sh::cli {

using sh::batch::parseProxyAddress;

namespace {

namespace fs = std::filesystem;
using sh::text::utf8;

}  // namespace

bool gatherKeywords(const Options& options, Reporter& report, std::vector<Text>& keywords) {
    for (const std::string& argument : options.keywords) {
        bool lossy = false;
        // A keyword with characters outside GBK is still kept, with a warning.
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
        // An empty keyword file is an error only when no keyword came from the command line
        // either.
        if (file.keywords.empty() && keywords.empty()) {
            report.error("keyword file " + singleQuoted(*options.keywordFile) + " holds no keyword");
            return false;
        }
        // File keywords follow the command-line ones.
        keywords.insert(keywords.end(), file.keywords.begin(), file.keywords.end());
    }
    // Each text that dropRepeatedKeywords returns gets one warning.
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
    // A file named on the command line may be of any kind; the default file must be a regular
    // file.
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
            // read.size is absent when the size could not be told, and the message then says "more
            // than" the bound.
            const std::string size = read.size ? "holds " + std::to_string(*read.size) + " bytes"
                                               : "holds more than " + bound + " bytes";
            report.warning("exclusion file " + singleQuoted(file.string()) + " " + size +
                           "; only the whole lines within its first " + bound + " bytes (" +
                           std::to_string(sh::harvest::kMaxExclusionFileBytes >> 20) +
                           " MiB) are used");
            break;
        }
    }
    // Reached for every state except a named file that could not be read.
    exclusions = std::move(read.lines);
    return true;
}

std::string overlongRequestProblem(const Text& keyword, const Text& address) {
    // Empty when the request fits.
    if (sh::web::requestFits(address))
        return {};
    // The keyword is cut to its first 24 by leftText, with "..." added when it is longer.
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
    // Only the first proxy goes into these settings, password included. One that does not parse
    // leaves the proxy empty, and `problem` is not used here.
    if (!options.proxies.empty()) {
        if (const auto address = parseProxyAddress(options.proxies.front(), problem))
            settings.proxy = Text(address->forConnection());
    }
    settings.compressed = options.compress;
    if (options.userAgent)
        settings.userAgent = Text(*options.userAgent);
    return settings;
}

}  // namespace sh::cli
