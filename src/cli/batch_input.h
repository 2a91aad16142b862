#pragma once

// What the search and export commands read before they work: the keywords, the
// exclusion list, the request settings.

#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/reporter.h"
#include "harvest/exclusion_list.h"
#include "harvest/harvest_run.h"
#include "harvest/services.h"
#include "text/text.h"
#include "web/request_details.h"

namespace sh::cli {

using sh::text::Text;

// The keywords of the command line, then those of the keyword file, as GBK, each once (a
// repeat is dropped with a warning). Warns about characters GBK lacks and about a file
// whose encoding was a guess. False, with the error reported, when the keyword file
// cannot be used or holds no keyword while the command line names none.
bool gatherKeywords(const Options& options, Reporter& report, std::vector<Text>& keywords);

// The exclusion list for the run. A file named with -x must be readable, and is read
// whatever its kind (a FIFO or a pipe to its end); the default file beside the program
// may be missing, and is used only when it is a regular file. False, with the error
// reported, when the named file cannot be read.
bool loadExclusions(const Options& options, Reporter& report, sh::harvest::ExclusionList& exclusions);

// libcurl sends no request whose head passes its cap, and a keyword goes into the head
// twice (address and Referer), percent-encoded: some 170 KB of ASCII are too many. Empty
// when the request can be sent; the reason otherwise.
std::string overlongRequestProblem(const Text& keyword, const Text& address);

// The request settings the options ask for, through the first proxy given (if any).
sh::harvest::ServiceSettings serviceSettings(const Options& options);

}  // namespace sh::cli
