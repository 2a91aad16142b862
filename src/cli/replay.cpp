#include "cli/replay.h"

#include "harvest/result_extraction.h"
#include "harvest/seen_set.h"

namespace sh::cli {

sh::store::StoreError replayKeyword(const sh::store::HarvestStore& store, const Text& keyword,
                                    int pages, const ReplayFilters& filters,
                                    KeywordHarvest& harvest) {
    harvest.keyword = keyword;
    sh::harvest::SeenSet seen;
    std::function<bool(const Text&)> known;
    if (!filters.known.empty()) {
        known = [&filters](const Text& site) {
            for (const sh::store::KnownSites* sites : filters.known)
                if (sites->contains(site))
                    return true;
            return false;
        };
    }
    bool ended = false;
    return store.forEachPage(keyword, pages, [&](const sh::store::PageRecord& page) {
        if (ended || page.state != sh::store::PageState::Done)
            return;
        for (const sh::store::StoredRow& row : page.rows)
            sh::harvest::appendResult(row.site, row.title, seen, filters.exclusions, harvest.rows,
                                      known);
        harvest.pageOfRow.resize(static_cast<std::size_t>(harvest.rows.rowCount()), page.page);
        ended = page.last && !filters.allPages;
    });
}

}  // namespace sh::cli
