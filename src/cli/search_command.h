#pragma once

// siteharvest-cli search: harvest the result pages of each keyword.

#include <iosfwd>

#include "cli/options.h"

namespace sh::cli {

// outputIsTerminal: `out` is a terminal.
int runSearch(const Options& options, std::ostream& out, std::ostream& err, bool showProgress,
              bool outputIsTerminal);

}  // namespace sh::cli
