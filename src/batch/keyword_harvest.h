#pragma once

// One keyword's rows as a batch replays them from its store for the output.

#include <string>
#include <vector>

#include "harvest/result_list.h"
#include "text/text.h"

namespace sh::batch {

using sh::harvest::ResultList;
using sh::text::Text;

// One keyword's run: its own seen set, ranks from 0.
struct KeywordHarvest {
    Text keyword;                // GBK
    ResultList rows;             // rank, site, title (GBK), as the window lists them
    std::vector<int> pageOfRow;  // 1-based page of each row, parallel to rows
    // The registrable domain of each row's site (UTF-8), parallel to rows; empty when the
    // output does not need them.
    std::vector<std::string> domainOfRow;
};

}  // namespace sh::batch
