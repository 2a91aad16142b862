#include "schedule/page_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sh::schedule {
namespace {

using namespace std::chrono_literals;
using Kind = PageScheduler::Decision::Kind;

class FakeClock final : public Clock {
public:
    TimePoint now() const override { return m_now; }
    void advance(std::chrono::milliseconds by) { m_now += by; }
    void set(TimePoint to) { m_now = to; }

private:
    // Any wall-clock moment will do; a fixed one keeps failures readable.
    TimePoint m_now = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 9h;
};

std::vector<Route> proxies(std::size_t count) {
    std::vector<Route> routes;
    for (std::size_t i = 0; i < count; ++i) routes.push_back({"proxy" + std::to_string(i), false});
    return routes;
}

std::vector<int> pagesFromTo(int first, int last) {
    std::vector<int> pages;
    for (int page = first; page <= last; ++page) pages.push_back(page);
    return pages;
}

// A scheduler as the command line holds it: a clock it does not own and a random source
// that gives the scheduler only the values a test puts in (0 when none are left).
struct Harness {
    FakeClock clock;
    std::vector<double> randoms;
    std::size_t randomsUsed = 0;
    PageScheduler scheduler;

    explicit Harness(std::vector<Route> routes, Settings settings = {})
        : scheduler(std::move(routes), settings, clock, [this] {
              return randomsUsed < randoms.size() ? randoms[randomsUsed++] : 0.0;
          }) {}

    PageScheduler::Decision start() {
        auto decision = scheduler.next();
        EXPECT_EQ(decision.kind, Kind::Start);
        return decision;
    }
};

std::string describe(const PageScheduler::Decision& d) {
    switch (d.kind) {
        case Kind::Start:
            return "start " + std::to_string(d.page.keyword) + "/" + std::to_string(d.page.page) +
                   " via " + std::to_string(d.route);
        case Kind::WaitUntil:
            return "wait until";
        case Kind::WaitForJob:
            return "wait for a job";
        case Kind::AllBenched:
            return "all benched";
        case Kind::Finished:
            return "finished";
    }
    return "?";
}

TEST(PageScheduler, PagesGoOutKeywordByKeywordWhateverTheOrderTheyWereAdded) {
    Harness h({{"direct", true}});
    h.scheduler.addPages(1, {1, 2});
    h.scheduler.addPages(0, {3, 1});
    h.scheduler.addPages(0, {1});  // already pending: not fetched twice
    EXPECT_EQ(h.scheduler.pending(), 4u);

    std::vector<PageRef> order;
    for (auto d = h.scheduler.next(); d.kind == Kind::Start; d = h.scheduler.next()) {
        order.push_back(d.page);
        h.scheduler.finish(d.ticket, Outcome::Done);
    }
    const std::vector<PageRef> expected{{0, 1}, {0, 3}, {1, 1}, {1, 2}};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(h.scheduler.next().kind, Kind::Finished);
}

TEST(PageScheduler, APageHandedBackGoesOutFirstThroughTheNextRoute) {
    Harness h(proxies(2));
    h.scheduler.addPages(0, {1, 2, 3});

    const auto first = h.start();
    ASSERT_EQ(first.route, 0u);
    EXPECT_TRUE(h.scheduler.finish(first.ticket, Outcome::ConnectionFailed).requeued);
    const auto again = h.start();
    EXPECT_EQ(again.page, (PageRef{0, 1}));
    EXPECT_EQ(again.route, 1u);
    EXPECT_NE(again.ticket, first.ticket);
}

TEST(PageScheduler, RoutesAreTakenInTurnSkippingBusyAndBenchedOnes) {
    Harness h(proxies(4), {.jobs = 3});
    for (std::size_t k = 0; k < 4; ++k) h.scheduler.addPages(k, pagesFromTo(1, 20));
    h.scheduler.bench(2, h.clock.now() + 1h, BenchReason::Block);

    const auto a = h.start(), b = h.start(), c = h.start();
    EXPECT_EQ(a.route, 0u);
    EXPECT_EQ(b.route, 1u);
    EXPECT_EQ(c.route, 3u);  // 2 is benched

    // Last used: 3. After it, 0 is busy and 1 is free again.
    h.scheduler.finish(b.ticket, Outcome::Done);
    EXPECT_EQ(h.start().route, 1u);
    // Last used: 1. 3 is free again, 2 still benched, 0 still busy.
    h.scheduler.finish(c.ticket, Outcome::Done);
    EXPECT_EQ(h.start().route, 3u);
}

// How many pages go out at once, before next() says to wait for one of them.
TEST(PageScheduler, NeverMoreThanJobsAndNeverTwoThroughOneRoute) {
    struct Case {
        const char* name;
        std::size_t routes;
        int jobs;
        std::size_t atOnce;
    } cases[] = {
        {"one route, one job", 1, 1, 1},       {"one route, four jobs", 1, 4, 1},
        {"four routes, two jobs", 4, 2, 2},    {"three routes, three jobs", 3, 3, 3},
        {"three routes, eight jobs", 3, 8, 3}, {"no jobs counts as one", 3, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(proxies(c.routes), {.jobs = c.jobs});
        h.scheduler.addPages(0, pagesFromTo(1, 10));
        std::vector<std::size_t> used;
        auto d = h.scheduler.next();
        for (; d.kind == Kind::Start; d = h.scheduler.next()) used.push_back(d.route);
        EXPECT_EQ(d.kind, Kind::WaitForJob) << describe(d);
        EXPECT_EQ(used.size(), c.atOnce);
        EXPECT_EQ(h.scheduler.inFlight(), c.atOnce);
        std::sort(used.begin(), used.end());
        EXPECT_EQ(std::adjacent_find(used.begin(), used.end()), used.end());
    }
}

TEST(PageScheduler, NoRoutesMeansTheDirectConnection) {
    Harness h({});
    ASSERT_EQ(h.scheduler.routes().size(), 1u);
    EXPECT_TRUE(h.scheduler.routes()[0].direct);
    h.scheduler.addPages(0, {1});
    EXPECT_EQ(h.start().route, 0u);
}

// The pause a route keeps after a request, for what the random source gives.
TEST(PageScheduler, EachRequestIsFollowedByAPauseDrawnBetweenMinAndMax) {
    struct Case {
        const char* name;
        int min, max;
        double random;
        std::chrono::milliseconds pause;
    } cases[] = {
        {"the bottom of the range", 100, 300, 0.0, 100ms},
        {"a quarter up", 100, 300, 0.25, 150ms},
        {"the middle", 100, 300, 0.5, 200ms},
        {"the top of the range is reachable", 100, 300, 0.999999, 300ms},
        {"a source above its range", 100, 300, 1.0, 300ms},
        {"a source below its range", 100, 300, -0.5, 100ms},
        {"a fixed pause", 250, 250, 0.7, 250ms},
        {"min and max the wrong way round", 300, 100, 0.5, 200ms},
        {"no pause", 0, 0, 0.9, 0ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h({{"direct", true}}, {.delayMin = std::chrono::milliseconds(c.min),
                                       .delayMax = std::chrono::milliseconds(c.max)});
        h.randoms = {c.random};
        h.scheduler.addPages(0, {1, 2});

        const auto first = h.start();  // no pause before the first request
        h.clock.advance(5s);           // the pause runs from the end of the request
        h.scheduler.finish(first.ticket, Outcome::Done);
        const TimePoint finished = h.clock.now();
        if (c.pause > 0ms) {
            const auto wait = h.scheduler.next();
            EXPECT_EQ(wait.kind, Kind::WaitUntil) << describe(wait);
            EXPECT_EQ(wait.until, finished + c.pause);
            h.clock.advance(c.pause - 1ms);
            EXPECT_EQ(h.scheduler.next().kind, Kind::WaitUntil);
            h.clock.advance(1ms);
        }
        EXPECT_EQ(h.start().page, (PageRef{0, 2}));
    }
}

TEST(PageScheduler, PausesArePerRouteAndDrawnOncePerRequest) {
    Harness h(proxies(2), {.delayMin = 1000ms, .delayMax = 2000ms});
    h.randoms = {0.5, 0.0, 0.0};
    h.scheduler.addPages(0, pagesFromTo(1, 5));
    const TimePoint t0 = h.clock.now();

    h.scheduler.finish(h.start().ticket, Outcome::Done);  // route 0 pauses 1500 ms
    const auto second = h.start();                        // route 1 has not been used yet
    EXPECT_EQ(second.route, 1u);
    h.scheduler.finish(second.ticket, Outcome::Done);  // route 1 pauses 1000 ms
    EXPECT_EQ(h.randomsUsed, 2u);

    const auto wait = h.scheduler.next();
    EXPECT_EQ(wait.kind, Kind::WaitUntil);
    EXPECT_EQ(wait.until, t0 + 1000ms);
    h.clock.advance(1000ms);
    // Route 0 would be next in turn, but it is still in its pause.
    EXPECT_EQ(h.start().route, 1u);
    EXPECT_EQ(h.randomsUsed, 2u);  // starting draws nothing
}

TEST(PageScheduler, ABlockBenchesTheRouteForExactlyTheCooldown) {
    Harness h(proxies(2), {.cooldown = 30min});
    h.scheduler.addPages(0, pagesFromTo(1, 10));
    const TimePoint blockedAt = h.clock.now();

    const auto report = h.scheduler.finish(h.start().ticket, Outcome::Blocked);
    EXPECT_TRUE(report.requeued);
    ASSERT_TRUE(report.bench);
    EXPECT_EQ(report.bench->until, blockedAt + 30min);
    EXPECT_EQ(report.bench->reason, BenchReason::Block);
    EXPECT_EQ(h.scheduler.routesBenched(), 1u);
    ASSERT_TRUE(h.scheduler.benchOf(0));
    EXPECT_EQ(h.scheduler.benchOf(0)->until, blockedAt + 30min);

    // The page goes out again at once, through the other route, and only that route is
    // used until the cooldown is over.
    const auto retry = h.start();
    EXPECT_EQ(retry.page, (PageRef{0, 1}));
    EXPECT_EQ(retry.route, 1u);
    h.scheduler.finish(retry.ticket, Outcome::Done);
    h.clock.advance(30min - 1ms);
    const auto stillOne = h.start();
    EXPECT_EQ(stillOne.route, 1u);
    h.scheduler.finish(stillOne.ticket, Outcome::Done);

    h.clock.advance(1ms);
    EXPECT_FALSE(h.scheduler.benchOf(0));
    EXPECT_EQ(h.scheduler.routesBenched(), 0u);
    EXPECT_EQ(h.start().route, 0u);
}

TEST(PageScheduler, AnEndlessCooldownStillBenches) {
    Harness h(proxies(1), {.cooldown = std::chrono::milliseconds::max()});
    h.scheduler.addPages(0, {1});
    const auto report = h.scheduler.finish(h.start().ticket, Outcome::Blocked);
    ASSERT_TRUE(report.bench);
    EXPECT_GT(report.bench->until, h.clock.now() + std::chrono::years(9));
    EXPECT_EQ(h.scheduler.next().kind, Kind::AllBenched);
}

// One route driven through a run of outcomes: after each, whether the page went back into
// the queue and whether the route was benched, and why. A benched route is waited for, as
// with --wait.
TEST(PageScheduler, RouteSituations) {
    constexpr Outcome CF = Outcome::ConnectionFailed;
    struct Step {
        Outcome outcome;
        bool requeued;
        std::optional<BenchReason> bench;
    };
    const Step cf{CF, true, std::nullopt};
    const Step cfBenched{CF, true, BenchReason::ConnectionFailures};
    const Step done{Outcome::Done, false, std::nullopt};
    struct Case {
        const char* name;
        bool direct;
        std::vector<Step> steps;
    } cases[] = {
        {"a proxy failing to connect three times in a row is benched", false, {cf, cf, cfBenched}},
        {"a proxy back from its bench has three tries again",
         false,
         {cf, cf, cfBenched, cf, cf, cfBenched}},
        {"a page read in between starts the count again", false, {cf, cf, done, cf, cf}},
        {"a failed page starts the count again",
         false,
         {cf, cf, {Outcome::Failed, false, std::nullopt}, cf, cf}},
        {"a page blocked through a proxy",
         false,
         {cf, {Outcome::Blocked, true, BenchReason::Block}}},
        {"the direct connection failing fails its pages and is never benched",
         true,
         {{CF, false, std::nullopt},
          {CF, false, std::nullopt},
          {CF, false, std::nullopt},
          {CF, false, std::nullopt}}},
        {"the direct connection is benched for a block",
         true,
         {{Outcome::Blocked, true, BenchReason::Block}}},
        {"a last page is not retried", false, {{Outcome::LastPage, false, std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h({{"route", c.direct}});
        h.scheduler.addPages(0, {1, 2, 3, 4, 5, 6});
        PageRef expected{0, 1};
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            const auto& step = c.steps[i];
            if (const auto bench = h.scheduler.benchOf(0))
                h.clock.set(bench->until);
            const auto started = h.start();
            // What went back into the queue goes out first.
            EXPECT_EQ(started.page, expected);
            const auto report = h.scheduler.finish(started.ticket, step.outcome);
            EXPECT_EQ(report.requeued, step.requeued);
            EXPECT_EQ(report.bench.has_value(), step.bench.has_value());
            if (report.bench && step.bench) {
                EXPECT_EQ(report.bench->reason, *step.bench);
            }
            EXPECT_EQ(h.scheduler.benchOf(0).has_value(), step.bench.has_value());
            if (!step.requeued)
                ++expected.page;
        }
    }
}

TEST(PageScheduler, NoStopWhileAPageIsInFlight) {
    Harness h(proxies(1), {.jobs = 2});
    h.scheduler.addPages(0, {1, 2});
    const auto d = h.start();
    // Benched from outside while its page is out: that page may still end the batch.
    h.scheduler.bench(0, h.clock.now() + 1h, BenchReason::Block);
    EXPECT_EQ(h.scheduler.next().kind, Kind::WaitForJob);
    h.scheduler.finish(d.ticket, Outcome::Done);
    EXPECT_EQ(h.scheduler.next().kind, Kind::AllBenched);
}

TEST(PageScheduler, WhenEveryRouteIsBenchedItSaysWhenTheFirstComesBackAndWhy) {
    Harness h(proxies(2), {.jobs = 2, .cooldown = 30min});
    h.scheduler.addPages(0, pagesFromTo(1, 5));
    const TimePoint t0 = h.clock.now();

    const auto a = h.start();
    const auto b = h.start();
    h.scheduler.finish(a.ticket, Outcome::Blocked);
    // A page is still in flight and may yet end the batch, so this is no stop: wait for it,
    // or for the bench to end.
    const auto whileInFlight = h.scheduler.next();
    EXPECT_EQ(whileInFlight.kind, Kind::WaitUntil) << describe(whileInFlight);
    EXPECT_EQ(whileInFlight.until, t0 + 30min);

    h.clock.advance(10min);
    h.scheduler.finish(b.ticket, Outcome::ConnectionFailed);
    for (int i = 0; i < 2; ++i) h.scheduler.finish(h.start().ticket, Outcome::ConnectionFailed);
    EXPECT_EQ(h.scheduler.routesBenched(), 2u);

    const auto stop = h.scheduler.next();
    ASSERT_EQ(stop.kind, Kind::AllBenched) << describe(stop);
    EXPECT_EQ(stop.until, t0 + 30min);
    EXPECT_EQ(stop.reasons,
              (std::vector<BenchReason>{BenchReason::Block, BenchReason::ConnectionFailures}));
    EXPECT_EQ(h.scheduler.pending(), 5u);  // nothing was lost

    // --wait: sleep until then and ask again.
    h.clock.set(stop.until);
    const auto resumed = h.start();
    EXPECT_EQ(resumed.route, 0u);
    EXPECT_EQ(resumed.page, (PageRef{0, 2}));  // the page handed back last goes first
}

// Benches a previous run stored, restored before the first page.
TEST(PageScheduler, RestoredBenches) {
    using enum BenchReason;
    struct Restored {
        std::size_t route;
        std::chrono::minutes fromNow;
        BenchReason reason;
    };
    struct Case {
        const char* name;
        std::vector<Restored> benches;
        std::size_t benched;
        std::optional<std::size_t> startsThrough;  // empty: every route benched
        std::chrono::minutes backIn{};
        std::vector<BenchReason> reasons{};
    } cases[] = {
        {"one route cooling down", {{0, 10min, Block}}, 1, 1},
        {"a bench already over is ignored", {{0, -1min, Block}, {1, 0min, Block}}, 0, 0},
        {"an unknown route is ignored", {{7, 10min, Block}}, 0, 0},
        {"every route cooling down",
         {{0, 20min, ConnectionFailures}, {1, 10min, Block}},
         2,
         std::nullopt,
         10min,
         {ConnectionFailures, Block}},
        {"a shorter bench does not cut a longer one",
         {{0, 20min, Block}, {0, 5min, ConnectionFailures}, {1, 30min, ConnectionFailures}},
         2,
         std::nullopt,
         20min,
         {Block, ConnectionFailures}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(proxies(2));
        h.scheduler.addPages(0, {1});
        const TimePoint t0 = h.clock.now();
        for (const auto& r : c.benches) h.scheduler.bench(r.route, t0 + r.fromNow, r.reason);
        EXPECT_EQ(h.scheduler.routesBenched(), c.benched);

        const auto d = h.scheduler.next();
        if (c.startsThrough) {
            ASSERT_EQ(d.kind, Kind::Start) << describe(d);
            EXPECT_EQ(d.route, *c.startsThrough);
        } else {
            ASSERT_EQ(d.kind, Kind::AllBenched) << describe(d);
            EXPECT_EQ(d.until, t0 + c.backIn);
            EXPECT_EQ(d.reasons, c.reasons);
        }
    }
}

TEST(PageScheduler, ALastPageDropsTheLaterPagesOfItsKeywordOnly) {
    Harness h(proxies(4), {.jobs = 4});
    h.scheduler.addPages(0, pagesFromTo(1, 6));

    // Alone in the batch, the keyword has four pages in flight at once.
    const auto p1 = h.start(), p2 = h.start(), p3 = h.start(), p4 = h.start();
    ASSERT_EQ(p1.page, (PageRef{0, 1}));
    ASSERT_EQ(p4.page, (PageRef{0, 4}));
    h.scheduler.addPages(1, pagesFromTo(1, 3));
    // Page 4 waits to go out again when the last page becomes known.
    EXPECT_TRUE(h.scheduler.finish(p4.ticket, Outcome::ConnectionFailed).requeued);

    const auto last = h.scheduler.finish(p1.ticket, Outcome::LastPage);
    EXPECT_EQ(last.dropped, (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(h.scheduler.pending(), 3u);  // keyword 1 untouched

    // Pages already in flight finish as reported; one that would go out again is dropped.
    EXPECT_TRUE(h.scheduler.finish(p2.ticket, Outcome::Done).dropped.empty());
    const auto blocked = h.scheduler.finish(p3.ticket, Outcome::Blocked);
    EXPECT_FALSE(blocked.requeued);
    EXPECT_EQ(blocked.dropped, (std::vector<int>{3}));
    EXPECT_TRUE(blocked.bench);  // the route is benched all the same

    // Pages of that keyword added later are not queued either.
    h.scheduler.addPages(0, {8});
    std::vector<PageRef> rest;
    for (auto d = h.scheduler.next(); d.kind == Kind::Start; d = h.scheduler.next()) {
        rest.push_back(d.page);
        h.scheduler.finish(d.ticket, Outcome::Done);
    }
    EXPECT_EQ(rest, (std::vector<PageRef>{{1, 1}, {1, 2}, {1, 3}}));
}

TEST(PageScheduler, PagesReAddedAboveALastPageStayDropped) {
    Harness h(proxies(1));
    h.scheduler.addPages(0, pagesFromTo(1, 3));
    h.scheduler.finish(h.start().ticket, Outcome::Done);
    h.scheduler.finish(h.start().ticket, Outcome::Done);
    h.scheduler.finish(h.start().ticket, Outcome::LastPage);  // page 3
    ASSERT_EQ(h.scheduler.pending(), 0u);

    h.scheduler.addPages(0, {3, 4});
    h.scheduler.addPageRange(0, 2, 100000);
    EXPECT_EQ(h.scheduler.pending(), 2u);  // pages 2 and 3 again, nothing above 3
    std::vector<int> order;
    for (auto d = h.scheduler.next(); d.kind == Kind::Start; d = h.scheduler.next()) {
        order.push_back(d.page.page);
        h.scheduler.finish(d.ticket, Outcome::Done);
    }
    EXPECT_EQ(order, (std::vector<int>{2, 3}));
}

TEST(PageScheduler, RangesCountEachPageOnceAndKeepRetriesInFront) {
    Harness h(proxies(2), {.jobs = 2});
    h.scheduler.addPageRange(0, 5, 9);
    h.scheduler.addPageRange(0, 1, 6);   // overlaps
    h.scheduler.addPageRange(0, 10, 10);  // touches
    h.scheduler.addPageRange(0, 0, 0);    // no page 0
    h.scheduler.addPageRange(0, 7, 3);    // empty
    EXPECT_EQ(h.scheduler.pending(), 10u);

    const auto first = h.start();
    ASSERT_EQ(first.page, (PageRef{0, 1}));
    h.scheduler.finish(first.ticket, Outcome::ConnectionFailed);  // page 1 waits in front
    h.scheduler.addPageRange(0, 1, 3);  // page 1 is not queued a second time
    EXPECT_EQ(h.scheduler.pending(), 10u);

    std::vector<int> order;
    for (auto d = h.scheduler.next(); d.kind != Kind::Finished; d = h.scheduler.next()) {
        if (d.kind == Kind::WaitUntil) {
            h.clock.set(d.until);
            continue;
        }
        ASSERT_EQ(d.kind, Kind::Start) << describe(d);
        order.push_back(d.page.page);
        h.scheduler.finish(d.ticket, Outcome::Done);
    }
    EXPECT_EQ(order, pagesFromTo(1, 10));
}

// Keywords that each end at page 3, asked for 50 pages: how many requests N jobs cost.
TEST(PageScheduler, ParallelRequestsGoToOtherKeywordsBeforeLaterPages) {
    struct Case {
        std::size_t keywords;
        int jobs;
    } cases[] = {{40, 1}, {40, 8}, {8, 8}, {9, 8}, {3, 8}, {1, 8}, {2, 5}};
    constexpr int lastPage = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.keywords) + " keywords, -j " + std::to_string(c.jobs));
        std::mt19937 random(static_cast<unsigned>(c.keywords * 100 + c.jobs));
        Harness h(proxies(static_cast<std::size_t>(c.jobs)), {.jobs = c.jobs});
        for (std::size_t k = 0; k < c.keywords; ++k) h.scheduler.addPageRange(k, 1, 50);

        std::map<std::uint64_t, PageRef> flying;
        std::map<std::size_t, int> pastLast;
        std::set<std::size_t> ended;
        int requests = 0;
        for (;;) {
            auto d = h.scheduler.next();
            if (d.kind == Kind::Finished)
                break;
            if (d.kind == Kind::Start) {
                ++requests;
                int sameKeyword = 0;
                for (const auto& [ticket, page] : flying)
                    sameKeyword += page.keyword == d.page.keyword;
                // Until its last page is read, a keyword has pages left.
                if (c.keywords - ended.size() >= static_cast<std::size_t>(c.jobs)) {
                    EXPECT_EQ(sameKeyword, 0) << "two pages of keyword " << d.page.keyword;
                }
                if (d.page.page > lastPage)
                    ++pastLast[d.page.keyword];
                flying.emplace(d.ticket, d.page);
                continue;
            }
            ASSERT_FALSE(flying.empty()) << describe(d);
            auto it = flying.begin();
            std::advance(it, std::uniform_int_distribution<std::size_t>(0, flying.size() - 1)(random));
            const PageRef page = it->second;
            h.scheduler.finish(it->first, page.page == lastPage ? Outcome::LastPage : Outcome::Done);
            if (page.page == lastPage)
                ended.insert(page.keyword);
            flying.erase(it);
        }
        int wasted = 0;
        for (const auto& [keyword, count] : pastLast) {
            EXPECT_LE(count, c.jobs - 1) << "keyword " << keyword;
            wasted += count;
        }
        EXPECT_EQ(requests, static_cast<int>(c.keywords) * lastPage + wasted);
        if (c.jobs == 1) {
            EXPECT_EQ(wasted, 0);
        }
    }
}

TEST(PageScheduler, FinishedOnlyWhenNothingIsPendingOrInFlight) {
    Harness h(proxies(1));
    EXPECT_EQ(h.scheduler.next().kind, Kind::Finished);

    h.scheduler.addPages(0, {1});
    const auto d = h.start();
    EXPECT_EQ(h.scheduler.pending(), 0u);
    EXPECT_EQ(h.scheduler.inFlight(), 1u);
    EXPECT_EQ(h.scheduler.next().kind, Kind::WaitForJob);
    h.scheduler.finish(d.ticket, Outcome::Failed);
    EXPECT_EQ(h.scheduler.next().kind, Kind::Finished);
}

TEST(PageScheduler, UnknownAndFinishedTicketsAreIgnored) {
    Harness h(proxies(2), {.jobs = 3});
    h.scheduler.addPages(0, pagesFromTo(1, 4));
    const auto a = h.start();
    const auto b = h.start();
    h.scheduler.finish(a.ticket, Outcome::Done);

    for (const auto ticket : {a.ticket, std::uint64_t{0}, b.ticket + 100}) {
        const auto report = h.scheduler.finish(ticket, Outcome::Blocked);
        EXPECT_FALSE(report.requeued);
        EXPECT_FALSE(report.bench);
    }
    EXPECT_EQ(h.scheduler.inFlight(), 1u);
    EXPECT_EQ(h.scheduler.pending(), 2u);
    EXPECT_EQ(h.scheduler.routesBenched(), 0u);
    // Route 1 is still busy with b, so a second start must not take it.
    EXPECT_EQ(h.start().route, 0u);
    EXPECT_EQ(h.scheduler.next().kind, Kind::WaitForJob);
}

// Random outcomes over many routes and pages, driven the way the command line drives it,
// checking after every step what must always hold.
TEST(PageScheduler, RandomRunsKeepEveryPageAccountedFor) {
    enum class State { Pending, InFlight, Done, Failed, Dropped };
    constexpr std::size_t keywords = 12;
    constexpr int pagesPerKeyword = 8;

    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto chance = [&](double p) { return std::uniform_real_distribution<>(0, 1)(random) < p; };

        // From the direct connection alone to five proxies and the direct connection.
        const auto routeCount = std::uniform_int_distribution<std::size_t>(1, 6)(random);
        const Settings settings{.jobs = std::uniform_int_distribution<int>(1, 4)(random),
                                .cooldown = 2min,
                                .delayMin = 20ms,
                                .delayMax = 80ms,
                                .failuresToBench = 3};
        SCOPED_TRACE(std::to_string(routeCount) + " routes, -j " + std::to_string(settings.jobs));

        FakeClock clock;
        auto routes = proxies(routeCount - 1);
        routes.push_back({"direct", true});
        PageScheduler scheduler(routes, settings, clock,
                                [&] { return std::uniform_real_distribution<>(0, 1)(random); });

        std::map<PageRef, State> pages;
        for (std::size_t k = 0; k < keywords; ++k) {
            std::vector<int> list;
            for (int p = 1; p <= pagesPerKeyword; ++p) {
                if (chance(0.8)) {  // the rest the store already holds
                    list.push_back(p);
                    pages[{k, p}] = State::Pending;
                }
            }
            scheduler.addPages(k, list);
        }
        std::map<std::uint64_t, PageScheduler::Decision> flying;
        std::vector<std::optional<TimePoint>> lastFinish(routeCount);
        std::vector<int> failuresInRow(routeCount, 0);
        std::vector<TimePoint> benchedUntil(routeCount, TimePoint::min());
        std::vector<BenchReason> benchReason(routeCount);
        auto benchModel = [&](std::size_t route, const Bench& bench) {
            benchedUntil[route] = bench.until;
            benchReason[route] = bench.reason;
            failuresInRow[route] = 0;
        };
        int stops = 0;
        bool ended = false;

        auto finishOne = [&] {
            auto it = flying.begin();
            std::advance(it,
                         std::uniform_int_distribution<std::size_t>(0, flying.size() - 1)(random));
            const auto started = it->second;
            flying.erase(it);
            const double roll = std::uniform_real_distribution<>(0, 1)(random);
            const Outcome outcome = roll < 0.55   ? Outcome::Done
                                    : roll < 0.62 ? Outcome::LastPage
                                    : roll < 0.70 ? Outcome::Failed
                                    : roll < 0.80 ? Outcome::Blocked
                                                  : Outcome::ConnectionFailed;
            const auto report = scheduler.finish(started.ticket, outcome);
            const bool direct = routes[started.route].direct;
            lastFinish[started.route] = clock.now();
            failuresInRow[started.route] =
                outcome == Outcome::ConnectionFailed ? failuresInRow[started.route] + 1 : 0;

            State& state = pages[started.page];
            ASSERT_EQ(state, State::InFlight);
            std::vector<int> expectDropped;
            if (outcome == Outcome::LastPage) {
                for (auto& [ref, s] : pages)
                    if (ref.keyword == started.page.keyword && ref.page > started.page.page &&
                        s == State::Pending) {
                        s = State::Dropped;
                        expectDropped.push_back(ref.page);
                    }
            }
            const bool retry =
                outcome == Outcome::Blocked || (outcome == Outcome::ConnectionFailed && !direct);
            if (outcome == Outcome::Done || outcome == Outcome::LastPage) {
                state = State::Done;
            } else if (!retry) {
                state = State::Failed;
            } else if (report.requeued) {
                state = State::Pending;
            } else {
                // Only a page above its keyword's last page is not retried.
                state = State::Dropped;
                expectDropped.push_back(started.page.page);
            }
            EXPECT_EQ(report.dropped, expectDropped);

            const bool benches = outcome == Outcome::Blocked ||
                                 (outcome == Outcome::ConnectionFailed && !direct &&
                                  failuresInRow[started.route] >= settings.failuresToBench);
            EXPECT_EQ(report.bench.has_value(), benches);
            if (report.bench) {
                EXPECT_EQ(report.bench->until, clock.now() + settings.cooldown);
                benchModel(started.route, *report.bench);
            }
        };

        for (int step = 0; step < 5000; ++step) {
            if (chance(0.01)) {
                // A bench from outside, also on a route with a page in flight.
                const auto route =
                    std::uniform_int_distribution<std::size_t>(0, routeCount)(random);
                const Bench bench{
                    clock.now() +
                        std::chrono::seconds(std::uniform_int_distribution<int>(-60, 180)(random)),
                    chance(0.5) ? BenchReason::Block : BenchReason::ConnectionFailures};
                scheduler.bench(route, bench.until, bench.reason);
                if (route < routeCount && bench.until > clock.now() &&
                    bench.until > benchedUntil[route])
                    benchModel(route, bench);
            }
            const auto d = scheduler.next();
            if (d.kind == Kind::Finished) {
                EXPECT_TRUE(flying.empty());
                ended = true;
                break;
            }
            if (d.kind == Kind::AllBenched) {
                EXPECT_TRUE(flying.empty());
                EXPECT_GT(d.until, clock.now());
                EXPECT_EQ(d.until, *std::min_element(benchedUntil.begin(), benchedUntil.end()));
                EXPECT_EQ(d.reasons, benchReason);
                EXPECT_EQ(scheduler.routesBenched(), routeCount);
                // Without --wait the run stops here; with it, it sleeps until then.
                if (++stops == 3 || chance(0.2)) {
                    ended = true;
                    break;
                }
                clock.set(d.until);
                continue;
            }
            if (d.kind == Kind::Start) {
                ASSERT_LT(d.route, routeCount);
                const auto page = pages.find(d.page);
                ASSERT_NE(page, pages.end()) << "a page never added";
                ASSERT_EQ(page->second, State::Pending);
                page->second = State::InFlight;
                for (const auto& [ticket, other] : flying) {
                    EXPECT_NE(other.route, d.route);
                }
                EXPECT_LE(benchedUntil[d.route], clock.now());
                if (lastFinish[d.route]) {
                    EXPECT_GE(clock.now() - *lastFinish[d.route], settings.delayMin);
                }
                flying.emplace(d.ticket, d);
                EXPECT_LE(flying.size(), static_cast<std::size_t>(settings.jobs));
                if (!chance(0.5))
                    continue;  // start more before anything comes back
            }
            if (d.kind == Kind::WaitUntil) {
                EXPECT_GT(d.until, clock.now());
                if (flying.empty() || chance(0.5)) {
                    clock.set(d.until);
                    continue;
                }
            }
            if (d.kind == Kind::WaitForJob) {
                ASSERT_FALSE(flying.empty());
            }
            if (!flying.empty()) {
                clock.advance(
                    std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(random)));
                finishOne();
                if (HasFatalFailure())
                    return;
            }
        }

        EXPECT_TRUE(ended) << "the run neither finished nor stopped";
        std::size_t pendingLeft = 0;
        for (const auto& [ref, state] : pages) {
            EXPECT_NE(state, State::InFlight);
            pendingLeft += state == State::Pending;
        }
        EXPECT_EQ(scheduler.pending(), pendingLeft);
        EXPECT_EQ(scheduler.inFlight(), 0u);
    }
}

}  // namespace
}  // namespace sh::schedule
