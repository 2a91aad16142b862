#pragma once

// The command line of siteharvest-cli, parsed into plain values. Parsing never touches
// the file system or the network: files named on the command line are checked later,
// when they are used.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/repeat_rule.h"

namespace sh::cli {

enum class Command { Search, Suggest, Export, Status, Help, Version };
enum class Format { Urls, Titled, Tsv, Json, Csv, Xlsx };
enum class Encoding { Gbk, Utf8 };
// What makes a row a repeat: its site (the window's rule), or its registrable domain.
using sh::batch::Unique;
// The formats of suggest: one keyword a line, or keyword, depth and parent in columns.
enum class SuggestFormat { Lines, Tsv };

inline constexpr int kMaxPages = 100000;
inline constexpr int kMaxMiningDepth = 100;
inline constexpr int kMaxMinedKeywords = 1000000;
inline constexpr int kMaxDelayMs = 3600000;
inline constexpr int kMaxTimeoutSeconds = 86400;
inline constexpr int kMaxJobs = 64;
inline constexpr int kMaxCooldownSeconds = 30 * 86400;

struct Options {
    Command command = Command::Help;
    // For Command::Help: the command whose help was asked for, if any.
    std::optional<Command> helpTopic;

    // Keywords as given on the command line (the terminal's bytes, normally UTF-8).
    std::vector<std::string> keywords;
    std::optional<std::string> keywordFile;  // "-" reads standard input
    int pages = 50;
    bool pagesGiven = false;  // -p was given (export uses each keyword's own otherwise)
    std::optional<std::string> excludeFile;
    Format format = Format::Urls;
    // Left out: GBK for the urls and titled formats, UTF-8 for everything else.
    std::optional<Encoding> encoding;
    std::optional<std::string> outputFile;
    // The pause each route keeps between its own requests: uniformly random in
    // [delayMinMs, delayMaxMs] ("--delay MS" gives both the same value).
    int delayMinMs = 0;
    int delayMaxMs = 0;
    int timeoutSeconds = 60;
    // Each "http://", "https://", "socks5://" or "socks5h://" address is a route of its
    // own; with none (and no proxy file), connections are direct (proxy environment
    // variables are ignored).
    std::vector<std::string> proxies;
    std::optional<std::string> proxyFile;  // more proxies, one a line
    // In place of the default agent text; no control characters.
    std::optional<std::string> userAgent;
    // A summary line per keyword and notes on standard error, also when it is no terminal.
    bool verbose = false;

    // The harvest store of a batch: the pages fetched, so that the same command goes on
    // where it stopped.
    std::optional<std::string> storeFile;
    // Stores whose sites are dropped from the output (exact site, not a substring).
    std::vector<std::string> skipKnown;
    int jobs = 1;                  // requests at once, never two through one route
    int cooldownSeconds = 1800;    // how long a route the service blocked rests
    bool wait = false;             // when every route rests: sleep until one is back
    bool allPages = false;         // fetch every page asked, even past the last one
    bool compress = true;          // ask for compressed replies
    // search and export: one row per site or per registrable domain; per keyword, or
    // over the whole batch (--across; ranks stay per keyword).
    Unique unique = Unique::Site;
    bool across = false;

    // suggest: mining. Any of --depth, --max and --format tsv makes suggest mine decoded
    // keywords (miningAsked); without them it prints the service's items as they come.
    std::optional<int> depth;
    std::optional<int> maxKeywords;
    std::optional<SuggestFormat> suggestFormat;

    bool miningAsked() const { return depth || maxKeywords || suggestFormat == SuggestFormat::Tsv; }
};

struct ParseResult {
    Options options;
    // Why the command line is unusable; empty when it is fine.
    std::string error;
};

// Why a proxy address is unusable (for --proxy and the lines of --proxy-file); empty when
// it is fine.
std::string proxyProblem(std::string_view value);

// args: the arguments after the program name. GNU conventions: options may come before
// or after the keywords, "--name value" and "--name=value", "-p 5" and "-p5", and "--"
// ends the options.
ParseResult parseCommandLine(const std::vector<std::string>& args);

}  // namespace sh::cli
