#pragma once

// The stores of a batch: its own (a file, or one in memory) and those whose sites are
// skipped; and the one search service whose pages a store holds.

#include <memory>
#include <string>
#include <vector>

#include "batch/batch_report.h"
#include "store/harvest_store.h"

namespace sh::batch {

struct BatchStores {
    std::unique_ptr<sh::store::HarvestStore> batch;
    std::vector<std::unique_ptr<sh::store::KnownSites>> known;
};

// The key under which a store keeps the address of the search service its pages came
// from; one key per service.
inline constexpr const char* kSearchSourceKey = "source:baidu";

// The address of the search service that this run asks ("http://m.baidu.com", or where
// SITEHARVEST_SEARCH_HOST points), in lower case.
std::string searchSource();

// Keeps a batch to one search service's address: a store that records another address
// than this run's is refused, naming both, since its pages and this run's would be mixed
// in one list; a store that records none yet (new, or made before stores kept it) gets
// this run's. Kept; OtherSource for a store of another address; NotRecorded when the
// address cannot be recorded. Reported in one line either way.
enum class SourceCheck { Kept, OtherSource, NotRecorded };
SourceCheck keepSearchSource(sh::store::HarvestStore& store, BatchReport& report);

}  // namespace sh::batch
