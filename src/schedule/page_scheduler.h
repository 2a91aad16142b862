#pragma once

// Which page of a batch goes out next, and through which route.
//
// A route is one way to the service: a proxy, or the direct connection. Parallel requests
// are spread over keywords first: the next page is the lowest one of the keyword with the
// fewest pages in flight, the earliest keyword of the batch among equals. So with one job
// pages go out in batch order (keyword by keyword, each keyword's pages ascending); with N
// jobs and at least N keywords that have pages left, a keyword never has two pages in flight,
// and a keyword's pages past its last one (which nobody knows until it is read) cost at most
// N-1 requests. A page handed back for another try goes to the front.
//
// Pages still to do are kept as ranges per keyword, never one by one: what the scheduler
// holds grows with the keywords and the gaps between pages, not with the pages asked for. Requests take the routes in turn, skipping a route that is
// busy, benched or still in its pause: each route waits a pause drawn uniformly from
// [delayMin, delayMax] after each of its own requests (none before its first), because the
// service counts requests per address, not per batch. A route the service blocks, or a
// proxy that fails to connect failuresToBench times in a row, is benched for the cooldown
// and comes back with a clean count.
//
// The scheduler is a state machine the caller drives: next() says what to do now, finish()
// takes the outcome of a started page. It starts no thread, never sleeps and never throws;
// the caller owns the threads and calls it under its own lock (not for concurrent use).
// The clock is read on every call and must outlive the scheduler.

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "schedule/clock.h"

namespace sh::schedule {

struct Route {
    std::string name;  // for the caller's messages; the scheduler does not read it
    bool direct = false;
};

struct PageRef {
    std::size_t keyword = 0;  // index into the batch
    int page = 0;

    // Batch order.
    friend auto operator<=>(const PageRef&, const PageRef&) = default;
};

enum class BenchReason { Block, ConnectionFailures };

struct Bench {
    TimePoint until{};
    BenchReason reason = BenchReason::Block;
};

// Out-of-range values are brought into range rather than refused: jobs and failuresToBench
// at least 1, durations from 0 to ten years (so that now + cooldown cannot overflow the
// clock), and delayMin/delayMax swapped when given the wrong way round.
struct Settings {
    int jobs = 1;
    std::chrono::milliseconds cooldown = std::chrono::minutes(30);
    std::chrono::milliseconds delayMin{0};
    std::chrono::milliseconds delayMax{0};
    int failuresToBench = 3;
};

enum class Outcome {
    Done,              // rows read
    LastPage,          // rows read, and the service has no page after this one
    Failed,            // not tried again in this run
    Blocked,           // the service blocked the route
    ConnectionFailed,  // no connection or no answer through the route
};

class PageScheduler {
public:
    // An empty route list means the direct connection alone. random01 gives the pauses'
    // randomness, a value in [0, 1) (values outside are clamped); left empty, an engine
    // seeded from std::random_device.
    PageScheduler(std::vector<Route> routes, Settings settings, const Clock& clock,
                  std::function<double()> random01 = {});

    // Queues pages of a keyword, whatever the order of the calls. A page still waiting to go
    // out is not queued twice; pages above a last page the service reported for that keyword
    // are not queued at all, and neither are pages below 1.
    void addPages(std::size_t keyword, const std::vector<int>& pages);
    // The same for pages first..last; nothing when last < first.
    void addPageRange(std::size_t keyword, int first, int last);

    // Benches a route, as when the caller restores benches a previous run stored. Ignored
    // for an unknown route and for a bench already over; a route benched longer already
    // keeps its longer bench. A bench resets the route's count of connection failures.
    void bench(std::size_t route, TimePoint until, BenchReason reason);

    struct Decision {
        enum class Kind {
            Start,       // fetch `page` through `route` now; in flight until finish(ticket)
            WaitUntil,   // nothing can start before `until`, unless a page in flight ends
            WaitForJob,  // nothing can start until a page in flight ends
            AllBenched,  // every route benched, nothing in flight: the first is back at `until`
            Finished,    // nothing pending, nothing in flight
        };
        Kind kind = Kind::Finished;
        PageRef page;
        std::size_t route = 0;
        std::uint64_t ticket = 0;
        TimePoint until{};
        // AllBenched only: why each route is benched, by route index. A caller that stops
        // tells a block (status 3) from proxies that only failed to connect.
        std::vector<BenchReason> reasons;
    };
    Decision next();

    struct Report {
        bool requeued = false;       // the page goes out again, first, maybe through another route
        std::optional<Bench> bench;  // this outcome benched the page's route
        // Pages of the page's keyword this outcome took out of the queue: those above a
        // last page, or the page itself when it would be retried above one.
        std::vector<int> dropped;
    };
    // Takes the outcome of a started page. Pages above a LastPage that are in flight finish
    // as reported. Through the direct route a connection failure is a failed page and never
    // benches it: no other route would do better. An unknown or already finished ticket is
    // ignored, in every build, and gives an empty report.
    Report finish(std::uint64_t ticket, Outcome outcome);

    std::size_t pending() const { return m_retries.size() + m_freshCount; }
    std::size_t inFlight() const { return m_inFlight.size(); }
    // At clock.now().
    std::size_t routesBenched() const;
    // Empty when the route is not benched at clock.now(), or unknown.
    std::optional<Bench> benchOf(std::size_t route) const;
    const std::vector<Route>& routes() const { return m_routes; }

private:
    struct RouteState {
        bool busy = false;
        TimePoint readyAt = TimePoint::min();  // the end of its pause
        std::optional<Bench> bench;            // may be over; see benchedAt
        int failuresInRow = 0;
    };
    struct Started {
        PageRef page;
        std::size_t route = 0;
    };

    bool benchedAt(const RouteState& state, TimePoint now) const;
    std::chrono::milliseconds drawPause();
    // Puts a page back at the front, or drops it when it lies above its keyword's last page.
    void requeue(PageRef page, Report& report);
    // The keyword whose lowest fresh page may go out now; nothing when every keyword with
    // fresh pages already has `jobs` pages in flight past its lowest unfinished one.
    std::optional<std::size_t> nextKeyword() const;
    // The page to go out next, taken out of the queue: a retry, else the lowest fresh page
    // of nextKeyword(), which must exist.
    PageRef takeNext();
    void startedPage(PageRef page);
    void endedPage(PageRef page);
    void dropAbove(std::size_t keyword, int last, std::vector<int>& dropped);

    // Pages of one keyword never started: disjoint ranges first -> last, ascending.
    struct KeywordQueue {
        std::map<int, int> spans;
        std::multiset<int> flying;  // its pages in flight
        int inFlight() const { return static_cast<int>(flying.size()); }
    };

    std::vector<Route> m_routes;
    std::vector<RouteState> m_states;
    Settings m_settings;
    const Clock& m_clock;
    std::function<double()> m_random01;

    std::deque<PageRef> m_retries;  // in front of the fresh pages, most recent first
    std::map<std::size_t, KeywordQueue> m_keywords;  // only keywords with pages or in flight
    // Keywords with fresh pages, by (pages in flight, keyword): the first goes next.
    std::set<std::pair<int, std::size_t>> m_ready;
    std::size_t m_freshCount = 0;
    std::map<std::size_t, int> m_lastPages;
    std::unordered_map<std::uint64_t, Started> m_inFlight;
    std::uint64_t m_nextTicket = 1;
    std::size_t m_lastRoute;
};

}  // namespace sh::schedule
