#pragma once

// Output from a store: a keyword's stored pages replayed in page order through the same
// repeat check, exclusion list and ranking as a live run, so an interrupted and resumed
// batch writes byte for byte what an uninterrupted one would have.

#include <vector>

#include "batch/keyword_harvest.h"
#include "batch/repeat_rule.h"
#include "harvest/exclusion_list.h"
#include "harvest/seen_set.h"
#include "store/harvest_store.h"

namespace sh::batch {

struct ReplayFilters {
    sh::harvest::ExclusionList exclusions;
    // Stores whose sites are left out (--skip-known): exact sites.
    std::vector<const sh::store::KnownSites*> known;
    // Pages after the one the service said was its last count too.
    bool allPages = false;
    // A row repeats an earlier one with the same site, or with the same registrable
    // domain; within the keyword, or anywhere in the batch (`across`: seenAcross holds
    // what earlier keywords listed).
    Unique unique = Unique::Site;
    bool across = false;
    sh::harvest::SeenSet seenAcross;
    // Fill KeywordHarvest::domainOfRow.
    bool domains = false;
};

// The rows of pages 1..pages of a keyword. A page that is not done gives no row; unless
// filters.allPages, no page after the service's last one counts (parallel requests may
// have fetched some). The repeat check is recorded before the exclusion list and the
// known sites are asked, as in a live run. The error of a failed read, with the rows read
// before it.
sh::store::StoreError replayKeyword(const sh::store::HarvestStore& store, const Text& keyword,
                                    int pages, ReplayFilters& filters, KeywordHarvest& harvest);

}  // namespace sh::batch
