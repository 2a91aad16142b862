// Batches over a pool of proxies, as siteharvest-cli runs them: the program itself against
// the loopback stand-in, through relay proxies of our own.
//
//   parallel     keywords x pages, the stand-in answering after a delay, through 8 proxies:
//                -j 1 against -j 8, wall time and CPU time per page, outputs compared
//   blocks       the stand-in blocks each proxy after some searches for a while; 4 proxies,
//                --wait: the batch completes, requests = pages + blocks, output as unblocked
//   compression  bytes received for one large page with and without compressed replies
//   far-pages    40 keywords that each end at page 3, asked for -p 100000: requests made and
//                the program's peak memory at -j 1 and -j 8 through 8 proxies
//
// bench_pool [--quick]: --quick runs small versions of the first two (for the test run).

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <string_view>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../support/child_peak.h"
#include "harvest/services.h"
#include "standin/current_page.h"
#include "standin/relay_proxy.h"
#include "standin/standin_server.h"
#include "text/text.h"
#include "web/request_details.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sh::standin::RelayProxy;
using sh::standin::StandinServer;

// Measurements of one child process, filled in only once it has been waited for; a failed spawn
// leaves status at -1 and the rest at zero.
struct Run {
    int status = -1;
    double seconds = 0;
    double cpuSeconds = 0;  // user + system of the child
    double peakMiB = 0;     // the child's peak resident memory
};

// Spawns the CLI with the given arguments and stderr sent to /dev/null, then times it from just
// before the spawn until it is reaped. The child inherits this process's environment, so a
// variable set with setenv beforehand reaches it.
Run runCli(const std::vector<std::string>& args) {
    std::vector<std::string> all = {SH_CLI_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = -1;
    Run run;
    if (posix_spawn(&pid, SH_CLI_PROGRAM, &actions, nullptr, argv.data(), environ) != 0)
        return run;
    posix_spawn_file_actions_destroy(&actions);
    const sh::bench::ChildEnd end = sh::bench::waitWithPeak(pid);
    const int raw = end.status;
    const rusage& usage = end.usage;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // CPU time is user plus system, with whole seconds and microseconds summed apart: for example
    // 1 s 500000 µs user and 0 s 250000 µs system give 1 + 0.75 = 1.75 s.
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // A child killed by a signal reads as -1, the same as one that never started.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.peakMiB = end.peakMiB;
    return run;
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Returns an empty string when the file cannot be opened, for example when a run wrote no
    // output.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A keyword file of `count` keywords and a proxy file of the relays' addresses.
void writeInputs(const fs::path& dir, int count,
                 const std::vector<std::unique_ptr<RelayProxy>>& relays) {
    std::ofstream keywords(dir / "keywords.txt");
    for (int k = 0; k < count; ++k) keywords << "关键词" << k << "\n";
    std::ofstream proxies(dir / "proxies.txt");
    // One relay address per line, in the order the relays were created.
    for (const auto& relay : relays) proxies << relay->address() << "\n";
}

// Each relay is an HTTP proxy of its own; the list keeps them alive for as long as the caller
// holds it.
std::vector<std::unique_ptr<RelayProxy>> relays(int count) {
    std::vector<std::unique_ptr<RelayProxy>> list;
    for (int i = 0; i < count; ++i)
        list.push_back(std::make_unique<RelayProxy>(RelayProxy::Kind::Http));
    return list;
}

void parallel(const fs::path& dir, bool quick) {
    const int keywords = quick ? 4 : 20;
    const int pages = quick ? 5 : 10;
    const auto delay = quick ? 100ms : 300ms;
    StandinServer server;
    server.start();
    server.setDelay(delay);
    setenv("SITEHARVEST_SEARCH_HOST", server.hostPort().c_str(), 1);
    const auto proxies = relays(8);
    writeInputs(dir, keywords, proxies);
    const int total = keywords * pages;
    std::printf("parallel: %d keywords x %d pages, the stand-in answers after %lld ms, 8 proxies\n",
                keywords, pages, static_cast<long long>(delay.count()));
    // Holds the -j 1 output, which the -j 8 output is compared against byte for byte.
    std::string first;
    Run sequential;
    for (const char* jobs : {"1", "8"}) {
        const fs::path out = dir / (std::string("out-j") + jobs + ".tsv");
        const Run run = runCli({"search", "-p", std::to_string(pages), "-k",
                                (dir / "keywords.txt").string(), "--proxy-file",
                                (dir / "proxies.txt").string(), "-j", jobs, "-f", "tsv", "-o",
                                out.string()});
        const std::string output = readAll(out);
        if (first.empty())
            first = output;
        // Pages per second and CPU per page both divide by keywords × pages: for example 4 × 5 =
        // 20 pages in 2 s gives 10 pages/s.
        std::printf("  -j %s: exit %d, %.2f s wall, %.2f pages/s, CPU %.2f ms per page%s\n", jobs,
                    run.status, run.seconds, total / run.seconds, run.cpuSeconds * 1000.0 / total,
                    output == first ? "" : ", OUTPUT DIFFERS");
        // -j 1 runs first, so sequential is already filled in when the -j 8 ratio is printed.
        if (std::string(jobs) == "1")
            sequential = run;
        else
            std::printf("  -j 8 is %.1fx faster than -j 1\n", sequential.seconds / run.seconds);
    }
    unsetenv("SITEHARVEST_SEARCH_HOST");
}

void blocks(const fs::path& dir, bool quick) {
    const int keywords = quick ? 4 : 20;
    const int pages = quick ? 5 : 10;
    const int after = quick ? 3 : 15;
    const auto blockFor = quick ? 2s : 60s;
    const int total = keywords * pages;
    StandinServer server;
    server.start();
    setenv("SITEHARVEST_SEARCH_HOST", server.hostPort().c_str(), 1);
    const auto proxies = relays(4);
    writeInputs(dir, keywords, proxies);
    const std::vector<std::string> batch = {"search", "-p", std::to_string(pages), "-k",
                                            (dir / "keywords.txt").string(), "-f", "tsv"};
    auto unblocked = batch;
    unblocked.insert(unblocked.end(), {"-o", (dir / "unblocked.tsv").string()});
    // A reference run with no proxies and no blocking, whose output the blocked run must
    // reproduce.
    runCli(unblocked);
    // Forgets the reference run's requests, so the count below covers only the pooled run.
    server.clearRequests();
    server.setClientBlock(StandinServer::ClientBlock{after, blockFor, {}, sh::standin::ServiceKind::Search});
    auto pooled = batch;
    pooled.insert(pooled.end(),
                  {"--proxy-file", (dir / "proxies.txt").string(), "--cooldown",
                   std::to_string(blockFor.count()) + "s", "--wait", "-o",
                   (dir / "blocked.tsv").string()});
    const Run run = runCli(pooled);
    int blocked = 0;
    // Total blocks over every client; each blocked search is asked again, which is why the
    // requests should equal pages plus blocks.
    for (const auto& [client, count] : server.blocksByClient()) blocked += count;
    std::size_t searches = 0;
    for (const auto& request : server.requests())
        searches += request.kind == sh::standin::ServiceKind::Search ? 1 : 0;
    std::printf("blocks: %d keywords x %d pages, each of 4 proxies blocked after %d searches for "
                "%lld s, --wait\n",
                keywords, pages, after, static_cast<long long>(blockFor.count()));
    std::printf("  exit %d, %.1f s wall; %zu requests = %d pages + %d blocks%s; output %s\n",
                run.status, run.seconds, searches, total, blocked,
                searches == static_cast<std::size_t>(total + blocked) ? "" : " (MISMATCH)",
                readAll(dir / "blocked.tsv") == readAll(dir / "unblocked.tsv")
                    ? "byte-identical to an unblocked run"
                    : "DIFFERS from an unblocked run");
    unsetenv("SITEHARVEST_SEARCH_HOST");
}

// The stand-in's page with its script's items replaced by varied text, closer to the
// entropy of real script and markup than its repeated items.
std::string variedPage(std::string page) {
    // Fragments of script, JSON, markup and Chinese text, drawn at random to vary the items.
    static constexpr std::string_view kWords[] = {
        "var ", "function(", "return ", "this.", "document.", "window.", "推荐", "相关", "网站",
        "公司", "服务", "北京", "\"tpl\":", "\"url\":\"", "https:\\/\\/", ".com", "&amp;",
        "<div class=\"", "c-gap", "</span>", "0x", "==", "!==", "true", "false", ";", ",", "{", "}"};
    // A fixed seed for the xorshift generator below, so every run builds the same varied page.
    std::uint64_t state = 88172645463325252ull;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    // Replaces only the span between the items array's opening and the first result object after
    // it; if either marker is missing, the page comes back unchanged.
    const std::size_t from = page.find("\"items\":[");
    const std::size_t to = page.find("{\"tpl\":", from);
    if (from == std::string::npos || to == std::string::npos)
        return page;
    std::string varied;
    // Fills at least as many bytes as the span; the substr below cuts it to length.
    while (varied.size() < to - from) {
        const std::uint64_t r = next();
        // About a quarter of the draws add a number below 100000 instead of a word, and about a
        // fifth also add a lowercase letter.
        if (r % 4 == 0)
            varied += std::to_string(r % 100000);
        else
            varied += kWords[r % std::size(kWords)];
        if (r % 5 == 0)
            varied += static_cast<char>('a' + (r >> 8) % 26);
    }
    // The 9 is the length of "\"items\":[", so the marker itself is kept and only what follows it
    // up to the first result is replaced, with exactly as many bytes as it had.
    return page.replace(from + 9, to - from - 9, varied.substr(0, to - from - 9));
}

void compression() {
    // A page of real size in the current markup, mostly script, as the service sends it.
    const std::string repeated = sh::standin::currentSearchPage("北京公司", 10, 1500 * 1000);
    const std::string varied = variedPage(repeated);
    std::string page;
    httplib::Server server;
    // The handler reads page by reference, so assigning page in the loop below changes what this
    // single server serves.
    server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(page, "text/html; charset=utf-8");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
    for (const std::string* which : {&repeated, &varied}) {
        page = *which;
        std::printf("compression: a page of %zu bytes, its script %s\n", page.size(),
                    which == &repeated ? "the stand-in's repeated items"
                                       : "varied text (closer to a real page's)");
        for (const bool compressed : {false, true}) {
            sh::harvest::ServiceSettings settings;
            settings.compressed = compressed;
            sh::web::RequestDetails details;
            const sh::text::Bytes body = sh::harvest::requestService(
                sh::text::Text("http://127.0.0.1:" + std::to_string(port) + "/s"), settings,
                &details);
            std::printf("  %s: %llu bytes received%s\n",
                        compressed ? "compressed  " : "uncompressed",
                        static_cast<unsigned long long>(details.bytesReceived),
                        body.view() == page ? "" : " (PAGE DIFFERS)");
        }
    }
    // Stopping the server ends listen_after_bind, so the thread can be joined.
    server.stop();
    serving.join();
}

}  // namespace

void farPages(const fs::path& dir, bool quick) {
    const int keywords = 40;
    const int pages = quick ? 1000 : 100000;
    StandinServer server;
    server.start();
    server.setMarkup(sh::standin::Markup::Current);
    // Every keyword's results end at page 3, so the count of requests shows how soon the program
    // stops short of the page limit it was given.
    server.setLastPage(3);
    setenv("SITEHARVEST_SEARCH_HOST", server.hostPort().c_str(), 1);
    const auto proxies = relays(8);
    writeInputs(dir, keywords, proxies);
    std::printf("far-pages: %d keywords that end at page 3, -p %d, 8 proxies\n", keywords, pages);
    for (const char* jobs : {"1", "8"}) {
        // The same server serves both runs, so each run's requests are the difference from this
        // count.
        const std::size_t before = server.requestCount();
        const Run run = runCli({"search", "-p", std::to_string(pages), "-k",
                                (dir / "keywords.txt").string(), "--proxy-file",
                                (dir / "proxies.txt").string(), "-j", jobs, "-o",
                                (dir / "far.txt").string()});
        std::printf("  -j %s: exit %d, %zu requests, peak %.1f MiB, %.2f s\n", jobs, run.status,
                    server.requestCount() - before, run.peakMiB, run.seconds);
    }
    unsetenv("SITEHARVEST_SEARCH_HOST");
}

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    // A directory named after this process's id, so that runs going on at the same time do not
    // share files; it is removed after the last scenario.
    const fs::path dir = fs::temp_directory_path() / ("bench-pool-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    parallel(dir, quick);
    blocks(dir, quick);
    compression();
    farPages(dir, quick);
    fs::remove_all(dir);
    return 0;
}
