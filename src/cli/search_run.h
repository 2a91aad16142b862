#pragma once

// The search command's harvest: each keyword is fetched page by page exactly as the
// window's search button does it (same addresses, offsets from 10, the same readers,
// seen set and exclusion list), and the page that gave each row is noted.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "harvest/exclusion_list.h"
#include "harvest/harvest_run.h"
#include "harvest/result_list.h"
#include "harvest/services.h"
#include "text/text.h"

namespace sh::cli {

using sh::harvest::Block;
using sh::harvest::ExclusionList;
using sh::harvest::ResultList;
using sh::text::Bytes;
using sh::text::Text;

// Trouble with the proxy that ends a batch: no later request would fare better.
enum class ProxyTrouble {
    None,
    Credentials,  // it answered 407
    Unreachable,  // three requests in a row could not connect through it or timed out
};

// One keyword's run: its own seen set, ranks from 0.
struct KeywordHarvest {
    Text keyword;                // GBK
    ResultList rows;             // rank, site, title (GBK), as the window lists them
    std::vector<int> pageOfRow;  // 1-based page of each row, parallel to rows
    int requests = 0;
    int failures = 0;  // pages that gave no page: see sh::harvest::ReplyKind::Failed
    int blockedPage = 0;  // the page the service blocked; 0: none
    Block block = Block::None;
    ProxyTrouble proxyTrouble = ProxyTrouble::None;
    // Failed requests whose reply headers passed the size libcurl accepts.
    int oversizedHeaders = 0;
    // What went wrong or was cut short on a page, one line each ("page 3: ..."), for
    // --verbose.
    std::vector<std::string> notes;
};

// Keeps a pause between two consecutive requests, also across keywords; none before
// the first.
class RequestPacer {
public:
    explicit RequestPacer(std::chrono::milliseconds delay) : m_delay(delay) {}
    void beforeRequest();

private:
    std::chrono::milliseconds m_delay;
    bool m_first = true;
};

// What the keywords of one batch share: how requests are made, the pause between them,
// and the run of failed connections through the proxy.
struct BatchRequests {
    sh::harvest::ServiceSettings settings;
    RequestPacer pacer;
    int proxyFailuresInARow = 0;
};

// Connection failures in a row through the proxy after which a batch stops.
inline constexpr int kProxyFailuresToStop = 3;

// What --verbose says about one fetched page: why it failed, whether its body was cut at
// the cap, whether lines were given up. Nothing for a page that went well.
std::vector<std::string> pageNotes(const sh::harvest::FetchedPage& page);

// Called before each page is fetched: page (1-based), pages, rows listed so far.
using ProgressFunction = std::function<void(int page, int pages, int rows)>;

// Harvests pages 1..pages of a GBK keyword. A failed page adds no row and is counted in
// `failures`; a block ends the run there (`blockedPage`), since every further request
// would only deepen it; so does trouble with the proxy.
KeywordHarvest harvestPages(const Text& keyword, int pages, const ExclusionList& exclusions,
                            BatchRequests& batch, const ProgressFunction& progress = {});

}  // namespace sh::cli
