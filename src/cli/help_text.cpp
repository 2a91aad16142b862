/*
 * Prints the usage texts of the program and of its search, suggest, export and status commands to
 * a given stream, each function writing one fixed block. Limits that live in code are streamed in
 * from their constants, so the text follows them: the page and job maxima, the mining limits, the
 * exclusion file's path and size cap, and the program name. The other defaults are plain literals
 * and must be edited here whenever option parsing changes them. Two shared fragments hold lines
 * that the search and suggest texts both use.
 */
#include "cli/help_text.h"

#include <ostream>

#include "cli/command_line.h"
#include "cli/options.h"
#include "harvest/exclusion_list.h"
#include "harvest/keyword_mining.h"

namespace sh::cli {

namespace {

// Shared by the search and suggest texts, which insert it among their own option lines; search
// adds its proxy-pool lines directly after it. Continuation lines are indented to column 23, where
// every option description in these texts starts, and new lines must keep that column.
constexpr const char* kProxyHelp =
    "      --proxy URL      send the requests through a proxy, written\n"
    "                       http://HOST:PORT, https://HOST:PORT, socks5://HOST:PORT or\n"
    "                       socks5h://HOST:PORT (socks5h: the proxy looks up host\n"
    "                       names); USER:PASSWORD@ before HOST gives credentials.\n"
    "                       Without --proxy connections are direct, whatever the\n"
    "                       proxy environment variables say\n";
// Holds two options in one fragment: --user-agent and -v. Only search and suggest use it; export
// writes its own -v line because there it means the rows of each keyword. Status has neither
// option. A command that wants only one of the two lines has to spell that line out itself.
constexpr const char* kAgentHelp =
    "      --user-agent TEXT  the agent text to send in place of the default\n"
    "  -v, --verbose        a summary line per keyword and notes on standard error\n";

}  // namespace

// Writes the top-level usage: one line for each of the four commands, plus the two global
// switches. A new command needs a line here as well as its own printer declared in help_text.h.
void printMainHelp(std::ostream& out) {
    // kProgramName appears twice, in the usage line and in the closing hint, so both follow the
    // constant if the name changes.
    out << "Usage: " << kProgramName << " COMMAND [OPTION]... KEYWORD...\n"
        << "Collect the sites that Baidu's mobile search lists for keywords, without the "
           "window.\n\n"
        << "Commands:\n"
        << "  search KEYWORD...   harvest the result pages of each keyword\n"
        << "  suggest KEYWORD     print the keyword suggestions, one per line, or mine\n"
        << "                      more keywords from them\n"
        << "  export --store FILE write out the batch a store holds, fetching nothing\n"
        << "  status --store FILE what a store holds, one line per keyword\n\n"
        << "  -h, --help          show this help\n"
        << "  -V, --version       show the version\n\n"
        << "Run '" << kProgramName << " COMMAND --help' for the options of a command.\n";
}

// Writes the longest text: the options, then paragraphs on per-keyword runs, progress and failed
// pages, blocks and cooldowns, interrupts, exit statuses and the environment variable that moves
// the search host. What those paragraphs promise is carried out by the harvest and export code.
// That includes GBK output matching the saved files, an output file being replaced only once
// complete, and routes resting after a block. A change there has to be reflected in these
// paragraphs.
void printSearchHelp(std::ostream& out) {
    // The page range's upper bound comes from kMaxPages while its default of 50 is literal;
    // likewise -j takes its bound from kMaxJobs and its default of 1 is literal, as are the
    // 60-second timeout and the 30m cooldown. The default exclusion path is asked of the harvest
    // code at print time, so the text shows the path this build will read. The size cap is
    // kMaxExclusionFileBytes shifted right by 20, whole MiB rounded down: a cap of 3 MiB plus one
    // byte prints 3. The exit statuses 130, 143 and 129 are literals equal to 128 plus the usual
    // numbers of SIGINT (2), SIGTERM (15) and SIGHUP (1), as interruptedExitStatus computes them.
    out << "Usage: " << kProgramName << " search [OPTION]... KEYWORD...\n"
        << "Harvest the sites that Baidu's mobile search lists for each KEYWORD, page by\n"
        << "page, as the window's search does: repeats and addresses holding a line of the\n"
        << "exclusion file are dropped, titles lose their <em> tags and keep their last 30\n"
        << "bytes.\n\n"
        << "  -p, --pages N        result pages per keyword, 1 to " << kMaxPages
        << " (default 50)\n"
        << "  -x, --exclude FILE   exclusion file, one address fragment per line: GBK, or\n"
        << "                       UTF-8 when it begins with a byte-order mark; lines end\n"
        << "                       in LF or CR LF (default: "
        << sh::harvest::exclusionFilePath().string() << ",\n"
        << "                       when it is a regular file); a FIFO or pipe is read to\n"
        << "                       its end, at most " << (sh::harvest::kMaxExclusionFileBytes >> 20)
        << " MiB are used\n"
        << "  -k, --keywords FILE  more keywords, one per line, UTF-8, GBK or UTF-16 ('-':\n"
        << "                       stdin); a keyword listed twice is harvested once\n"
        << "  -f, --format FORMAT  urls    one site per line (default)\n"
        << "                       titled  a site line, then its title line\n"
        << "                       tsv     rank, site, title, keyword, page, domain; a\n"
        << "                               header line\n"
        << "                       json    an array of objects with those members\n"
        << "                       csv     the tsv's columns for Excel and WPS: quoted\n"
        << "                               where needed, a byte-order mark, CR LF\n"
        << "                       xlsx    a workbook of those columns: the header bold,\n"
        << "                               frozen and filtered, each site a link (needs\n"
        << "                               -o unless standard output is no terminal)\n"
        << "  -o, --output FILE    write to FILE instead of standard output: a file (or the\n"
        << "                       file a link names) is replaced only once complete; a\n"
        << "                       device, FIFO or socket is written into\n"
        << "  -e, --encoding ENC   gbk (default) or utf-8, for urls and titled; the other\n"
        << "                       formats are always UTF-8\n"
        << "  -t, --timeout S      time limit of each request, in seconds (default 60)\n"
        << "      --store FILE     keep the batch's pages in FILE (SQLite): run the same\n"
        << "                       command again after a block, Ctrl-C or a crash and it\n"
        << "                       goes on where it stopped, fetching nothing twice\n"
        << "      --skip-known FILE  leave out every site that another store holds\n"
        << "                       (exactly that site; may be given several times)\n"
        << kProxyHelp
        << "                       Give --proxy several times for a pool: each proxy is a\n"
        << "                       route, and requests take the routes in turn\n"
        << "      --proxy-file FILE  more proxies, one address a line ('#' comments)\n"
        << "  -j, --jobs N         requests at once, 1 to " << kMaxJobs
        << " (default 1), never two at once\n"
        << "                       through the same route\n"
        << "  -d, --delay MS|MIN-MAX  the pause each route keeps between its own requests,\n"
        << "                       in milliseconds, or one drawn between MIN and MAX\n"
        << "      --cooldown TIME  how long a route the service blocked rests before it is\n"
        << "                       used again: 90s, 30m, 2h (default 30m); its page goes\n"
        << "                       out again through another route\n"
        << "      --wait           when every route rests, wait until the first is back\n"
        << "                       instead of stopping\n"
        << "      --all-pages      also fetch the pages after the service's last one\n"
        << "      --no-compress    do not ask for compressed replies\n"
        << "      --unique site|domain  one row per site (default) or per registrable\n"
        << "                       domain (www.a.com and m.a.com are one; tsv, json, csv\n"
        << "                       and xlsx name each row's domain in any case)\n"
        << "      --across         drop repeats over the whole batch, not per keyword\n"
        << kAgentHelp << "  -h, --help           show this help\n\n"
        << "Each keyword is a run of its own: repeats are dropped within it and its ranks\n"
        << "start at 0. With several keywords, urls and titled give each keyword's rows in\n"
        << "turn, in keyword order. In GBK they are byte for byte the window's saved files\n"
        << "(\"已采集网址N.txt\", \"已采集标题+网址N.txt\"), every line ending in CR LF.\n\n"
        << "Progress, and a summary line per keyword (pages fetched and failed, rows, a\n"
        << "block), go to standard error when it is a terminal; --verbose gives the\n"
        << "summaries and notes there in any case. A page that fails (an HTTP error status,\n"
        << "a reply cut off, a time-out, no connection) gives no rows and is counted.\n"
        << "When the search service blocks a route (it answers with its verification page\n"
        << "or a redirect to it, or with HTTP 429 or 403), that route rests for the\n"
        << "cooldown and the page goes out again through another; a proxy that cannot be\n"
        << "reached three times in a row, or asks for credentials, rests too. When every\n"
        << "route rests, the run stops (or waits, with --wait): the rows harvested so far\n"
        << "are written as usual. Ctrl-C does the same; a second Ctrl-C stops at once.\n"
        << "An output file is never replaced by an empty list from a run that failed,\n"
        << "was blocked or was interrupted.\n\n"
        << "Exit status: 0 done; 1 nothing could be fetched at all (every request failed or\n"
        << "timed out), no proxy could be used, the store could not be written, or the\n"
        << "output could not be written; 2 bad usage or a named file that cannot be used\n"
        << "(also a store whose batch was searched at another address, or an output file\n"
        << "that is one of the stores); 3 the search service blocked the run (see above);\n"
        << "130, 143, 129 interrupted by SIGINT, SIGTERM, SIGHUP.\n"
        << "SITEHARVEST_SEARCH_HOST (host or host:port) points the search elsewhere.\n";
}

// Writes the suggest usage, which describes two modes. The first prints plain completions as the
// service returns them; the second mines, and is chosen by --depth, --max or --format tsv. The
// depth and count maxima come from the option constants and the default count from the mining
// code, so only the depth default of 1 and the timeout's 60 are literal here.
void printSuggestHelp(std::ostream& out) {
    // The example pipe inserts kProgramName twice and relies on search's -k accepting '-' for
    // standard input, as the search text states. Changing either command's flags means editing
    // this example too.
    out << "Usage: " << kProgramName << " suggest [OPTION]... KEYWORD\n"
        << "Print the suggestion service's completions of KEYWORD, one per line, as the\n"
        << "service writes them (escapes are not decoded). With --depth, --max or\n"
        << "--format tsv, mine keywords instead: the completions, then the completions of\n"
        << "each completion, breadth first, decoded so that they can be searched for\n"
        << "(" << kProgramName << " suggest --depth 2 KEYWORD | " << kProgramName
        << " search -k -).\n\n"
        << "      --depth N        mine N levels deep, 1 to " << kMaxMiningDepth
        << " (default 1: the completions\n"
        << "                       of KEYWORD only)\n"
        << "      --max K          stop mining after K keywords, 1 to " << kMaxMinedKeywords << "\n"
        << "                       (default " << sh::harvest::kDefaultMaxMinedKeywords << ")\n"
        << "  -f, --format FORMAT  lines  one keyword per line (default)\n"
        << "                       tsv    keyword, depth, parent; a header line\n"
        << "  -e, --encoding ENC   utf-8 (default) or gbk; tsv is always UTF-8\n"
        << "  -d, --delay MS|MIN-MAX  the pause each route keeps between its own requests,\n"
        << "                       in milliseconds, or one drawn between MIN and MAX\n"
        << "  -t, --timeout S      time limit of each request, in seconds (default 60)\n"
        << kProxyHelp
        << "      --proxy-file FILE  more proxies, one address a line; as for search, the\n"
        << "                       proxies are a pool of routes taken in turn\n"
        << "      --cooldown TIME  how long a route the service blocked rests (default 30m)\n"
        << "      --wait           when every route rests, wait instead of stopping\n"
        << kAgentHelp << "  -h, --help           show this help\n\n"
        << "Mining asks for each keyword once, in the order the keywords were found, and\n"
        << "lists each keyword once, KEYWORD itself never; empty completions, and those\n"
        << "with characters GBK lacks, are left out. A request that fails is counted and\n"
        << "its keyword's completions are missing; mining goes on. A request the service\n"
        << "blocks goes out again through another route, as a search's page does.\n\n"
        << "Exit status: 0 done (also when there is no suggestion); 1 the request failed,\n"
        << "timed out, was cut off or answered with an HTTP error status (when mining: the\n"
        << "first request did, or the proxy stopped it); 2 bad usage; 3 the service\n"
        << "blocked the request (its verification page, HTTP 429 or 403); mining stops\n"
        << "there and prints the keywords mined before the block; 130, 143, 129\n"
        << "interrupted (what was mined is printed).\n"
        << "SITEHARVEST_SUGGEST_HOST (host or host:port) points the request elsewhere.\n";
}

// Writes the export usage. It lists search's output options but none of the network ones, matching
// its description of the store as read only. It refers back to search for the exclusion file, the
// formats and --unique, so those descriptions in printSearchHelp serve both commands. Its -v line
// is written here rather than taken from kAgentHelp because it describes the rows of each keyword.
void printExportHelp(std::ostream& out) {
    // The exit statuses listed here are a subset of search's: the text names no 3 and no interrupt
    // statuses.
    out << "Usage: " << kProgramName << " export --store FILE [OPTION]... [KEYWORD...]\n"
        << "Write out the batch a store holds, as the search that filled it would have,\n"
        << "without fetching anything: each keyword's stored pages are read again in page\n"
        << "order through the repeat check and the exclusion file, so a changed exclusion\n"
        << "file applies. Without keywords, every keyword of the store, in the order they\n"
        << "were added.\n\n"
        << "      --store FILE     the store to write out (read only; a search may be\n"
        << "                       running on it)\n"
        << "  -k, --keywords FILE  the keywords to write out, one per line ('-': stdin)\n"
        << "  -p, --pages N        pages 1 to N of each keyword (default: as many as its\n"
        << "                       searches asked for)\n"
        << "  -x, --exclude FILE   exclusion file, as for search\n"
        << "      --skip-known FILE  leave out every site that another store holds\n"
        << "  -f, --format FORMAT  urls, titled, tsv, json, csv or xlsx, as for search\n"
        << "  -o, --output FILE    write to FILE instead of standard output\n"
        << "  -e, --encoding ENC   gbk (default) or utf-8, for urls and titled\n"
        << "      --all-pages      also the pages after the service's last one\n"
        << "      --unique site|domain, --across  as for search\n"
        << "  -v, --verbose        the rows of each keyword on standard error\n"
        << "  -h, --help           show this help\n\n"
        << "A warning says how many pages each keyword's list lacks (not fetched, failed or\n"
        << "blocked), if any.\n\n"
        << "Exit status: 0 done; 1 the store holds no keyword or could not be read, or the\n"
        << "output could not be written; 2 bad usage or a named file that cannot be used.\n";
}

// Writes the status usage. The command takes only --store and --help, so this text is the shortest
// and uses no shared fragment.
void printStatusHelp(std::ostream& out) {
    // Its statuses 1 and 2 keep the meanings they have in the other texts: output failure, and bad
    // usage or an unusable named file.
    out << "Usage: " << kProgramName << " status --store FILE\n"
        << "Say what a store holds: for each keyword, its pages done, failed, blocked and\n"
        << "not fetched yet, and its rows; then the batch's totals and the routes that\n"
        << "still rest after a block. A search may be running on the store meanwhile.\n\n"
        << "      --store FILE     the store to describe\n"
        << "  -h, --help           show this help\n\n"
        << "Exit status: 0 done; 1 the output could not be written; 2 bad usage or a store\n"
        << "that cannot be used.\n";
}

}  // namespace sh::cli
