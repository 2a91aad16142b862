#pragma once

// siteharvest-cli export: a store's batch written out without fetching anything.

#include <iosfwd>

#include "cli/options.h"

namespace sh::cli {

int runExport(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace sh::cli
