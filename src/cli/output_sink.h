#pragma once

// Where a command's text goes: the -o file, replaced only once complete, or standard
// output.

#include <iosfwd>
#include <optional>
#include <string>

#include "cli/reporter.h"

namespace sh::cli {

// Checked before a harvest, so a typo does not cost a whole run. False, with the error
// reported, when the file cannot be written.
bool checkOutputFile(const std::optional<std::string>& file, Reporter& report);

// Writes the text to the file (atomically) or to `out`. False, with the error reported,
// when that failed.
bool writeOutput(const std::optional<std::string>& file, const std::string& text,
                 std::ostream& out, Reporter& report);

// Writes the whole text and flushes; false when the stream failed.
bool writeAll(std::ostream& out, const std::string& text);

}  // namespace sh::cli
