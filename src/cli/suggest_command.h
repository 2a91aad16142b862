#pragma once

// siteharvest-cli suggest: the suggestion service's completions of a keyword.

#include <iosfwd>

#include "cli/options.h"

namespace sh::cli {

int runSuggest(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace sh::cli
