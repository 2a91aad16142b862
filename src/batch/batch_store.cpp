/*
 * Ties a store to the address of the search service its pages came from. searchSource cuts the
 * address of a page request down to scheme, host and port in lower case. keepSearchSource compares
 * that with what the store's metadata holds under kSearchSourceKey, and writes it only when
 * nothing is there yet.
 */
#include "batch/batch_store.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "harvest/harvest_run.h"

namespace sh::batch {

std::string searchSource() {
    // Scheme and host of the address a page is asked at, port included.
    std::string address = sh::harvest::searchAddress(sh::text::Text("x"), 1).bytes();
    const std::size_t host = address.find("://");
    const std::size_t path = address.find('/', host == std::string::npos ? 0 : host + 3);
    if (path != std::string::npos)
        address.resize(path);
    std::transform(address.begin(), address.end(), address.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return address;
}

SourceCheck keepSearchSource(sh::store::HarvestStore& store, BatchReport& report) {
    const std::string source = searchSource();
    const std::optional<std::string> recorded = store.metadata(kSearchSourceKey);
    if (recorded && *recorded == source)
        return SourceCheck::Kept;
    // A recorded address is never overwritten here.
    if (recorded) {
        report.error("the store " + singleQuoted(store.file().string()) +
                     " holds pages that the search service baidu answered at " + *recorded +
                     ", and this run would ask it at " + source +
                     ": the two would be mixed in one list. Use another store, or set "
                     "SITEHARVEST_SEARCH_HOST as for the earlier runs of this batch.");
        return SourceCheck::OtherSource;
    }
    if (const sh::store::StoreError error = store.setMetadata(kSearchSourceKey, source); error) {
        report.error(error.message);
        return SourceCheck::NotRecorded;
    }
    return SourceCheck::Kept;
}

}  // namespace sh::batch
