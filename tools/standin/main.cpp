// siteharvest-standin: the local stand-in for the search and suggestion services,
// for the offline demo. Runs until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>
#include <string>
#include <string_view>

#include <pthread.h>

#include "standin/relay_proxy.h"
#include "standin/standin_server.h"

namespace {

// Matches the default shown in the usage text, which prints it through %d rather than repeating
// the number.
constexpr int kDefaultPort = 8765;

void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: siteharvest-standin [--port N] [--delay MS] [--markup described|current]\n"
                 "                           [--block-after N] [--block-each N --block-for S]\n"
                 "                           [--last-page N] [--proxies N [--proxy-list FILE]]\n"
                 "                           [--suggest-form described|json]\n"
                 "  --port N           listen on 127.0.0.1:N (default %d; 0 picks a free port)\n"
                 "  --delay MS         answer every request MS milliseconds late (default 0)\n"
                 "  --markup M         result pages in the markup the result pattern reads\n"
                 "                     (described, the default) or in the service's current\n"
                 "                     markup (current)\n"
                 "  --block-after N    answer the first N search requests, then every later one\n"
                 "                     as a blocked client is answered: a redirect to a\n"
                 "                     verification page\n"
                 "  --block-each N     block each client (a proxy that names itself in\n"
                 "                     X-Forwarded-For, or the direct connection) after N\n"
                 "                     answered searches, for --block-for S seconds (default\n"
                 "                     60); then let it in again. Sogou, 360, Shenma and Bing\n"
                 "                     count on their own and refuse in their own way\n"
                 "  --last-page N      in the current markup, page N has no next-page link and\n"
                 "                     later pages list nothing; the same for the pages of\n"
                 "                     Sogou, 360, Shenma and Bing (page N counted from 1)\n"
                 "  --proxies N        also run N HTTP proxies on 127.0.0.1, each naming itself\n"
                 "                     to the stand-in, for trying a pool of proxies\n"
                 "  --proxy-list FILE  write their addresses to FILE, one a line\n"
                 "  --suggest-form F   suggestion replies in the described jQuery callback, GBK\n"
                 "                     (described, the default), or in the JSON form of the\n"
                 "                     service's /sugrec address, UTF-8 (json)\n",
                 kDefaultPort);
}

// A whole decimal number in [low, high], or -1.
long parseNumber(std::string_view text, long low, long high) {
    // Capping the text at nine digits keeps the value at or below 999999999, so the accumulation
    // below cannot overflow a long. An empty value is rejected, and so is any sign, such as "-5".
    if (text.empty() || text.size() > 9)
        return -1;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    // -1 is returned both for unreadable text and for a value out of range, so callers can only
    // tell it apart from a real value because low is never negative. For example, "08765" with [0,
    // 65535] gives 8765, and "70000" gives -1.
    return value >= low && value <= high ? value : -1;
}

}  // namespace

// All options are read before anything starts. Any bad or unknown argument ends the program with
// status 2 before a socket is opened. Numeric options left at -1 mean "not given".
int main(int argc, char** argv) {
    long port = kDefaultPort;
    long delay = 0;
    long blockAfter = -1;
    long blockEach = -1;
    long blockFor = 60;
    long lastPage = -1;
    long proxies = 0;
    const char* proxyList = nullptr;
    sh::standin::Markup markup = sh::standin::Markup::Described;
    sh::standin::SuggestForm suggestForm = sh::standin::SuggestForm::Described;
    // An option given twice keeps its last value. "--help" anywhere exits 0 at once, even if an
    // earlier argument was valid and a later one is not.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        // "--proxy-list" has its own branch because its value is a path, not a number. Given as
        // the last argument with no value, it fails the test here and is reported as unknown
        // below.
        if (arg == "--proxy-list" && i + 1 < argc) {
            proxyList = argv[++i];
            continue;
        }
        const bool known = arg == "--port" || arg == "--delay" || arg == "--block-after" ||
                           arg == "--markup" || arg == "--block-each" || arg == "--block-for" ||
                           arg == "--last-page" || arg == "--proxies" || arg == "--suggest-form";
        // A known option with no following value also falls through to the "unknown argument"
        // message, not "bad value".
        if (known && i + 1 < argc) {
            const std::string_view value = argv[++i];
            bool ok = true;
            if (arg == "--markup") {
                ok = value == "described" || value == "current";
                markup = value == "current" ? sh::standin::Markup::Current
                                            : sh::standin::Markup::Described;
            } else if (arg == "--suggest-form") {
                ok = value == "described" || value == "json";
                suggestForm = value == "json" ? sh::standin::SuggestForm::Json
                                              : sh::standin::SuggestForm::Described;
            } else {
                // The chain ends in blockAfter because "--block-after" is the only name in the
                // known list not tested above.
                long& target = arg == "--port"         ? port
                               : arg == "--delay"      ? delay
                               : arg == "--block-each" ? blockEach
                               : arg == "--block-for"  ? blockFor
                               : arg == "--last-page"  ? lastPage
                               : arg == "--proxies"    ? proxies
                                                       : blockAfter;
                // Every number except the port may go up to 3600000, which is one hour as a
                // --delay in milliseconds. A port of 0 passes, and the usage text describes it as
                // picking a free port.
                target = parseNumber(value, 0, arg == "--port" ? 65535 : 3600000);
                ok = target >= 0;
            }
            if (ok)
                continue;
            // i has already been advanced past the value, so argv[i - 1] is the option name.
            std::fprintf(stderr, "siteharvest-standin: bad value for %s: %s\n", argv[i - 1],
                         argv[i]);
            return 2;
        }
        std::fprintf(stderr, "siteharvest-standin: unknown argument: %s\n", argv[i]);
        usage(stderr);
        return 2;
    }

    // Block the stop signals before any thread exists, so that every server thread
    // inherits the mask and only sigwait() below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    sh::standin::StandinServer server;
    server.setDelay(std::chrono::milliseconds(delay));
    server.setMarkup(markup);
    server.setSuggestForm(suggestForm);
    // 0 is a valid count here: it blocks search requests from the very first one.
    if (blockAfter >= 0)
        server.setBlockAfter(static_cast<int>(blockAfter));
    if (blockEach >= 0) {
        // One rule is built from --block-each and --block-for, and the same rule is given to the
        // server and to each of the four services, so each of them counts answered searches
        // separately.
        const sh::standin::StandinServer::ClientBlock rule{
            static_cast<int>(blockEach), std::chrono::seconds(blockFor), {},
            sh::standin::ServiceKind::Search};
        server.setClientBlock(rule);
        for (sh::standin::SearchEngine engine : sh::standin::kSearchEngines)
            server.setEngineClientBlock(engine, rule);
    }
    // --last-page 0 passes the parser, but it is ignored here, because pages are counted from 1.
    if (lastPage >= 1) {
        server.setLastPage(static_cast<int>(lastPage));
        for (sh::standin::SearchEngine engine : sh::standin::kSearchEngines)
            server.setEngineLastPage(engine, static_cast<int>(lastPage));
    }
    // The observer is handed to the server and may print from its threads. The same mutex also
    // guards the startup banner below, so the lines printed for requests and the banner never
    // interleave.
    std::mutex outputMutex;
    // Produces one line a request, for example `sogou GET page=2 word="..." -> 200`, with a
    // problem text appended only when the server set one.
    server.setObserver([&outputMutex](const sh::standin::StandinServer::Request& request) {
        std::lock_guard lock(outputMutex);
        if (request.engine)
            std::printf("%s %s page=%d", sh::standin::engineName(*request.engine),
                        request.method.c_str(), request.page);
        else
            std::printf("%s %s", sh::standin::kindName(request.kind), request.method.c_str());
        // pn is printed only for requests whose kind is ServiceKind::Search.
        if (request.kind == sh::standin::ServiceKind::Search)
            std::printf(" pn=%d", request.pn);
        std::printf(" word=\"%s\" -> %d%s%s\n", request.wordDecoded.c_str(), request.status,
                    request.problem.empty() ? "" : " ", request.problem.c_str());
        std::fflush(stdout);
    });
    // The chosen port is never printed from `port`. The banner prints server.hostPort(), so the
    // actual address is shown even when 0 was asked for.
    if (!server.start(static_cast<int>(port))) {
        std::fprintf(stderr, "siteharvest-standin: cannot listen on 127.0.0.1:%ld\n", port);
        return 1;
    }
    std::vector<std::unique_ptr<sh::standin::RelayProxy>> relays;
    std::string addresses;
    // More than 64 proxies are quietly cut to 64. Each relay's address() goes into the list with a
    // trailing newline, in creation order.
    for (long i = 0; i < std::min(proxies, 64L); ++i) {
        relays.push_back(
            std::make_unique<sh::standin::RelayProxy>(sh::standin::RelayProxy::Kind::Http));
        addresses += relays.back()->address() + "\n";
    }
    // With no --proxies the file is still opened, truncated and left empty.
    if (proxyList) {
        std::FILE* list = std::fopen(proxyList, "w");
        // fclose is checked as well, because a buffered write can fail only when the file is
        // closed. Any failure exits with status 1 after the server has started.
        if (!list || std::fputs(addresses.c_str(), list) < 0 || std::fclose(list) != 0) {
            std::fprintf(stderr, "siteharvest-standin: cannot write %s\n", proxyList);
            return 1;
        }
    }
    {
        std::lock_guard lock(outputMutex);
        std::printf("listening on %s\n", server.hostPort().c_str());
        for (const auto& relay : relays) std::printf("proxy %s\n", relay->address().c_str());
        std::printf(
            "point the window at it:\n"
            "  SITEHARVEST_SEARCH_HOST=%s SITEHARVEST_SUGGEST_HOST=%s build/bin/siteharvest\n"
            "it also serves Sogou (/web), 360 (/s?q=&pn=), Shenma (/s?q=&from=smor) and Bing\n"
            "(/search) at the same address\n",
            server.hostPort().c_str(), server.hostPort().c_str());
        std::printf("stop with Ctrl+C\n");
        std::fflush(stdout);
    }

    // Because the stop signals are blocked in every thread, they stay pending until sigwait takes
    // one here. Ctrl+C therefore does not kill the process; it leads to the orderly server.stop()
    // below.
    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
    // Only SIGINT and SIGTERM are in the set that sigwait() waits on, so anything other than
    // SIGINT is reported as SIGTERM.
    std::printf("stopped (%s)\n", received == SIGINT ? "SIGINT" : "SIGTERM");
    return 0;
}
