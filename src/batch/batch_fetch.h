#pragma once

// The fetching of a batch: every page the store does not hold as done goes out through
// the routes the scheduler picks, up to `jobs` at once on worker threads, and is recorded
// in the store as soon as it is read. The service is known only through its page source:
// it builds each request and reads each reply. The output is written afterwards, from the
// store.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_report.h"
#include "batch/routes.h"
#include "batch/stop_signal.h"
#include "engines/baidu.h"
#include "engines/page_source.h"
#include "schedule/clock.h"
#include "schedule/page_scheduler.h"
#include "store/harvest_store.h"
#include "text/text.h"

namespace sh::batch {

using sh::text::Text;

struct FetchSettings {
    // The service asked; never null.
    const sh::engines::PageSource* source = &sh::engines::baiduSource();
    // "host" or "host:port" in place of the service's own (PageSource::request). Baidu's
    // source finds SITEHARVEST_SEARCH_HOST by itself; nothing here leaves it to that.
    std::optional<std::string> hostOverride;
    std::vector<RouteSpec> routes;
    sh::schedule::Settings schedule;
    // When every route rests: sleep until the first is back instead of stopping.
    bool wait = false;
    // Fetch the pages after the service's last one too.
    bool allPages = false;
    // On a terminal: the status line, and the countdown of a wait.
    bool showProgress = false;
    bool verbose = false;
};

// What one keyword's pages did in this run.
struct KeywordCounts {
    int requests = 0;  // attempts, those that went out again included
    int fetched = 0;   // pages read or failed for good (those not tried again)
    int failures = 0;  // of those, the failed ones
    int blocks = 0;
    int stored = 0;  // pages the store already held as done when the run began
    int planned = 0;  // pages this run set out to fetch
};

// A block the service gave: which page, through which route, how.
struct BlockSeen {
    std::size_t keyword = 0;
    int page = 0;
    std::size_t route = 0;
    sh::engines::Block block = sh::engines::Block::None;
};

struct FetchOutcome {
    enum class Stop {
        Finished,     // every page was tried
        AllBenched,   // every route rests (a block, or a proxy that does not work)
        Interrupted,  // the stop signal was raised
        StoreFailed,  // a page could not be recorded: the store keeps those before it
    };
    Stop stop = Stop::Finished;
    std::vector<KeywordCounts> counts;  // per keyword, in batch order
    int requests = 0;
    int failures = 0;
    int oversizedHeaders = 0;
    std::optional<BlockSeen> lastBlock;
    // AllBenched: why each route rests, and when the first is back.
    std::vector<sh::schedule::BenchReason> reasons;
    sh::schedule::TimePoint until{};
    // Why a proxy was benched for not working, by route.
    std::map<std::size_t, std::string> routeTrouble;
    std::string storeError;
    std::uint64_t bytesReceived = 0;
};

struct BatchKeyword {
    Text keyword;  // GBK
    std::string label;  // for messages: the keyword, numbered when there are several
};

// Fetches pages 1..pages of each keyword that the store does not hold as done (failed and
// blocked ones again), in batch order, and records each in the store. Messages (warnings,
// --verbose notes, the status line) go to `report`. Once `stop` is raised, requests in
// flight are given up and the run ends with what finished recorded.
FetchOutcome fetchBatch(const std::vector<BatchKeyword>& keywords, int pages,
                        sh::store::HarvestStore& store, const FetchSettings& settings,
                        const sh::schedule::Clock& clock, BatchReport& report, StopSignal& stop);

// "21:45" for a time today, "Dec 13 21:45" otherwise, in local time.
std::string clockTime(sh::schedule::TimePoint when, sh::schedule::TimePoint now);
// "1h05m", "12m30s", "40s".
std::string durationText(std::chrono::seconds span);

}  // namespace sh::batch
