#pragma once

// siteharvest-cli status: what a store holds, one line per keyword, the batch's totals and
// the routes that still rest.

#include <iosfwd>

#include "cli/options.h"

namespace sh::cli {

int runStatus(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace sh::cli
