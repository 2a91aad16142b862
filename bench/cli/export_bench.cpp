// What the spreadsheet formats cost: siteharvest-cli export of a store of 100,000 rows
// (200 keywords of 50 pages of 10 distinct rows) as tsv, csv and xlsx, each run as its own
// process. Prints each format's wall time (the median of the runs), its ratio to tsv's,
// the process's peak resident memory (its own VmHWM, see child_peak.h) and the file's size. Not a
// Google Benchmark: the program itself is timed, start to exit.
//
//   bench_export            100,000 rows, 5 runs of each format
//   bench_export --quick    10,000 rows, 1 run (the test command runs this)
//
// The store is built once under $TMPDIR (a page per synced transaction, as a search
// commits them; some seconds) and removed at the end with the outputs.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/child_peak.h"
#include "store/harvest_store.h"
#include "text/codepage.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using sh::text::Text;

struct Run {
    int status = -1;
    double seconds = 0;
    double peakMiB = 0;
};

Run runCli(std::vector<std::string> args) {
    args.insert(args.begin(), SH_CLI_PROGRAM);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    Run run;
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, SH_CLI_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    // wait4's ru_maxrss would be this process's high-water mark, store building included.
    const sh::bench::ChildEnd end = sh::bench::waitWithPeak(pid);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.peakMiB = end.peakMiB;
    run.status = WIFEXITED(end.status) ? WEXITSTATUS(end.status) : -1;
    return run;
}

// keywords × pages pages of 10 rows each, every row a site of its own with a Chinese title
// of some 30 bytes, as the readers give them.
bool buildStore(const fs::path& file, int keywords, int pages) {
    sh::store::StoreError error;
    auto store = sh::store::HarvestStore::open(file, sh::store::HarvestStore::Mode::Write, error);
    if (!store) {
        std::fprintf(stderr, "bench_export: %s\n", error.message.c_str());
        return false;
    }
    std::vector<Text> words;
    for (int k = 0; k < keywords; ++k) words.push_back(sh::text::gbk("北京公司" + std::to_string(k)));
    if (store->addKeywords(words, pages, 0))
        return false;
    const std::string title = sh::text::gbk("北京网站建设公司_专业营销推广").bytes();
    long n = 0;
    for (const Text& word : words) {
        for (int p = 1; p <= pages; ++p) {
            sh::store::PageRecord record;
            record.keyword = word;
            record.page = p;
            record.fetchedAt = 1'765'000'000 + p;
            record.route = "direct";
            for (int i = 0; i < 10; ++i, ++n)
                record.rows.push_back({Text("http://www.site" + std::to_string(n) + ".example.com/"),
                                       Text(title + std::to_string(n % 1000))});
            if (const sh::store::StoreError failed = store->recordPage(record)) {
                std::fprintf(stderr, "bench_export: %s\n", failed.message.c_str());
                return false;
            }
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int keywords = quick ? 20 : 200, pages = 50, runs = quick ? 1 : 5;
    const fs::path dir = fs::temp_directory_path() / ("sh-bench-export-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path store = dir / "batch.db";

    const auto started = std::chrono::steady_clock::now();
    if (!buildStore(store, keywords, pages)) {
        fs::remove_all(dir);
        return 1;
    }
    std::printf("store of %d rows built in %.1f s\n", keywords * pages * 10,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    std::printf("%-6s %10s %8s %12s %12s\n", "format", "median s", "x tsv", "peak MiB", "bytes");

    double tsvSeconds = 0;
    int status = 0;
    for (const char* format : {"tsv", "csv", "xlsx"}) {
        const fs::path output = dir / (std::string("out.") + format);
        std::vector<double> seconds;
        double peak = 0;
        for (int r = 0; r < runs; ++r) {
            const Run run = runCli({"export", "--store", store.string(), "-x", "/dev/null", "-f",
                                    format, "-o", output.string()});
            if (run.status != 0) {
                std::fprintf(stderr, "bench_export: export -f %s exited with %d\n", format,
                             run.status);
                status = 1;
                break;
            }
            seconds.push_back(run.seconds);
            peak = std::max(peak, run.peakMiB);
        }
        if (seconds.empty())
            continue;
        std::sort(seconds.begin(), seconds.end());
        const double median = seconds[seconds.size() / 2];
        if (std::string(format) == "tsv")
            tsvSeconds = median;
        std::error_code error;
        std::printf("%-6s %10.3f %8.2f %12.1f %12ju\n", format, median,
                    tsvSeconds > 0 ? median / tsvSeconds : 0.0, peak,
                    static_cast<std::uintmax_t>(fs::file_size(output, error)));
    }
    fs::remove_all(dir);
    return status;
}
