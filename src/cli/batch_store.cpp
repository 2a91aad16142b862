#include "cli/batch_store.h"

#include <filesystem>
#include <system_error>

namespace sh::cli {

namespace {

namespace fs = std::filesystem;

bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

}  // namespace

bool openBatchStores(const Options& options, sh::store::HarvestStore::Mode mode,
                     Reporter& report, BatchStores& stores) {
    sh::store::StoreError error;
    for (const std::string& file : options.skipKnown) {
        if (options.storeFile && sameFile(file, *options.storeFile)) {
            report.error("--skip-known " + singleQuoted(file) +
                         " names the batch's own store: every site would be skipped");
            return false;
        }
        auto known = sh::store::KnownSites::open(file, error);
        if (!known) {
            report.error(error.message);
            return false;
        }
        stores.known.push_back(std::move(known));
    }
    if (options.storeFile)
        stores.batch = sh::store::HarvestStore::open(*options.storeFile, mode, error);
    else
        stores.batch = sh::store::HarvestStore::openInMemory(error);
    if (!stores.batch) {
        report.error(error.message);
        return false;
    }
    return true;
}

}  // namespace sh::cli
