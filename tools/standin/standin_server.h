#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standin/current_page.h"
#include "standin/engine_pages.h"
#include "standin/search_page.h"
#include "standin/service_address.h"
#include "standin/suggest_reply.h"

namespace sh::standin {

// Which markup the result pages are written in: the one the result pattern reads, or the
// service's current one (current_page.h).
enum class Markup { Described, Current };

// Which form the suggestion replies take: the described jQuery callback (GBK), or the
// JSON that the service's /sugrec address answers with (UTF-8).
enum class SuggestForm { Described, Json };

// How a request is made to fail, or refused as the service refuses a client.
enum class Failure {
    None,
    Status500,  // an HTTP 500 reply with a short body
    Status503,  // the same with 503
    Status404,  // ... 404
    Status429,  // ... 429: too many requests
    Status403,  // ... 403: forbidden
    Drop,       // the status line and headers go out, announcing a body; then the
                // connection is closed without a single body byte
    CutOff,     // the page's first half goes out, then the connection is closed before
                // the length its head announced
    DeadVerificationRedirect,  // a 302 to a verification address on a port where
                               // nothing listens, so that page never loads
    VerificationLoop,  // a 302 to a verification address of the stand-in's own that
                       // sends the client back to the search, which sends it there again
};

// The HTTP status a failure answers with; 0 for those that are no plain status.
int failureStatus(Failure failure);

// A local stand-in for the mobile search and the suggestion service, on 127.0.0.1; it
// also answers the result pages of four more search services (engine_pages.h) at their
// own paths, so that each can be pointed at the same server.
// Replies are compressed (br or gzip) for a client that asks for it with Accept-Encoding.
// Answers any GET whose target carries every fixed part of the service address:
// a search target gets searchPage(keyword, pn) or currentSearchPage(keyword, pn) (UTF-8),
// a suggestion target gets a GBK reply (suggestReply) or one in the JSON form
// (sugrecReply, UTF-8). Once told to block, it answers search requests as the service
// answers a blocked client: a 302 to its verification path, where it serves
// verificationPage() with 200. A search or suggestion target whose
// fixed parts differ gets 400, any other path 404, any other method 405; every request
// is logged.
//
// Requests are served on the server's own threads; every member function may be
// called from any thread at any time. Delays wake up at once when the server stops,
// so stop() does not wait for a long delay to pass.
class StandinServer {
public:
    struct Request {
        ServiceKind kind = ServiceKind::Other;
        std::string method;
        std::string target;       // path and query exactly as on the request line
        std::string word;         // raw value of word= / wd= (still percent-encoded)
        std::string wordDecoded;  // `word` with %XX decoded: the keyword in UTF-8
        bool wordFullyEncoded = false;
        int pn = -1;  // search offset; -1 for a suggestion or unreadable
        bool fixedPartsOk = false;
        std::string problem;  // why fixedPartsOk is false; empty otherwise
        // Request headers, in the order cpp-httplib keeps them (sorted by name).
        std::vector<std::pair<std::string, std::string>> headers;
        // The status the stand-in chose: 200, 302, 400, 404, 405 or 500; 0 for Failure::Drop.
        int status = 0;
        // For a request of one of the four other services (engine_pages.h): which one, and
        // the page it asked for; `word` and `wordDecoded` then hold its keyword parameter,
        // `kind` is Other and `fixedPartsOk` true.
        std::optional<SearchEngine> engine;
        int page = -1;

        // The first header of that name (letter case ignored); empty when absent.
        std::string header(std::string_view name) const;
    };

    StandinServer();
    ~StandinServer();  // stops the server
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    // Binds 127.0.0.1:port (0: an ephemeral port) and serves on a thread of its own.
    // Returns false when the port cannot be bound or the server was started before.
    bool start(int port = 0);
    // 0 before start().
    int port() const;
    // "127.0.0.1:PORT", the form SITEHARVEST_SEARCH_HOST / _SUGGEST_HOST take.
    std::string hostPort() const;
    // Closes the listening socket, wakes pending delays and joins the thread.
    // Idempotent; a stopped server cannot be started again.
    void stop();

    // Every request waits this long before it is answered (default 0).
    void setDelay(std::chrono::milliseconds delay);
    // The markup of the result pages (default Markup::Described).
    void setMarkup(Markup markup);
    // From the (n+1)-th search request on, counted from this call, every search request
    // is redirected to the verification page; nothing undoes a block but
    // setBlockAfter(std::nullopt).
    void setBlockAfter(std::optional<int> n);

    // Blocks each client on its own, as the service blocks one address after some dozens
    // of searches and lets it in again later: after `afterSearches` answered searches a
    // client's next search is redirected to the verification page, and so is every
    // search it makes for `duration`; then it is let in and counted from 0 again. (With
    // `kind` Suggest, suggestion requests instead.) A
    // client is the X-Forwarded-For header's value (a relay proxy names itself there),
    // or "direct" without one. std::nullopt ends the rule.
    struct ClientBlock {
        int afterSearches = 15;
        std::chrono::milliseconds duration{60000};
        // Only this client is blocked; empty: every client.
        std::string onlyClient;
        // The requests counted and blocked: searches, or suggestion requests.
        ServiceKind kind = ServiceKind::Search;
        // For a rule of one of the four other services (setEngineClientBlock): how a
        // blocked client is answered.
        EngineRefusal refusal = EngineRefusal::Verification;
    };
    void setClientBlock(std::optional<ClientBlock> rule);
    // The same rule for the searches of one of the four other services, each service
    // counting on its own; a blocked search is answered as `rule.refusal` says
    // (`rule.kind` is not used). With afterSearches 0, every search of a client is
    // refused for `duration`. std::nullopt ends the service's rule.
    void setEngineClientBlock(SearchEngine engine, std::optional<ClientBlock> rule);
    // Searches of that service refused, per client.
    std::map<std::string, int> engineBlocksByClient(SearchEngine engine) const;
    // Search requests answered with the verification page, per client.
    std::map<std::string, int> blocksByClient() const;
    // The most requests a client had open at one time (from arrival to the end of the
    // answer's preparation, delays included), per client; and over all clients.
    std::map<std::string, int> mostAtOnceByClient() const;
    int mostAtOnce() const;

    // In the current markup, result page `page` (1-based: offset page × 10) is the last:
    // it has no next-page link, and later pages list nothing. Left out, every page has a
    // next one.
    void setLastPage(std::optional<int> page);
    // The same for one of the four other services: page `page` (1 for the first) has no
    // next-page link, and later pages are the service's page of nothing found.
    void setEngineLastPage(SearchEngine engine, std::optional<int> page);
    // A request for that page of that service (1 for the first) fails as `failure` says,
    // unless the client is refused first; Failure::None undoes it. The two verification
    // failures redirect as for the mobile search.
    void setEnginePageFailure(SearchEngine engine, int page, Failure failure);

    // A search request for this offset waits this long (added to setDelay's).
    void setPageDelay(int pn, std::chrono::milliseconds delay);
    // A search request for this offset fails; Failure::None undoes it.
    void setPageFailure(int pn, Failure failure);
    // The same for a suggestion request, keyed by the decoded keyword (UTF-8).
    void setSuggestDelay(const std::string& keywordUtf8, std::chrono::milliseconds delay);
    void setSuggestFailure(const std::string& keywordUtf8, Failure failure);

    // Replace the default suggestions (suggestionsFor) of every keyword with these
    // items, given in GBK; an empty list gives "s":[].
    void setSuggestions(std::vector<std::string> itemsGbk);
    // The form of the suggestion replies (default SuggestForm::Described). In the JSON
    // form the default suggestions are suggestionsForUtf8, and items given to
    // setSuggestions are converted with utf8FromTable.
    void setSuggestForm(SuggestForm form);
    // Send exactly these bytes as every suggestion reply.
    void setSuggestReplyRaw(std::string bytes);
    // Back to the default suggestions.
    void resetSuggestions();

    // Called on a server thread for every request as soon as it is logged, before any
    // delay; keep it short and thread-safe. Set it before start().
    void setObserver(std::function<void(const Request&)> observer);

    // A copy of the log, in arrival order.
    std::vector<Request> requests() const;
    std::size_t requestCount() const;
    void clearRequests();
    // Waits until at least `count` requests have arrived or `timeout` passes;
    // returns whether they arrived.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

const char* kindName(ServiceKind kind);  // "search", "suggest", "other"

}  // namespace sh::standin
