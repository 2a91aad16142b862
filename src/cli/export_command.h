#pragma once

// siteharvest-cli export: a store's batch written out without fetching anything.

#include <iosfwd>

#include "cli/options.h"

namespace sh::cli {

// outputIsTerminal: `out` is a terminal.
int runExport(const Options& options, std::ostream& out, std::ostream& err,
              bool outputIsTerminal);

}  // namespace sh::cli
