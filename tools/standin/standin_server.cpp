#include "standin/standin_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/socket.h>

namespace sh::standin {

namespace {

// cpp-httplib adds these to the request headers itself; they were never sent.
bool isPseudoHeader(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

int failureStatus(Failure failure) {
    switch (failure) {
        case Failure::Status500:
            return 500;
        case Failure::Status503:
            return 503;
        case Failure::Status404:
            return 404;
        case Failure::Status429:
            return 429;
        case Failure::Status403:
            return 403;
        case Failure::None:
        case Failure::Drop:
        case Failure::CutOff:
        case Failure::DeadVerificationRedirect:
        case Failure::VerificationLoop:
            break;
    }
    return 0;
}

const char* kindName(ServiceKind kind) {
    switch (kind) {
        case ServiceKind::Search:
            return "search";
        case ServiceKind::Suggest:
            return "suggest";
        case ServiceKind::Other:
            break;
    }
    return "other";
}

std::string StandinServer::Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalIgnoringCase(key, name))
            return value;
    }
    return {};
}

struct StandinServer::Impl {
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    bool m_started = false;
    std::atomic<bool> m_listenEnded{false};

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;  // a request arrived, or stopping
    bool m_stopping = false;
    std::vector<Request> m_log;
    std::chrono::milliseconds m_delay{0};
    std::map<int, std::chrono::milliseconds> m_pageDelays;
    std::map<int, Failure> m_pageFailures;
    std::map<std::string, std::chrono::milliseconds> m_suggestDelays;
    std::map<std::string, Failure> m_suggestFailures;
    std::optional<std::vector<std::string>> m_suggestions;
    std::optional<std::string> m_suggestRaw;
    SuggestForm m_suggestForm = SuggestForm::Described;
    std::function<void(const Request&)> m_observer;
    Markup m_markup = Markup::Described;
    std::optional<int> m_blockAfter;
    int m_searchesSinceBlockSet = 0;
    struct ClientState {
        int answered = 0;
        std::chrono::steady_clock::time_point blockedUntil{};
        int blocks = 0;
    };
    std::optional<ClientBlock> m_clientBlock;
    std::map<std::string, ClientState> m_clients;
    std::map<SearchEngine, ClientBlock> m_engineBlocks;
    std::map<SearchEngine, std::map<std::string, ClientState>> m_engineClients;
    std::map<SearchEngine, int> m_engineLastPage;
    std::map<std::pair<SearchEngine, int>, Failure> m_enginePageFailures;
    std::optional<int> m_lastPage;
    std::map<std::string, int> m_openByClient;
    std::map<std::string, int> m_mostByClient;
    int m_open = 0;
    int m_most = 0;

    // Under m_mutex: whether this search of the client is redirected as a blocked one.
    bool blocksClient(const httplib::Request& req);
    // Under m_mutex: whether `rule` refuses this request of `client` now, counting it.
    static bool refuses(const ClientBlock& rule, std::map<std::string, ClientState>& clients,
                        const std::string& client);
    // Under m_mutex: the answer to a request of one of the four other services.
    void answerEngine(const EngineTarget& target, const httplib::Request& req,
                      const std::string& client, Request& entry, std::string& body,
                      std::string& contentType, std::string& location, Failure& failure);

    void handle(const httplib::Request& req, httplib::Response& res);
    // Sleeps, unless the server stops first; returns false when it stops.
    bool pause(std::chrono::milliseconds delay);
};

bool StandinServer::Impl::refuses(const ClientBlock& rule,
                                  std::map<std::string, ClientState>& clients,
                                  const std::string& client) {
    if (!rule.onlyClient.empty() && client != rule.onlyClient)
        return false;
    ClientState& state = clients[client];
    const auto now = std::chrono::steady_clock::now();
    if (now < state.blockedUntil) {
        ++state.blocks;
        return true;
    }
    if (state.answered >= rule.afterSearches) {
        state.answered = 0;
        state.blockedUntil = now + rule.duration;
        ++state.blocks;
        return true;
    }
    ++state.answered;
    return false;
}

bool StandinServer::Impl::blocksClient(const httplib::Request& req) {
    if (!m_clientBlock)
        return false;
    const std::string client =
        req.has_header("X-Forwarded-For") ? req.get_header_value("X-Forwarded-For") : "direct";
    return refuses(*m_clientBlock, m_clients, client);
}

void StandinServer::Impl::answerEngine(const EngineTarget& target, const httplib::Request& req,
                                       const std::string& client, Request& entry,
                                       std::string& body, std::string& contentType,
                                       std::string& location, Failure& failure) {
    entry.kind = ServiceKind::Other;
    entry.engine = target.engine;
    entry.page = target.page;
    entry.word = target.word;
    entry.wordDecoded = target.wordDecoded;
    entry.fixedPartsOk = true;
    entry.problem.clear();
    entry.pn = -1;
    contentType = "text/html; charset=utf-8";
    if (auto rule = m_engineBlocks.find(target.engine);
        rule != m_engineBlocks.end() &&
        refuses(rule->second, m_engineClients[target.engine], client)) {
        EngineRefusal refusal = rule->second.refusal;
        if (refusal == EngineRefusal::Verification && target.engine == SearchEngine::Bing)
            refusal = EngineRefusal::Status403;
        switch (refusal) {
            case EngineRefusal::Verification:
                entry.status = 200;
                if (target.engine == SearchEngine::Sogou) {
                    entry.status = 302;
                    location = sogouAntispiderLocation(req.target);
                    body = "<html><body>Found</body></html>";
                } else if (target.engine == SearchEngine::So360) {
                    body = so360VerificationPage();
                } else {
                    body = shenmaCaptchaReply();
                    contentType = "application/json; charset=utf-8";
                }
                break;
            case EngineRefusal::EmptyReply:
                entry.status = 200;
                break;
            case EngineRefusal::Status429:
                entry.status = 429;
                body = "too many requests\n";
                contentType = "text/plain; charset=utf-8";
                break;
            case EngineRefusal::Status403:
                entry.status = 403;
                body = "forbidden\n";
                contentType = "text/plain; charset=utf-8";
                break;
        }
        return;
    }
    if (auto it = m_enginePageFailures.find({target.engine, target.page});
        it != m_enginePageFailures.end())
        failure = it->second;
    PageEnd end = PageEnd::More;
    if (auto last = m_engineLastPage.find(target.engine);
        last != m_engineLastPage.end() && target.page >= last->second)
        end = target.page == last->second ? PageEnd::Last : PageEnd::PastTheLast;
    entry.status = 200;
    body = enginePage(target.engine, target.wordDecoded, target.page, end);
}

bool StandinServer::Impl::pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(m_mutex);
    return !m_changed.wait_for(lock, delay, [this] { return m_stopping; });
}

void StandinServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
    const TargetCheck check = checkTarget(req.target);
    const std::string client =
        req.has_header("X-Forwarded-For") ? req.get_header_value("X-Forwarded-For") : "direct";
    {
        std::lock_guard lock(m_mutex);
        m_most = std::max(m_most, ++m_open);
        int& open = m_openByClient[client];
        m_mostByClient[client] = std::max(m_mostByClient[client], ++open);
    }
    struct Closing {
        Impl& impl;
        const std::string& client;
        ~Closing() {
            std::lock_guard lock(impl.m_mutex);
            --impl.m_open;
            --impl.m_openByClient[client];
        }
    } closing{*this, client};

    Request entry;
    entry.kind = check.kind;
    entry.method = req.method;
    entry.target = req.target;
    entry.word = check.word;
    entry.wordDecoded = check.wordDecoded;
    entry.wordFullyEncoded = check.wordFullyEncoded;
    entry.pn = check.pn;
    entry.fixedPartsOk = check.fixedPartsOk;
    entry.problem = check.problem;
    for (const auto& [name, value] : req.headers) {
        if (!isPseudoHeader(name))
            entry.headers.emplace_back(name, value);
    }

    std::chrono::milliseconds delay{0};
    Failure failure = Failure::None;
    std::string body;
    std::string contentType = "text/plain; charset=utf-8";
    std::string location;
    std::function<void(const Request&)> observer;
    const std::optional<EngineTarget> engine = engineTarget(req.target);
    {
        std::lock_guard lock(m_mutex);
        delay = m_delay;
        if (req.method != "GET" && req.method != "HEAD") {
            entry.status = 405;
            body = "the stand-in answers GET only\n";
        } else if (engine) {
            answerEngine(*engine, req, client, entry, body, contentType, location, failure);
        } else if (req.path == kSogouAntispiderPath) {
            entry.kind = ServiceKind::Other;
            entry.problem.clear();
            entry.status = 200;
            body = sogouAntispiderPage();
            contentType = "text/html; charset=utf-8";
        } else if (check.kind == ServiceKind::Other && req.path == kVerificationPath) {
            entry.problem.clear();
            entry.status = 200;
            body = verificationPage();
            contentType = "text/html; charset=utf-8";
        } else if (check.kind == ServiceKind::Other && req.path == kVerificationLoopPath) {
            entry.problem.clear();
            entry.status = 302;
            location = req.get_param_value("u");
        } else if (check.fixedPartsOk &&
                   ((check.kind == ServiceKind::Search && m_blockAfter &&
                     ++m_searchesSinceBlockSet > *m_blockAfter) ||
                    (m_clientBlock && check.kind == m_clientBlock->kind && blocksClient(req)))) {
            entry.status = 302;
            location = verificationLocation(req.target);
            body = "<html><body>Found</body></html>";
            contentType = "text/html";
        } else if (check.kind == ServiceKind::Other) {
            entry.status = 404;
            body = "not a service address of the stand-in\n";
        } else if (!check.fixedPartsOk) {
            entry.status = 400;
            body = "fixed parts of the address are missing or changed: " + check.problem + "\n";
        } else if (check.kind == ServiceKind::Search) {
            if (auto it = m_pageDelays.find(check.pn); it != m_pageDelays.end())
                delay += it->second;
            if (auto it = m_pageFailures.find(check.pn); it != m_pageFailures.end())
                failure = it->second;
            entry.status = 200;
            PageEnd end = PageEnd::More;
            if (m_lastPage && check.pn / 10 >= *m_lastPage)
                end = check.pn / 10 == *m_lastPage ? PageEnd::Last : PageEnd::PastTheLast;
            body = m_markup == Markup::Current
                       ? currentSearchPage(check.wordDecoded, check.pn, 64 * 1024, end)
                       : searchPage(check.wordDecoded, check.pn);
            contentType = "text/html; charset=utf-8";
        } else {
            if (auto it = m_suggestDelays.find(check.wordDecoded); it != m_suggestDelays.end())
                delay += it->second;
            if (auto it = m_suggestFailures.find(check.wordDecoded); it != m_suggestFailures.end())
                failure = it->second;
            entry.status = 200;
            if (m_suggestRaw) {
                body = *m_suggestRaw;
                contentType = "text/javascript; charset=gbk";
            } else if (m_suggestForm == SuggestForm::Json) {
                std::vector<std::string> items;
                if (m_suggestions) {
                    for (const std::string& item : *m_suggestions)
                        items.push_back(utf8FromTable(item));
                } else {
                    items = suggestionsForUtf8(check.wordDecoded);
                }
                body = sugrecReply(check.wordDecoded, items);
                contentType = "application/json; charset=utf-8";
            } else {
                body = suggestReply(
                    gbkFromTable(check.wordDecoded),
                    m_suggestions ? *m_suggestions : suggestionsFor(check.wordDecoded));
                contentType = "text/javascript; charset=gbk";
            }
        }
        if (const int status = failureStatus(failure); status != 0) {
            entry.status = status;
        } else if (failure == Failure::Drop) {
            entry.status = 0;
        } else if (failure == Failure::DeadVerificationRedirect) {
            // Port 1 on loopback: refused at once.
            entry.status = 302;
            location = "http://127.0.0.1:1" + verificationLocation(req.target);
        } else if (failure == Failure::VerificationLoop) {
            entry.status = 302;
            location = std::string(kVerificationLoopPath) + "?u=" + httplib::detail::encode_query_param(req.target);
        }
        m_log.push_back(entry);
        observer = m_observer;
    }
    m_changed.notify_all();
    if (observer)
        observer(entry);

    const bool stillRunning = delay.count() <= 0 || pause(delay);
    if (!stillRunning || failure == Failure::Drop) {
        // Headers go out with a Content-Length, then the provider gives up and
        // cpp-httplib closes the connection: the client sees a cut-off reply.
        res.status = 200;
        res.set_content_provider(
            std::max<std::size_t>(body.size(), 1), contentType,
            [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        return;
    }
    if (failure == Failure::CutOff) {
        // The head announces the whole page; half of it comes, then the connection ends.
        res.status = 200;
        res.set_content_provider(
            body.size(), contentType,
            [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset == 0)
                    sink.write(body.data(), body.size() / 2);
                return offset == 0;
            });
        return;
    }
    if (failureStatus(failure) != 0) {
        res.status = failureStatus(failure);
        res.set_content("the stand-in was told to fail this request\n",
                        "text/plain; charset=utf-8");
        return;
    }
    res.status = entry.status;
    if (!location.empty())
        res.set_header("Location", location);
    res.set_content(body, contentType);
}

StandinServer::StandinServer() : m_impl(std::make_unique<Impl>()) {
    // Everything goes through one handler: the routing of cpp-httplib matches the
    // decoded path with std::regex, which would turn away odd paths unlogged.
    m_impl->m_server.set_pre_routing_handler([impl = m_impl.get()](const auto& req, auto& res) {
        impl->handle(req, res);
        return httplib::Server::HandlerResponse::Handled;
    });
    // cpp-httplib's default also sets SO_REUSEPORT, which would let a second stand-in
    // share the port unnoticed; keep only SO_REUSEADDR, for a quick restart.
    m_impl->m_server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    // Delayed requests and abandoned clients each hold a thread; keep some spare.
    m_impl->m_server.new_task_queue = [] { return new httplib::ThreadPool(16); };
}

StandinServer::~StandinServer() {
    stop();
}

bool StandinServer::start(int port) {
    if (m_impl->m_started)
        return false;
    m_impl->m_started = true;
    const std::string host = "127.0.0.1";
    if (port == 0) {
        port = m_impl->m_server.bind_to_any_port(host);
        if (port <= 0)
            return false;
    } else if (!m_impl->m_server.bind_to_port(host, port)) {
        return false;
    }
    m_impl->m_port = port;
    // Bound already, so a client that connects before the thread runs just waits in
    // the listen backlog.
    m_impl->m_thread = std::thread([impl = m_impl.get()] {
        impl->m_server.listen_after_bind();
        impl->m_listenEnded = true;
    });
    // cpp-httplib's stop() does nothing until the accept loop has begun, so a stop()
    // right after start() would leave the loop running for ever: wait for it.
    while (!m_impl->m_server.is_running() && !m_impl->m_listenEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return m_impl->m_server.is_running();
}

int StandinServer::port() const {
    return m_impl->m_port;
}

std::string StandinServer::hostPort() const {
    return "127.0.0.1:" + std::to_string(m_impl->m_port);
}

void StandinServer::stop() {
    {
        std::lock_guard lock(m_impl->m_mutex);
        m_impl->m_stopping = true;
    }
    m_impl->m_changed.notify_all();
    m_impl->m_server.stop();
    if (m_impl->m_thread.joinable())
        m_impl->m_thread.join();
}

void StandinServer::setDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_delay = delay;
}

void StandinServer::setMarkup(Markup markup) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_markup = markup;
}

void StandinServer::setBlockAfter(std::optional<int> n) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_blockAfter = n;
    m_impl->m_searchesSinceBlockSet = 0;
}

void StandinServer::setClientBlock(std::optional<ClientBlock> rule) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_clientBlock = rule;
    m_impl->m_clients.clear();
}

std::map<std::string, int> StandinServer::blocksByClient() const {
    std::lock_guard lock(m_impl->m_mutex);
    std::map<std::string, int> blocks;
    for (const auto& [client, state] : m_impl->m_clients) blocks[client] = state.blocks;
    return blocks;
}

std::map<std::string, int> StandinServer::mostAtOnceByClient() const {
    std::lock_guard lock(m_impl->m_mutex);
    return m_impl->m_mostByClient;
}

int StandinServer::mostAtOnce() const {
    std::lock_guard lock(m_impl->m_mutex);
    return m_impl->m_most;
}

void StandinServer::setLastPage(std::optional<int> page) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_lastPage = page;
}

void StandinServer::setEngineLastPage(SearchEngine engine, std::optional<int> page) {
    std::lock_guard lock(m_impl->m_mutex);
    if (page)
        m_impl->m_engineLastPage[engine] = *page;
    else
        m_impl->m_engineLastPage.erase(engine);
}

void StandinServer::setEnginePageFailure(SearchEngine engine, int page, Failure failure) {
    std::lock_guard lock(m_impl->m_mutex);
    if (failure == Failure::None)
        m_impl->m_enginePageFailures.erase({engine, page});
    else
        m_impl->m_enginePageFailures[{engine, page}] = failure;
}

void StandinServer::setEngineClientBlock(SearchEngine engine, std::optional<ClientBlock> rule) {
    std::lock_guard lock(m_impl->m_mutex);
    if (rule)
        m_impl->m_engineBlocks[engine] = *rule;
    else
        m_impl->m_engineBlocks.erase(engine);
    m_impl->m_engineClients.erase(engine);
}

std::map<std::string, int> StandinServer::engineBlocksByClient(SearchEngine engine) const {
    std::lock_guard lock(m_impl->m_mutex);
    std::map<std::string, int> blocks;
    if (auto it = m_impl->m_engineClients.find(engine); it != m_impl->m_engineClients.end())
        for (const auto& [client, state] : it->second) blocks[client] = state.blocks;
    return blocks;
}

void StandinServer::setPageDelay(int pn, std::chrono::milliseconds delay) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_pageDelays[pn] = delay;
}

void StandinServer::setPageFailure(int pn, Failure failure) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_pageFailures[pn] = failure;
}

void StandinServer::setSuggestDelay(const std::string& keywordUtf8,
                                    std::chrono::milliseconds delay) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_suggestDelays[keywordUtf8] = delay;
}

void StandinServer::setSuggestFailure(const std::string& keywordUtf8, Failure failure) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_suggestFailures[keywordUtf8] = failure;
}

void StandinServer::setSuggestions(std::vector<std::string> itemsGbk) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_suggestions = std::move(itemsGbk);
    m_impl->m_suggestRaw.reset();
}

void StandinServer::setSuggestForm(SuggestForm form) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_suggestForm = form;
}

void StandinServer::setSuggestReplyRaw(std::string bytes) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_suggestRaw = std::move(bytes);
}

void StandinServer::resetSuggestions() {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_suggestions.reset();
    m_impl->m_suggestRaw.reset();
}

void StandinServer::setObserver(std::function<void(const Request&)> observer) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_observer = std::move(observer);
}

std::vector<StandinServer::Request> StandinServer::requests() const {
    std::lock_guard lock(m_impl->m_mutex);
    return m_impl->m_log;
}

std::size_t StandinServer::requestCount() const {
    std::lock_guard lock(m_impl->m_mutex);
    return m_impl->m_log.size();
}

void StandinServer::clearRequests() {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_log.clear();
}

bool StandinServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->m_mutex);
    return m_impl->m_changed.wait_for(lock, timeout, [&] { return m_impl->m_log.size() >= count; });
}

}  // namespace sh::standin
