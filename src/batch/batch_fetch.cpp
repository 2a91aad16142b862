#include "batch/batch_fetch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <ostream>
#include <thread>
#include <unordered_map>

#include "batch/page_exchange.h"
#include "batch/page_notes.h"
#include "batch/proxy_address.h"
#include "text/event_pump.h"

namespace sh::batch {

namespace {

using sh::engines::Verdict;
using sh::schedule::BenchReason;
using sh::schedule::PageScheduler;
using sh::schedule::TimePoint;
using Outcome = sh::web::RequestDetails::Outcome;
using Clock = std::chrono::steady_clock;

// A bench that long is for good: a proxy that wants credentials gets none while we run.
constexpr auto kForGood = std::chrono::hours(24 * 365);

std::int64_t unixSeconds(TimePoint when) {
    return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

TimePoint fromUnixSeconds(std::int64_t seconds) {
    return TimePoint(std::chrono::seconds(seconds));
}

// How a bench is kept in the store: its reason first, so a resumed run tells a block from
// a proxy that did not work.
std::string benchNote(BenchReason reason, const std::string& why) {
    return std::string(reason == BenchReason::Block ? "block" : "connection failures") +
           (why.empty() ? "" : ": " + why);
}

BenchReason benchReasonOf(const std::string& note) {
    return note.starts_with("block") ? BenchReason::Block : BenchReason::ConnectionFailures;
}

struct Job {
    std::uint64_t ticket = 0;
    std::size_t keyword = 0;
    int page = 0;
    std::size_t route = 0;
};

// A page as it came back: what became of its request, and what the source read of it.
struct FetchedPage {
    sh::web::RequestDetails request;
    sh::engines::PageReading reading;  // Verdict::Failed for a reply past the body cap
};

struct Finished {
    Job job;
    FetchedPage fetched;
};

// Reading a page costs several times its size (the decoded page, its UTF-16 form, the parsed
// markup), so pages are read one at a time across the workers: what requests in flight
// cost is their bodies alone.
std::mutex g_readingOnePage;

// Fetches a result page and has the source read it. A reply that passed the body cap is a
// failed page, its body let go at once: a page that large is no result page, and a proxy
// can send one compressed to a few kilobytes.
FetchedPage fetchPage(const sh::engines::PageSource& source, const Text& keyword, int page,
                      const std::optional<std::string>& hostOverride,
                      const sh::harvest::ServiceSettings& settings) {
    FetchedPage fetched;
    sh::text::Bytes body = sendPageRequest(source.request(keyword, page, hostOverride), settings,
                                           fetched.request);
    if (fetched.request.bodyCut)
        return fetched;
    std::lock_guard reading(g_readingOnePage);
    // The reply's buffer may become the page: a large body is never held twice.
    sh::engines::Reply reply = replyOf(fetched.request, body.view());
    reply.bodyBuffer = &body.bytes();
    fetched.reading = source.read(reply);
    return fetched;
}

// Threads that fetch and read pages; each has a pump that gives up a request at once when
// the run is interrupted.
class WorkerPool {
public:
    WorkerPool(std::size_t threads, const FetchSettings& settings,
               const std::vector<BatchKeyword>& keywords, StopSignal& stop)
        : m_settings(settings), m_keywords(keywords), m_stop(stop) {
        m_token = m_stop.listen([this] {
            std::lock_guard lock(m_mutex);
            m_changed.notify_all();
        });
        for (std::size_t i = 0; i < threads; ++i) m_threads.emplace_back([this] { work(); });
    }
    ~WorkerPool() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        for (std::thread& thread : m_threads) thread.join();
        m_stop.unlisten(m_token);
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(const Job& job) {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(job);
        }
        m_changed.notify_all();
    }

    // Waits until a page is finished, the interrupt is raised or `deadline` passes, and
    // takes the finished pages.
    std::vector<Finished> wait(Clock::time_point deadline) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_until(lock, deadline, [this] {
            return !m_finished.empty() || m_stop.raised();
        });
        return std::exchange(m_finished, {});
    }

    // Stops the threads (a request in flight is given up when the run is interrupted) and
    // takes what they finished.
    std::vector<Finished> stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_jobs.clear();
        }
        m_changed.notify_all();
        for (std::thread& thread : m_threads) thread.join();
        m_threads.clear();
        std::lock_guard lock(m_mutex);
        return std::exchange(m_finished, {});
    }

private:
    void work() {
        StoppablePump pump(m_stop);
        sh::ScopedPump scoped(pump);
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                if (m_stopping)
                    return;
                job = m_jobs.front();
                m_jobs.pop_front();
            }
            FetchedPage fetched =
                fetchPage(*m_settings.source, m_keywords[job.keyword].keyword, job.page,
                          m_settings.hostOverride, m_settings.routes[job.route].settings);
            {
                std::lock_guard lock(m_mutex);
                m_finished.push_back({job, std::move(fetched)});
            }
            m_changed.notify_all();
        }
    }

    const FetchSettings& m_settings;
    const std::vector<BatchKeyword>& m_keywords;
    StopSignal& m_stop;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs;
    std::vector<Finished> m_finished;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
    std::uint64_t m_token = 0;
};

// A request that could not get through its proxy at all.
bool failedAtTheProxy(const sh::web::RequestDetails& request) {
    return request.viaProxy && (request.proxyFailed || request.outcome == Outcome::TimedOut);
}

class BatchRun {
public:
    BatchRun(const std::vector<BatchKeyword>& keywords, int pages, sh::store::HarvestStore& store,
             const FetchSettings& settings, const sh::schedule::Clock& clock, BatchReport& report,
             StopSignal& stop)
        : m_keywords(keywords),
          m_pages(pages),
          m_store(store),
          m_settings(settings),
          m_clock(clock),
          m_report(report),
          m_stop(stop),
          m_scheduler(scheduleRoutes(settings.routes), settings.schedule, clock) {
        m_out.counts.resize(keywords.size());
        m_remaining.resize(keywords.size());
    }

    FetchOutcome run() {
        // A store from before routes were kept without their password gives them up now.
        if (const sh::store::StoreError error = m_store.renameRoutes(
                [](const std::string& name) { return storedRouteKey(name); });
            error) {
            m_out.storeError = error.message;
            m_out.stop = FetchOutcome::Stop::StoreFailed;
            return std::move(m_out);
        }
        restoreBenches();
        planPages();
        m_started = Clock::now();
        const std::size_t threads = std::min<std::size_t>(
            static_cast<std::size_t>(std::max(1, m_settings.schedule.jobs)), m_settings.routes.size());
        WorkerPool pool(threads, m_settings, m_keywords, m_stop);
        bool running = true;
        while (running) {
            if (m_stop.raised()) {
                m_out.stop = FetchOutcome::Stop::Interrupted;
                break;
            }
            if (!m_out.storeError.empty()) {
                m_out.stop = FetchOutcome::Stop::StoreFailed;
                break;
            }
            const PageScheduler::Decision decision = m_scheduler.next();
            using Kind = PageScheduler::Decision::Kind;
            switch (decision.kind) {
                case Kind::Start:
                    pool.submit({decision.ticket, decision.page.keyword, decision.page.page,
                                 decision.route});
                    continue;
                case Kind::WaitUntil:
                    take(pool.wait(steadyDeadline(decision.until)));
                    break;
                case Kind::WaitForJob:
                    take(pool.wait(Clock::now() + std::chrono::seconds(1)));
                    break;
                case Kind::AllBenched:
                    if (!waitForRoute(pool, decision)) {
                        m_out.stop = FetchOutcome::Stop::AllBenched;
                        m_out.reasons = decision.reasons;
                        m_out.until = decision.until;
                        running = false;
                    }
                    break;
                case Kind::Finished:
                    running = false;
                    break;
            }
            showProgress();
        }
        // Pages that finished while the run was stopping are kept; a request the
        // interrupt gave up is no outcome of its page.
        for (Finished& done : pool.stop()) {
            if (m_stop.raised() && done.fetched.request.outcome == Outcome::TimedOut)
                continue;
            handle(done);
        }
        clearProgress();
        return std::move(m_out);
    }

private:
    Clock::time_point steadyDeadline(TimePoint until) const {
        const auto left = until - m_clock.now();
        if (left <= TimePoint::duration::zero())
            return Clock::now();
        return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::min<TimePoint::duration>(left, std::chrono::hours(1)));
    }

    // Benches a previous run stored (under each route's key: renameRoutes gave older
    // entries theirs): a route still cooling down rests on, but never longer than the
    // cooldown asked for now (--cooldown 0 ends every rest).
    void restoreBenches() {
        const TimePoint now = m_clock.now();
        const auto stored = m_store.benchedRoutes(unixSeconds(now));
        m_restStored.assign(m_settings.routes.size(), false);
        for (std::size_t r = 0; r < m_settings.routes.size(); ++r) {
            const auto found = stored.find(m_settings.routes[r].key);
            if (found == stored.end())
                continue;
            m_restStored[r] = true;
            const TimePoint until = std::min(fromUnixSeconds(found->second.until),
                                             now + m_settings.schedule.cooldown);
            m_scheduler.bench(r, until, benchReasonOf(found->second.reason));
        }
    }

    // A route that answered a page well rests no more, in the store either.
    void endStoredRest(std::size_t route) {
        if (!m_restStored[route])
            return;
        m_restStored[route] = false;
        if (const sh::store::StoreError error = m_store.clearRoute(m_settings.routes[route].key);
            error && m_out.storeError.empty())
            m_out.storeError = error.message;
    }

    // Each keyword's pages the store does not hold as done go to the scheduler as ranges
    // between the done ones, so that nothing here grows with the pages asked for.
    void planPages() {
        for (std::size_t k = 0; k < m_keywords.size(); ++k) {
            int lastPage = 0;
            std::vector<int> done;
            for (const sh::store::PageSummary& page : m_store.pageStates(m_keywords[k].keyword)) {
                if (page.page < 1 || page.page > m_pages ||
                    page.state != sh::store::PageState::Done)
                    continue;
                done.push_back(page.page);
                ++m_out.counts[k].stored;
                if (page.last && (lastPage == 0 || page.page < lastPage))
                    lastPage = page.page;
            }
            std::sort(done.begin(), done.end());
            done.erase(std::unique(done.begin(), done.end()), done.end());
            const int upTo = lastPage > 0 && !m_settings.allPages ? lastPage : m_pages;
            int planned = 0;
            int from = 1;
            auto plan = [&](int first, int last) {
                if (last < first)
                    return;
                planned += last - first + 1;
                m_scheduler.addPageRange(k, first, last);
            };
            for (int page : done) {
                if (page > upTo)
                    break;
                plan(from, page - 1);
                from = page + 1;
            }
            plan(from, upTo);
            m_out.counts[k].planned = planned;
            m_remaining[k] = planned;
            m_pagesPlanned += static_cast<std::size_t>(planned);
        }
    }

    // AllBenched: with --wait, sleeps until the first route is back (a countdown on a
    // terminal) and says true; otherwise false, and the run stops.
    bool waitForRoute(WorkerPool& pool, const PageScheduler::Decision& decision) {
        const TimePoint now = m_clock.now();
        if (!m_settings.wait || decision.until - now > kForGood / 2)
            return false;
        if (!m_waitAnnounced) {
            m_waitAnnounced = true;
            if (!m_settings.showProgress)
                m_report.warning("every route rests; waiting until " +
                                 clockTime(decision.until, now) + " (--wait)");
        }
        while (!m_stop.raised() && m_clock.now() < decision.until) {
            if (m_settings.showProgress) {
                const auto left = std::chrono::duration_cast<std::chrono::seconds>(
                    decision.until - m_clock.now());
                m_report.stream() << "\r\x1b[Kevery route rests; going on at "
                                  << clockTime(decision.until, m_clock.now()) << " (in "
                                  << durationText(left) << ")" << std::flush;
            }
            take(pool.wait(std::min(steadyDeadline(decision.until),
                                    Clock::now() + std::chrono::seconds(1))));
        }
        return true;
    }

    void take(std::vector<Finished> finished) {
        for (const Finished& done : finished) handle(done);
    }

    void note(std::size_t keyword, int page, const std::string& text) {
        if (m_settings.verbose) {
            clearProgress();
            m_report.stream() << m_keywords[keyword].label << ": page " << page << ": " << text
                              << '\n'
                              << std::flush;
        }
    }

    void record(const Job& job, sh::store::PageState state, const std::string& reason,
                const sh::engines::PageReading* reading) {
        sh::store::PageRecord page;
        page.keyword = m_keywords[job.keyword].keyword;
        page.page = job.page;
        page.fetchedAt = unixSeconds(m_clock.now());
        page.route = m_settings.routes[job.route].key;
        page.state = state;
        page.reason = reason;
        if (reading) {
            page.last = reading->lastPage;
            page.rows.reserve(reading->rows.size());
            for (const sh::engines::Row& row : reading->rows)
                page.rows.push_back({row.site, row.title});
            m_rowsRead += reading->rows.size();
        }
        if (const sh::store::StoreError error = m_store.recordPage(page); error)
            m_out.storeError = error.message;
    }

    void handle(const Finished& done) {
        const Job& job = done.job;
        const FetchedPage& fetched = done.fetched;
        const sh::web::RequestDetails& request = fetched.request;
        const RouteSpec& route = m_settings.routes[job.route];
        KeywordCounts& counts = m_out.counts[job.keyword];
        ++counts.requests;
        ++m_out.requests;
        m_out.bytesReceived += request.bytesReceived;

        sh::schedule::Outcome outcome = sh::schedule::Outcome::Done;
        std::string trouble;
        if (request.proxyWantsCredentials()) {
            outcome = sh::schedule::Outcome::ConnectionFailed;
            trouble = "asks for credentials (HTTP 407)";
        } else if (fetched.reading.verdict == Verdict::Blocked) {
            outcome = sh::schedule::Outcome::Blocked;
            ++counts.blocks;
            m_out.lastBlock = BlockSeen{job.keyword, job.page, job.route, fetched.reading.block};
            record(job, sh::store::PageState::Blocked, blockName(fetched.reading.block), nullptr);
        } else if (fetched.reading.verdict == Verdict::Failed) {
            if (!route.direct() && failedAtTheProxy(request)) {
                // The route's fault, not the page's: it goes out again, elsewhere.
                outcome = sh::schedule::Outcome::ConnectionFailed;
                trouble = "could not be reached " +
                          std::to_string(m_settings.schedule.failuresToBench) +
                          " times in a row (" + failureCause(request) + ")";
            } else {
                outcome = sh::schedule::Outcome::Failed;
                ++counts.fetched;
                ++counts.failures;
                ++m_out.failures;
                if (request.outcome == Outcome::HeadersTooLarge)
                    ++m_out.oversizedHeaders;
                record(job, sh::store::PageState::Failed, failureCause(request), nullptr);
            }
        } else {
            const bool last = fetched.reading.lastPage && !m_settings.allPages;
            outcome = last ? sh::schedule::Outcome::LastPage : sh::schedule::Outcome::Done;
            ++counts.fetched;
            record(job, sh::store::PageState::Done, {}, &fetched.reading);
            endStoredRest(job.route);
        }
        // A request the route failed tells nothing of its page; the route's trouble is
        // told once, when it is benched.
        if (outcome != sh::schedule::Outcome::ConnectionFailed)
            for (const std::string& text : pageNotes(request, fetched.reading))
                note(job.keyword, job.page, text);

        const PageScheduler::Report report = m_scheduler.finish(job.ticket, outcome);
        if (!report.requeued && (outcome == sh::schedule::Outcome::Done ||
                                 outcome == sh::schedule::Outcome::LastPage ||
                                 outcome == sh::schedule::Outcome::Failed))
            --m_remaining[job.keyword];
        m_remaining[job.keyword] -= static_cast<int>(report.dropped.size());
        m_pagesDropped += report.dropped.size();
        if (request.proxyWantsCredentials()) {
            // No later request through it would fare better.
            m_scheduler.bench(job.route, m_clock.now() + kForGood,
                              BenchReason::ConnectionFailures);
            benched(job.route, BenchReason::ConnectionFailures, m_clock.now() + kForGood, trouble);
        } else if (report.bench) {
            benched(job.route, report.bench->reason, report.bench->until,
                    report.bench->reason == BenchReason::Block ? blockName(fetched.reading.block)
                                                               : trouble);
        }
    }

    void benched(std::size_t route, BenchReason reason, TimePoint until, const std::string& why) {
        const RouteSpec& benchedRoute = m_settings.routes[route];
        if (reason == BenchReason::ConnectionFailures) {
            const bool told = m_out.routeTrouble.count(route) > 0;
            m_out.routeTrouble[route] = why;
            // Named in a warning when others carry on, once a run; alone, the final message
            // names it.
            if (m_settings.routes.size() > 1 && !told) {
                clearProgress();
                m_report.warning("proxy " + singleQuoted(benchedRoute.name) + " " + why +
                                 (until - m_clock.now() > kForGood / 2
                                      ? "; it is not used again in this run"
                                      : "; it rests until " + clockTime(until, m_clock.now())));
            }
        } else if (m_settings.verbose && m_settings.routes.size() > 1) {
            clearProgress();
            m_report.stream() << "route " << benchedRoute.name << " was blocked (" << why
                              << "); it rests until " << clockTime(until, m_clock.now()) << '\n'
                              << std::flush;
        }
        m_restStored[route] = true;
        if (const sh::store::StoreError error =
                m_store.benchRoute(benchedRoute.key, unixSeconds(until), benchNote(reason, why));
            error && m_out.storeError.empty())
            m_out.storeError = error.message;
    }

    void showProgress() {
        if (!m_settings.showProgress)
            return;
        const auto now = Clock::now();
        if (now - m_lastShown < std::chrono::milliseconds(200) && m_progressShown)
            return;
        m_lastShown = now;
        std::size_t keywordsDone = 0;
        for (int left : m_remaining) keywordsDone += left <= 0 ? 1 : 0;
        std::size_t stored = 0;
        for (const KeywordCounts& counts : m_out.counts) stored += static_cast<std::size_t>(counts.stored);
        std::size_t pagesLeft = 0;
        for (int left : m_remaining) pagesLeft += static_cast<std::size_t>(std::max(left, 0));
        const std::size_t all = stored + m_pagesPlanned - m_pagesDropped;
        const std::size_t done = all - pagesLeft;
        const double minutes =
            std::chrono::duration<double>(now - m_started).count() / 60.0;
        const std::size_t benched = m_scheduler.routesBenched();
        std::string line = "keywords " + std::to_string(keywordsDone) + "/" +
                           std::to_string(m_keywords.size()) + ", pages " + std::to_string(done) +
                           "/" + std::to_string(all) + ", " +
                           counted(static_cast<long long>(m_rowsRead), "row", "rows") +
                           ", routes " + std::to_string(m_settings.routes.size() - benched) +
                           " active/" + std::to_string(benched) + " benched";
        if (minutes > 0.05 && m_out.requests > 0) {
            const double perMinute = m_out.requests / minutes;
            line += ", " + std::to_string(static_cast<long long>(perMinute + 0.5)) + "/min";
            const double finishedPerMinute =
                static_cast<double>(done - stored) / minutes;
            if (finishedPerMinute > 0 && pagesLeft > 0)
                line += ", " +
                        durationText(std::chrono::seconds(static_cast<long long>(
                            static_cast<double>(pagesLeft) / finishedPerMinute * 60.0))) +
                        " left";
        }
        m_report.stream() << "\r\x1b[K" << line << std::flush;
        m_progressShown = true;
    }

    void clearProgress() {
        if (m_progressShown || m_waitAnnounced) {
            if (m_settings.showProgress)
                m_report.stream() << "\r\x1b[K" << std::flush;
            m_progressShown = false;
        }
    }

    const std::vector<BatchKeyword>& m_keywords;
    const int m_pages;
    sh::store::HarvestStore& m_store;
    const FetchSettings& m_settings;
    const sh::schedule::Clock& m_clock;
    BatchReport& m_report;
    StopSignal& m_stop;
    PageScheduler m_scheduler;
    FetchOutcome m_out;
    std::vector<int> m_remaining;  // pages of each keyword not finished for good
    // By route: the store's routes table holds a rest of it.
    std::vector<bool> m_restStored;
    std::size_t m_pagesPlanned = 0;
    std::size_t m_pagesDropped = 0;
    std::size_t m_rowsRead = 0;
    Clock::time_point m_started;
    Clock::time_point m_lastShown;
    bool m_progressShown = false;
    bool m_waitAnnounced = false;
};

}  // namespace

std::string clockTime(TimePoint when, TimePoint now) {
    const std::time_t at = std::chrono::system_clock::to_time_t(when);
    const std::time_t today = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    std::tm localNow{};
    localtime_r(&at, &local);
    localtime_r(&today, &localNow);
    char text[32];
    const bool sameDay = local.tm_year == localNow.tm_year && local.tm_yday == localNow.tm_yday;
    std::strftime(text, sizeof text, sameDay ? "%H:%M" : "%b %d %H:%M", &local);
    return text;
}

std::string durationText(std::chrono::seconds span) {
    long long seconds = std::max<long long>(0, span.count());
    const long long hours = seconds / 3600;
    const long long minutes = seconds % 3600 / 60;
    seconds %= 60;
    char text[48];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lldh%02lldm", hours, minutes);
    else if (minutes > 0)
        std::snprintf(text, sizeof text, "%lldm%02llds", minutes, seconds);
    else
        std::snprintf(text, sizeof text, "%llds", seconds);
    return text;
}

FetchOutcome fetchBatch(const std::vector<BatchKeyword>& keywords, int pages,
                        sh::store::HarvestStore& store, const FetchSettings& settings,
                        const sh::schedule::Clock& clock, BatchReport& report, StopSignal& stop) {
    BatchRun run(keywords, pages, store, settings, clock, report, stop);
    return run.run();
}

}  // namespace sh::batch
