#include "cli/help_text.h"

#include <ostream>

#include "cli/command_line.h"
#include "cli/options.h"
#include "harvest/exclusion_list.h"

namespace sh::cli {

namespace {

constexpr const char* kRequestOptionsHelp =
    "      --proxy URL      send the requests through a proxy, written\n"
    "                       http://HOST:PORT, https://HOST:PORT, socks5://HOST:PORT or\n"
    "                       socks5h://HOST:PORT (socks5h: the proxy looks up host\n"
    "                       names); without it connections are direct, whatever the\n"
    "                       proxy environment variables say\n"
    "      --user-agent TEXT  the agent text to send in place of the default\n"
    "  -v, --verbose        a summary line per keyword and notes on standard error\n";

}  // namespace

void printMainHelp(std::ostream& out) {
    out << "Usage: " << kProgramName << " COMMAND [OPTION]... KEYWORD...\n"
        << "Collect the sites that Baidu's mobile search lists for keywords, without the "
           "window.\n\n"
        << "Commands:\n"
        << "  search KEYWORD...   harvest the result pages of each keyword\n"
        << "  suggest KEYWORD     print the keyword suggestions, one per line\n\n"
        << "  -h, --help          show this help\n"
        << "  -V, --version       show the version\n\n"
        << "Run '" << kProgramName << " COMMAND --help' for the options of a command.\n";
}

void printSearchHelp(std::ostream& out) {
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
        << "                       tsv     rank, site, title, keyword, page; a header line\n"
        << "                       json    an array of objects with those members\n"
        << "  -o, --output FILE    write to FILE instead of standard output: a file (or the\n"
        << "                       file a link names) is replaced only once complete; a\n"
        << "                       device, FIFO or socket is written into\n"
        << "  -e, --encoding ENC   gbk (default) or utf-8, for urls and titled; tsv and json\n"
        << "                       are always UTF-8\n"
        << "  -d, --delay MS       pause between two requests, in milliseconds (default 0)\n"
        << "  -t, --timeout S      time limit of each request, in seconds (default 60)\n"
        << kRequestOptionsHelp << "  -h, --help           show this help\n\n"
        << "Each keyword is a run of its own: repeats are dropped within it and its ranks\n"
        << "start at 0. With several keywords, urls and titled give each keyword's rows in\n"
        << "turn, in keyword order. In GBK they are byte for byte the window's saved files\n"
        << "(\"已采集网址N.txt\", \"已采集标题+网址N.txt\"), every line ending in CR LF.\n\n"
        << "Progress, and a summary line per keyword (pages fetched and failed, rows, a\n"
        << "block), go to standard error when it is a terminal; --verbose gives the\n"
        << "summaries and notes there in any case. A page that fails (an HTTP error status,\n"
        << "a reply cut off, a time-out, no connection) gives no rows and is counted.\n"
        << "When the search service blocks this client (it answers with its verification\n"
        << "page or a redirect to it, or with HTTP 429 or 403), the run stops at once:\n"
        << "later keywords are not tried, and the rows harvested before the block are\n"
        << "written as usual. Wait a while or change network before searching again.\n"
        << "An output file is never replaced by an empty list from a run that failed or\n"
        << "was blocked.\n\n"
        << "Exit status: 0 done; 1 nothing could be fetched at all (every request failed or\n"
        << "timed out), the proxy asks for credentials or could not be reached three times\n"
        << "in a row, or the output could not be written; 2 bad usage or a named file that\n"
        << "cannot be read; 3 the search service blocked the run (see above).\n"
        << "SITEHARVEST_SEARCH_HOST (host or host:port) points the search elsewhere.\n";
}

void printSuggestHelp(std::ostream& out) {
    out << "Usage: " << kProgramName << " suggest [OPTION]... KEYWORD\n"
        << "Print the suggestion service's completions of KEYWORD, one per line, as the\n"
        << "service writes them (escapes are not decoded).\n\n"
        << "  -e, --encoding ENC   utf-8 (default) or gbk\n"
        << "  -t, --timeout S      time limit of the request, in seconds (default 60)\n"
        << kRequestOptionsHelp << "  -h, --help           show this help\n\n"
        << "Exit status: 0 done (also when there is no suggestion); 1 the request failed,\n"
        << "timed out, was cut off or answered with an HTTP error status; 2 bad usage; 3\n"
        << "the service blocked the request (its verification page, HTTP 429 or 403).\n"
        << "SITEHARVEST_SUGGEST_HOST (host or host:port) points the request elsewhere.\n";
}

}  // namespace sh::cli
