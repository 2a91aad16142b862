// Peak memory of one huge reply on its way through the core, as a harvest takes it:
// webRequest fetches it from a loopback server (the body stops at the 64 MiB cap),
// utf8ToGbk decodes it, the matcher runs the result pattern over it. Prints the
// process's peak resident memory after each step (getrusage, the figure that
// /usr/bin/time -f %M gives), so each step's share shows.
//
//   bench_reply_memory [--bytes N] [--fill markup|chinese|results|current] [--no-length]
//   bench_reply_memory --serve PORT [--bytes N] [--fill ...] [--no-length]
//
// --serve: no measuring; answers every connection on 127.0.0.1:PORT with that reply until
// stopped, so the whole command-line program can be measured against it:
//   SITEHARVEST_SEARCH_HOST=127.0.0.1:PORT /usr/bin/time -f %M siteharvest-cli search -p 1 x
//
// --bombs N: no measuring in this process; the whole command-line program searches N
// keywords one page each at -j N through N loopback relay proxies, and every reply is a
// gzip bomb (a few hundred kilobytes that inflate past the body cap), all N in flight at
// once. Prints the program's peak resident memory:
//   bench_reply_memory --bombs 8
//
// --bytes: the size the server sends (default 1 GiB); --fill: what the body holds
// (markup: ASCII tags that never make a result; chinese: three-byte UTF-8 characters;
// results: valid results, one per line, every one a match; current: results in the
// service's current markup on one line, every one a new site); --no-length: no
// Content-Length, the body simply ends when the connection closes.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "../support/child_peak.h"
#include "harvest/pattern_matcher.h"
#include "harvest/result_extraction.h"
#include "standin/relay_proxy.h"
#include "text/codepage.h"
#include "web/request_details.h"
#include "web/web_request.h"

extern char** environ;

namespace {

struct Settings {
    int bombs = 0;
    int servePort = -1;
    unsigned long long bytes = 1ull << 30;
    std::string fill = "markup";
    bool withLength = true;
};

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// 64 KiB of the chosen filler, sent over and over.
std::string fillerBlock(const std::string& fill) {
    std::string block;
    int n = 0;
    while (block.size() < 64 * 1024) {
        if (fill == "chinese")
            block += "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
        else if (fill == "current")
            block += "<div class=\"c-result result\" data-log=\"{'mu':'http://s" +
                     std::to_string(n++) +
                     ".example/'}\"><h3 class=\"c-title\">\xE6\xA0\x87\xE9\xA2\x98</h3></div>";
        else if (fill == "results")
            block += "<a>" + std::to_string(n++) +
                     "&#160;t</a><div class=\"abs\">x<br /><span class=\"site\">s.example</span>\n";
        else
            block += "<div class=\"c-row\"><span>more&gt;</span></div>\n";
    }
    return block;
}

// Answers one connection: the head, then `bytes` of filler or until the client hangs up.
void serveOnce(int listener, const Settings& settings) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0)
        return;
    char buffer[8192];
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n";
    if (settings.withLength)
        head += "Content-Length: " + std::to_string(settings.bytes) + "\r\n";
    head += "\r\n";
    ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
    const std::string block = fillerBlock(settings.fill);
    for (unsigned long long sent = 0; sent < settings.bytes;) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<unsigned long long>(block.size(), settings.bytes - sent));
        const ssize_t n = ::send(client, block.data(), chunk, MSG_NOSIGNAL);
        if (n <= 0)
            break;  // the client stopped at its cap
        sent += static_cast<unsigned long long>(n);
    }
    ::close(client);
}

const char* outcomeName(sh::web::RequestDetails::Outcome outcome) {
    using Outcome = sh::web::RequestDetails::Outcome;
    switch (outcome) {
        case Outcome::Completed:
            return "completed";
        case Outcome::TimedOut:
            return "timed out";
        case Outcome::NotSent:
            return "not sent";
        case Outcome::RequestTooLarge:
            return "request too large";
        case Outcome::HeadersTooLarge:
            return "headers too large";
        case Outcome::CutOff:
            return "cut off";
        case Outcome::ConnectFailed:
            return "connect failed";
        case Outcome::TransferFailed:
            return "transfer failed";
    }
    return "?";
}


// `inflated` bytes of filler markup, gzip-compressed: what a hostile proxy can send.
std::string gzipBomb(std::size_t inflated) {
    const std::string block = fillerBlock("markup");
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string out;
    char buffer[1 << 16];
    for (std::size_t fed = 0; fed < inflated;) {
        const std::size_t chunk = std::min(block.size(), inflated - fed);
        fed += chunk;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
        stream.avail_in = static_cast<uInt>(chunk);
        const int flush = fed < inflated ? Z_NO_FLUSH : Z_FINISH;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

// Answers `count` connections with the bomb, each only once all of them have arrived (or
// after a few seconds), so that every request is in flight at the same time.
class BombServer {
public:
    BombServer(int listener, int count, std::string bomb)
        : m_listener(listener), m_count(count), m_bomb(std::move(bomb)) {
        m_thread = std::thread([this] { acceptAll(); });
    }
    ~BombServer() {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        for (std::thread& t : m_clients) t.join();
    }

private:
    void acceptAll() {
        for (;;) {
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0)
                return;
            {
                std::lock_guard lock(m_mutex);
                ++m_arrived;
            }
            m_changed.notify_all();
            m_clients.emplace_back([this, client] { serve(client); });
        }
    }
    void serve(int client) {
        char buffer[8192];
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_arrived >= m_count; });
        }
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                 "Content-Encoding: gzip\r\nConnection: close\r\n"
                                 "Content-Length: " + std::to_string(m_bomb.size()) + "\r\n\r\n";
        ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
        ::send(client, m_bomb.data(), m_bomb.size(), MSG_NOSIGNAL);
        ::close(client);
    }

    int m_listener;
    int m_count;
    std::string m_bomb;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived = 0;
    std::thread m_thread;
    std::vector<std::thread> m_clients;
};

int runBombs(int count, int listener, int port) {
    namespace fs = std::filesystem;
    const std::string bomb = gzipBomb(std::size_t{96} << 20);
    std::printf("bombs: %d replies of %zu bytes that inflate to 96 MiB, -j %d through %d proxies\n",
                count, bomb.size(), count, count);
    BombServer server(listener, count, bomb);
    std::vector<std::unique_ptr<sh::standin::RelayProxy>> relays;
    const fs::path dir = fs::temp_directory_path() / ("sh-bombs-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        std::ofstream keywords(dir / "keywords.txt");
        std::ofstream proxies(dir / "proxies.txt");
        for (int i = 0; i < count; ++i) {
            keywords << "bomb" << i << "\n";
            relays.push_back(
                std::make_unique<sh::standin::RelayProxy>(sh::standin::RelayProxy::Kind::Http));
            proxies << relays.back()->address() << "\n";
        }
    }
    setenv("SITEHARVEST_SEARCH_HOST", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    std::vector<std::string> args = {SH_CLI_PROGRAM, "search", "-p", "1", "-j",
                                     std::to_string(count), "-k", (dir / "keywords.txt").string(),
                                     "--proxy-file", (dir / "proxies.txt").string(), "-o",
                                     (dir / "out.txt").string()};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, SH_CLI_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    const sh::bench::ChildEnd end = sh::bench::waitWithPeak(pid);
    std::printf("%-34s %8.1f MiB  (exit %d)\n", "peak of siteharvest-cli", end.peakMiB,
                WIFEXITED(end.status) ? WEXITSTATUS(end.status) : -1);
    fs::remove_all(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--bytes" && i + 1 < argc)
            settings.bytes = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--fill" && i + 1 < argc)
            settings.fill = argv[++i];
        else if (arg == "--bombs" && i + 1 < argc)
            settings.bombs = std::atoi(argv[++i]);
        else if (arg == "--no-length")
            settings.withLength = false;
        else if (arg == "--serve" && i + 1 < argc)
            settings.servePort = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: %s [--serve PORT | --bombs N] [--bytes N] "
                         "[--fill markup|chinese|results|current] [--no-length]\n",
                         argv[0]);
            return 2;
        }
    }

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (settings.servePort >= 0) {
        const int yes = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        address.sin_port = htons(static_cast<uint16_t>(settings.servePort));
    }
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listen");
        return 1;
    }
    if (settings.bombs > 0)
        return runBombs(settings.bombs, listener, ntohs(address.sin_port));
    if (settings.servePort >= 0) {
        std::printf("serving %llu bytes of %s on 127.0.0.1:%d\n", settings.bytes,
                    settings.fill.c_str(), ntohs(address.sin_port));
        std::fflush(stdout);
        for (;;) serveOnce(listener, settings);
    }
    std::thread server(serveOnce, listener, settings);
    const sh::text::Text url(
        ("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/page").c_str());

    std::printf("reply: %llu bytes of %s, %s\n", settings.bytes, settings.fill.c_str(),
                settings.withLength ? "with Content-Length" : "without Content-Length");
    std::printf("%-34s %8.1f MiB\n", "peak before the request", peakMiB());

    sh::web::RequestDetails details;
    sh::text::Bytes reply =
        sh::web::webRequest(url, {}, {}, {}, {}, {}, 600, nullptr, {}, nullptr, {}, &details);
    server.join();
    ::close(listener);
    std::printf("%-34s %8.1f MiB  (body %zu bytes, %s%s)\n", "peak after webRequest", peakMiB(),
                reply.size(), outcomeName(details.outcome), details.bodyCut ? ", cut at the cap" : "");

    // The reply's buffer becomes the UTF-8 text; the decoded page replaces it.
    sh::text::Text page = sh::text::utf8ToGbk(sh::text::Text(std::move(reply.bytes())));
    reply = {};
    std::printf("%-34s %8.1f MiB  (page %zu bytes)\n", "peak after utf8ToGbk", peakMiB(),
                page.size());

    sh::harvest::PatternMatcher matcher;
    matcher.execute(sh::harvest::resultPattern(), std::move(page));
    std::printf("%-34s %8.1f MiB  (%d matches, %d lines given up)\n", "peak after the matcher",
                peakMiB(), matcher.matchCount(), matcher.linesGivenUp());
    return 0;
}
