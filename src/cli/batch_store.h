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
// store in memory, so its output is made the same way. False, with one line reported,
// when a store cannot be used (another process writes it, it is no store of ours, of a
// newer schema, damaged, read-only...), when a --skip-known store is the batch's own, or
// when the -o file is one of the stores or a journal beside one (-wal, -shm, -journal):
// the output would replace it. Files are compared, not names: another path to the same
// file, a symbolic or a hard link is the same file. Nothing is created then.
bool openBatchStores(const Options& options, sh::store::HarvestStore::Mode mode,
                     Reporter& report, BatchStores& stores);

}  // namespace sh::cli
