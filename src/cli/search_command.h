#pragma once

// siteharvest-cli search: harvest the result pages of each keyword.

#include <iosfwd>

#include "cli/options.h"

namespace sh::cli {

int runSearch(const Options& options, std::ostream& out, std::ostream& err, bool showProgress);

}  // namespace sh::cli
