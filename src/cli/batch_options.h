#pragma once

// The batch's settings as the command line's options give them: its routes, the filters of
// its output, its stores.

#include <vector>

#include "batch/batch_store.h"
#include "batch/replay.h"
#include "batch/routes.h"
#include "cli/options.h"
#include "cli/reporter.h"
#include "store/harvest_store.h"

namespace sh::cli {

using sh::batch::BatchStores;
using sh::batch::ReplayFilters;
using sh::batch::RouteSpec;

// The proxies of --proxy, then those of --proxy-file (one address a line, UTF-8 with or
// without a byte-order mark; blank lines and lines beginning with '#' are skipped, blanks
// around an address dropped), each route once (the first spelling of a route is used, with
// a warning when a later one gives another password), in that order; the direct
// connection alone when there are none. Every route gets the request settings of the
// options. False, with the error reported, when the proxy file cannot be read or one of
// its lines is no usable proxy address (its number is named).
bool gatherRoutes(const Options& options, Reporter& report, std::vector<RouteSpec>& routes);

// The filters the options ask for, the exclusion list loaded (the known sites are the
// caller's). False, with the error reported, when a named exclusion file cannot be read.
bool replayFiltersFor(const Options& options, Reporter& report, ReplayFilters& filters);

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

// keepSearchSource as an exit status: kExitSuccess, kExitUsage for a store of another
// address, kExitFailure when the address cannot be recorded.
int keepSearchSourceStatus(sh::store::HarvestStore& store, Reporter& report);

}  // namespace sh::cli
