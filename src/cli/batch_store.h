#pragma once

// The stores a command works with: the batch's own (--store, or one in memory for a
// search without it) and those whose sites are skipped (--skip-known).

#include <memory>
#include <vector>

#include "cli/options.h"
#include "cli/reporter.h"
#include "store/harvest_store.h"

namespace sh::cli {

struct BatchStores {
    std::unique_ptr<sh::store::HarvestStore> batch;
    std::vector<std::unique_ptr<sh::store::KnownSites>> known;
};

// Opens the --skip-known stores, then --store in `mode`; a search without --store gets a
// store in memory, so its output is made the same way. kExitSuccess, with a warning for a
// store read without being able to finish its journal; otherwise, with one line reported,
// kExitUsage when a --skip-known store is the batch's own, or when the -o file is one of
// the stores or a journal beside one (-wal, -shm, -journal): the output would replace it.
// Files are compared, not names: another path to the same file, a symbolic or a hard link
// is the same file. Else the exit status of the first store that cannot be used. Nothing
// is created then.
int openBatchStores(const Options& options, sh::store::HarvestStore::Mode mode, Reporter& report,
                    BatchStores& stores);

// The exit status for a store's failure: kExitFailure where the store could not be written
// (a full disk, an I/O error, its file moved away from its name during the run), and
// kExitUsage where the file named cannot be used (another search writes it, it is no store
// of ours, of a newer layout, damaged, read-only, or has another name).
int storeExitStatus(const sh::store::StoreError& error);

// The key under which a store keeps the address of the search service its pages came
// from; one key per service.
inline constexpr const char* kSearchSourceKey = "source:baidu";

// The address of the search service that this run asks ("http://m.baidu.com", or where
// SITEHARVEST_SEARCH_HOST points), in lower case.
std::string searchSource();

// Keeps a batch to one search service's address: a store that records another address
// than this run's is refused, naming both, since its pages and this run's would be mixed
// in one list; a store that records none yet (new, or made before stores kept it) gets
// this run's. kExitSuccess; kExitUsage for a store of another address; kExitFailure when
// the address cannot be recorded. Reported in one line either way.
int keepSearchSource(sh::store::HarvestStore& store, Reporter& report);

}  // namespace sh::cli
