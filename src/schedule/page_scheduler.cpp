#include "schedule/page_scheduler.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

namespace sh::schedule {

namespace {

using std::chrono::milliseconds;

Settings normalized(Settings settings) {
    // system_clock counts nanoseconds in 64 bits, about 292 years either side of 1970.
    constexpr auto longest = std::chrono::duration_cast<milliseconds>(std::chrono::years(10));
    auto clamp = [&](milliseconds d) { return std::clamp(d, milliseconds(0), longest); };
    settings.jobs = std::max(settings.jobs, 1);
    settings.failuresToBench = std::max(settings.failuresToBench, 1);
    settings.cooldown = clamp(settings.cooldown);
    settings.delayMin = clamp(settings.delayMin);
    settings.delayMax = clamp(settings.delayMax);
    if (settings.delayMin > settings.delayMax)
        std::swap(settings.delayMin, settings.delayMax);
    return settings;
}

std::function<double()> seededRandom01() {
    return [engine = std::mt19937_64(std::random_device{}()),
            uniform = std::uniform_real_distribution<double>(0.0, 1.0)]() mutable {
        return uniform(engine);
    };
}

// The spans of a keyword's fresh pages: disjoint ranges first -> last, ascending, never two
// that touch. Pages as long long where one past a page could pass INT_MAX.

// Adds first..last; returns how many pages were not there yet.
std::size_t insertSpan(std::map<int, int>& spans, int first, int last) {
    auto it = spans.upper_bound(first);
    if (it != spans.begin()) {
        const auto before = std::prev(it);
        if (static_cast<long long>(before->second) + 1 >= first)
            it = before;
    }
    long long covered = 0;
    int from = first;
    int to = last;
    while (it != spans.end() && it->first <= static_cast<long long>(last) + 1) {
        const long long overlapFrom = std::max(it->first, first);
        const long long overlapTo = std::min(it->second, last);
        if (overlapTo >= overlapFrom)
            covered += overlapTo - overlapFrom + 1;
        from = std::min(from, it->first);
        to = std::max(to, it->second);
        it = spans.erase(it);
    }
    spans.emplace(from, to);
    return static_cast<std::size_t>(static_cast<long long>(last) - first + 1 - covered);
}

// Takes one page out; false when it was not there.
bool eraseFromSpans(std::map<int, int>& spans, int page) {
    auto it = spans.upper_bound(page);
    if (it == spans.begin())
        return false;
    --it;
    if (it->second < page)
        return false;
    const int first = it->first;
    const int last = it->second;
    spans.erase(it);
    if (first < page)
        spans.emplace(first, page - 1);
    if (page < last)
        spans.emplace(page + 1, last);
    return true;
}

// Takes the lowest page out; the spans must not be empty.
int popLowest(std::map<int, int>& spans) {
    const auto it = spans.begin();
    const int page = it->first;
    const int last = it->second;
    spans.erase(it);
    if (page < last)
        spans.emplace(page + 1, last);
    return page;
}

}  // namespace

PageScheduler::PageScheduler(std::vector<Route> routes, Settings settings, const Clock& clock,
                             std::function<double()> random01)
    : m_routes(std::move(routes)),
      m_settings(normalized(settings)),
      m_clock(clock),
      m_random01(random01 ? std::move(random01) : seededRandom01()) {
    if (m_routes.empty())
        m_routes.push_back({"direct", true});
    m_states.resize(m_routes.size());
    // So that the first request takes route 0.
    m_lastRoute = m_routes.size() - 1;
}

void PageScheduler::addPages(std::size_t keyword, const std::vector<int>& pages) {
    for (int page : pages) addPageRange(keyword, page, page);
}

void PageScheduler::addPageRange(std::size_t keyword, int first, int last) {
    first = std::max(first, 1);
    if (const auto known = m_lastPages.find(keyword); known != m_lastPages.end())
        last = std::min(last, known->second);
    if (last < first)
        return;
    KeywordQueue& queue = m_keywords[keyword];
    m_ready.erase({queue.inFlight(), keyword});
    m_freshCount += insertSpan(queue.spans, first, last);
    // A page waiting to go out again stays where it is, in front.
    for (const PageRef& retry : m_retries)
        if (retry.keyword == keyword && retry.page >= first && retry.page <= last &&
            eraseFromSpans(queue.spans, retry.page))
            --m_freshCount;
    if (!queue.spans.empty())
        m_ready.insert({queue.inFlight(), keyword});
    else if (queue.flying.empty())
        m_keywords.erase(keyword);
}

void PageScheduler::startedPage(PageRef page) {
    KeywordQueue& queue = m_keywords[page.keyword];
    const bool ready = m_ready.erase({queue.inFlight(), page.keyword}) > 0;
    queue.flying.insert(page.page);
    if (ready)
        m_ready.insert({queue.inFlight(), page.keyword});
}

void PageScheduler::endedPage(PageRef page) {
    const auto found = m_keywords.find(page.keyword);
    if (found == m_keywords.end())
        return;
    KeywordQueue& queue = found->second;
    const bool ready = m_ready.erase({queue.inFlight(), page.keyword}) > 0;
    if (const auto it = queue.flying.find(page.page); it != queue.flying.end())
        queue.flying.erase(it);
    if (ready)
        m_ready.insert({queue.inFlight(), page.keyword});
    else if (queue.spans.empty() && queue.flying.empty())
        m_keywords.erase(found);
}

std::optional<std::size_t> PageScheduler::nextKeyword() const {
    // Keywords with nothing in flight come first and may always start, so this looks at
    // no more than `jobs` keywords before it finds one or runs out.
    const long long window = m_settings.jobs;
    for (const auto& [inFlight, keyword] : m_ready) {
        const KeywordQueue& queue = m_keywords.at(keyword);
        if (queue.flying.empty() ||
            queue.spans.begin()->first < *queue.flying.begin() + window)
            return keyword;
    }
    return std::nullopt;
}

PageRef PageScheduler::takeNext() {
    if (!m_retries.empty()) {
        const PageRef page = m_retries.front();
        m_retries.pop_front();
        startedPage(page);
        return page;
    }
    const std::size_t keyword = *nextKeyword();
    KeywordQueue& queue = m_keywords[keyword];
    m_ready.erase({queue.inFlight(), keyword});
    const PageRef page{keyword, popLowest(queue.spans)};
    --m_freshCount;
    queue.flying.insert(page.page);
    if (!queue.spans.empty())
        m_ready.insert({queue.inFlight(), keyword});
    return page;
}

void PageScheduler::dropAbove(std::size_t keyword, int last, std::vector<int>& dropped) {
    const auto found = m_keywords.find(keyword);
    if (found == m_keywords.end())
        return;
    KeywordQueue& queue = found->second;
    m_ready.erase({queue.inFlight(), keyword});
    auto it = queue.spans.upper_bound(last);
    if (it != queue.spans.begin()) {
        const auto before = std::prev(it);
        if (before->second > last) {
            for (int page = last + 1; page <= before->second; ++page) dropped.push_back(page);
            before->second = last;
        }
    }
    for (auto drop = it; drop != queue.spans.end(); ++drop)
        for (long long page = drop->first; page <= drop->second; ++page)
            dropped.push_back(static_cast<int>(page));
    queue.spans.erase(it, queue.spans.end());
    if (!queue.spans.empty())
        m_ready.insert({queue.inFlight(), keyword});
    else if (queue.flying.empty())
        m_keywords.erase(found);
}

void PageScheduler::bench(std::size_t route, TimePoint until, BenchReason reason) {
    if (route >= m_states.size() || until <= m_clock.now())
        return;
    RouteState& state = m_states[route];
    if (state.bench && state.bench->until >= until)
        return;
    state.bench = Bench{until, reason};
    state.failuresInRow = 0;
}

bool PageScheduler::benchedAt(const RouteState& state, TimePoint now) const {
    return state.bench && state.bench->until > now;
}

std::size_t PageScheduler::routesBenched() const {
    const TimePoint now = m_clock.now();
    return static_cast<std::size_t>(std::count_if(
        m_states.begin(), m_states.end(), [&](const auto& s) { return benchedAt(s, now); }));
}

std::optional<Bench> PageScheduler::benchOf(std::size_t route) const {
    if (route >= m_states.size() || !benchedAt(m_states[route], m_clock.now()))
        return std::nullopt;
    return m_states[route].bench;
}

PageScheduler::Decision PageScheduler::next() {
    using Kind = Decision::Kind;
    Decision decision;
    if (pending() == 0) {
        decision.kind = m_inFlight.empty() ? Kind::Finished : Kind::WaitForJob;
        return decision;
    }
    if (m_inFlight.size() >= static_cast<std::size_t>(m_settings.jobs)) {
        decision.kind = Kind::WaitForJob;
        return decision;
    }

    if (m_retries.empty() && !nextKeyword()) {
        // Every keyword with pages left is as far ahead of its unfinished pages as the jobs
        // allow: what comes back first decides.
        decision.kind = Kind::WaitForJob;
        return decision;
    }

    const TimePoint now = m_clock.now();
    const std::size_t count = m_routes.size();
    for (std::size_t step = 1; step <= count; ++step) {
        const std::size_t route = (m_lastRoute + step) % count;
        RouteState& state = m_states[route];
        if (state.busy || benchedAt(state, now) || state.readyAt > now)
            continue;
        decision.page = takeNext();
        state.busy = true;
        m_lastRoute = route;
        decision.kind = Kind::Start;
        decision.route = route;
        decision.ticket = m_nextTicket++;
        m_inFlight.emplace(decision.ticket, Started{decision.page, route});
        return decision;
    }

    // Nothing can start now. The earliest moment a free route could take a page, be it the
    // end of a pause or of a bench; routes in flight come back through finish() instead.
    std::optional<TimePoint> earliest;
    bool allBenched = true;
    for (const RouteState& state : m_states) {
        const bool benched = benchedAt(state, now);
        allBenched = allBenched && benched;
        if (state.busy)
            continue;
        const TimePoint ready =
            benched ? std::max(state.readyAt, state.bench->until) : state.readyAt;
        earliest = earliest ? std::min(*earliest, ready) : ready;
    }
    if (allBenched && m_inFlight.empty()) {
        decision.kind = Kind::AllBenched;
        decision.until = TimePoint::max();
        for (const RouteState& state : m_states) {
            decision.until = std::min(decision.until, state.bench->until);
            decision.reasons.push_back(state.bench->reason);
        }
        return decision;
    }
    if (earliest) {
        decision.kind = Kind::WaitUntil;
        decision.until = *earliest;
    } else {
        decision.kind = Kind::WaitForJob;
    }
    return decision;
}

milliseconds PageScheduler::drawPause() {
    const auto span = m_settings.delayMax - m_settings.delayMin;
    if (span.count() == 0)
        return m_settings.delayMin;
    double r = m_random01();
    if (!(r >= 0.0))  // also NaN
        r = 0.0;
    // Whole milliseconds, each of min..max equally likely; r just below 1 gives max.
    const auto step =
        static_cast<milliseconds::rep>(std::floor(r * static_cast<double>(span.count() + 1)));
    return m_settings.delayMin + std::min(milliseconds(step), span);
}

void PageScheduler::requeue(PageRef page, Report& report) {
    const auto last = m_lastPages.find(page.keyword);
    if (last != m_lastPages.end() && page.page > last->second) {
        report.dropped.push_back(page.page);
        return;
    }
    m_retries.push_front(page);
    report.requeued = true;
}

PageScheduler::Report PageScheduler::finish(std::uint64_t ticket, Outcome outcome) {
    Report report;
    const auto found = m_inFlight.find(ticket);
    if (found == m_inFlight.end())
        return report;
    const Started started = found->second;
    m_inFlight.erase(found);
    endedPage(started.page);

    const TimePoint now = m_clock.now();
    RouteState& state = m_states[started.route];
    state.busy = false;
    state.readyAt = now + drawPause();
    if (outcome != Outcome::ConnectionFailed)
        state.failuresInRow = 0;

    switch (outcome) {
        case Outcome::Done:
        case Outcome::Failed:
            break;
        case Outcome::LastPage: {
            const PageRef page = started.page;
            auto [last, added] = m_lastPages.try_emplace(page.keyword, page.page);
            if (!added && last->second <= page.page)
                break;  // an earlier last page already dropped everything above this one
            last->second = page.page;
            const std::size_t before = report.dropped.size();
            dropAbove(page.keyword, page.page, report.dropped);
            m_freshCount -= report.dropped.size() - before;
            std::erase_if(m_retries, [&](const PageRef& retry) {
                if (retry.keyword != page.keyword || retry.page <= page.page)
                    return false;
                report.dropped.push_back(retry.page);
                return true;
            });
            std::sort(report.dropped.begin(), report.dropped.end());
            break;
        }
        case Outcome::Blocked:
            state.bench = Bench{now + m_settings.cooldown, BenchReason::Block};
            state.failuresInRow = 0;
            report.bench = state.bench;
            requeue(started.page, report);
            break;
        case Outcome::ConnectionFailed:
            if (m_routes[started.route].direct)
                break;
            if (++state.failuresInRow >= m_settings.failuresToBench) {
                state.bench = Bench{now + m_settings.cooldown, BenchReason::ConnectionFailures};
                state.failuresInRow = 0;
                report.bench = state.bench;
            }
            requeue(started.page, report);
            break;
    }
    return report;
}

}  // namespace sh::schedule
