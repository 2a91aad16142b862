#pragma once

// Where a command's text goes: the -o file, replaced only once complete, or standard
// output.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "batch/keyword_harvest.h"
#include "cli/options.h"
#include "cli/reporter.h"

namespace sh::cli {

using sh::batch::KeywordHarvest;
using sh::harvest::ResultList;
using sh::text::Text;

// Checked before a harvest, so a typo does not cost a whole run. False, with the error
// reported, when the file cannot be written.
bool checkOutputFile(const std::optional<std::string>& file, Reporter& report);

// Checked before a harvest too: a workbook is no text for a terminal, so xlsx without -o
// onto a terminal is refused. False, with the usage error reported, when refused.
bool checkOutputDestination(const Options& options, bool outputIsTerminal, Reporter& report);

// Writes the harvests in options.format to the -o file (replaced only once complete) or
// to `out`; warns of sites a workbook could not link. False, with the error reported,
// when that failed.
bool writeHarvests(const Options& options, const std::vector<KeywordHarvest>& harvests,
                   std::ostream& out, Reporter& report);

// Writes the text to the file (atomically) or to `out`. False, with the error reported,
// when that failed.
bool writeOutput(const std::optional<std::string>& file, const std::string& text,
                 std::ostream& out, Reporter& report);

// Writes the whole text and flushes; false when the stream failed.
bool writeAll(std::ostream& out, const std::string& text);

}  // namespace sh::cli
