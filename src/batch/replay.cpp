/*
 * Rebuilds one keyword's rows from its stored pages. Each row of each done page goes through the
 * repeat check and then listResult, and each kept row has its page recorded and, when asked, its
 * domain.
 */
#include "batch/replay.h"

#include "harvest/result_extraction.h"
#include "harvest/registrable_domain.h"
#include "harvest/seen_set.h"
#include "text/codepage.h"

namespace sh::batch {

sh::store::StoreError replayKeyword(const sh::store::HarvestStore& store, const Text& keyword,
                                    int pages, ReplayFilters& filters, KeywordHarvest& harvest) {
    harvest.keyword = keyword;
    sh::harvest::SeenSet ownSeen;
    // With `across` the filters' seen set is used, and it carries over into the next keyword's
    // call.
    sh::harvest::SeenSet& seen = filters.across ? filters.seenAcross : ownSeen;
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
        // After a page marked last, later pages are skipped unless allPages is set.
        if (ended || page.state != sh::store::PageState::Done)
            return;
        for (const sh::store::StoredRow& row : page.rows) {
            std::string domain;
            if (filters.unique == Unique::Domain || filters.domains)
                domain = sh::harvest::registrableDomain(sh::text::utf8(row.site));
            const Text key = filters.unique == Unique::Domain ? Text(domain) : row.site;
            // A repeat short-circuits before listResult, and a row that listResult refuses still
            // stays in the seen set.
            if (!seen.add(key) ||
                !sh::harvest::listResult(row.site, row.title, filters.exclusions, harvest.rows,
                                         known))
                continue;
            if (filters.domains)
                harvest.domainOfRow.push_back(std::move(domain));
        }
        // Only the rows this page added get entries: with 3 rows before and 2 kept now, rowCount
        // is 5, and two entries holding this page's number are appended.
        harvest.pageOfRow.resize(static_cast<std::size_t>(harvest.rows.rowCount()), page.page);
        ended = page.last && !filters.allPages;
    });
}

}  // namespace sh::batch
