// The search and suggest commands run in-process against the loopback stand-in of the
// two services.

#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "cli/command_line.h"
#include "cli/output_format.h"
#include "cli_test_support.h"
#include "command_fixture.h"
#include "standin/relay_proxy.h"
#include "export/list_file.h"
#include "harvest/harvest_run.h"
#include "harvest/registrable_domain.h"
#include "harvest/result_extraction.h"
#include "standin/current_page.h"
#include "standin/standin_server.h"
#include "support/expected_listing.h"
#include "support/fake_window.h"
#include "support/fifo_writer.h"
#include "text/codepage.h"
#include "text/program_directory.h"
#include "web/http_exchange.h"

namespace {

using namespace std::chrono_literals;
using sh::clitest::readBytes;
using sh::clitest::Result;
using sh::clitest::writeBytes;
using sh::harvest::EditBox;
using sh::standin::Failure;
using sh::standin::ServiceKind;
using sh::standin::StandinServer;
using sh::text::gbk;
using sh::text::Text;

using sh::testing::ExpectedRow;

// Forwards to sh::testing::expectedListing. The defaults ask for the full listing. Passing
// exclusions leaves out rows whose site holds one of the fragments. Passing failedPages leaves out
// the rows of those pages; pages count from 1, so the page served at pn 20 is page 2.
std::vector<ExpectedRow> expectedRows(const std::string& keyword, int pages,
                                      const std::vector<std::string>& exclusions = {},
                                      const std::set<int>& failedPages = {}) {
    return sh::testing::expectedListing(keyword, pages, exclusions, failedPages);
}

// Joins each row's site with a CRLF after it, the same shape the default search output takes. No
// rows gives an empty string.
std::string sitesText(const std::vector<ExpectedRow>& rows) {
    std::string text;
    for (const auto& row : rows) text += row.site + "\r\n";
    return text;
}

// Builds the TSV the search command should print: one header line, then one line per row of each
// run in order. Rank restarts at 0 for every keyword, so two runs of three rows give ranks
// 0,1,2,0,1,2. Titles are converted to UTF-8 and the domain column comes from registrableDomain.
std::string expectedTsv(const std::vector<std::pair<std::string, std::vector<ExpectedRow>>>& runs) {
    std::string tsv = "rank\tsite\ttitle\tkeyword\tpage\tdomain\n";
    for (const auto& [keyword, rows] : runs) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            tsv += std::to_string(r) + "\t" + rows[r].site + "\t" + sh::text::utf8(rows[r].title) + "\t" +
                   keyword + "\t" + std::to_string(rows[r].page) + "\t" +
                   sh::harvest::registrableDomain(rows[r].site) + "\n";
        }
    }
    return tsv;
}

// The base fixture supplies run, server, dir and searchedWords.
class SearchCommandTest : public sh::clitest::CommandTest {};

// The window front end and the command line must give the same bytes and send the same requests
// for the same keyword and page count.
TEST_F(SearchCommandTest, ListFormatsAreByteForByteTheWindowsSavedFiles) {
    // One fragment in the exclusion file beside the program: both front ends read it.
    writeBytes(dir / "排除网址.txt", "shop17\r\n");

    // FakeWindow drives the handlers the window itself calls. 编辑框1 holds the keyword and 编辑框3 the
    // page count.
    sh::testing::FakeWindow window;
    window.edits[EditBox::编辑框1] = gbk("北京公司");
    window.edits[EditBox::编辑框3] = Text("4");
    // The search must fill the list before either save handler reads it.
    sh::harvest::onSearchClicked(window);
    sh::exporting::onSaveUrlsClicked(window);
    sh::exporting::onSaveUrlsAndTitlesClicked(window);
    // The saved files' paths depend on the row count, so it is read before they are located.
    const int rows = window.list.rowCount();
    // Guards against two empty outputs comparing equal.
    ASSERT_GT(rows, 20);
    const std::string urlsFile = readBytes(sh::exporting::urlsFilePath(rows));
    const std::string titledFile = readBytes(sh::exporting::urlsAndTitlesFilePath(rows));
    // The window's requests are taken and then cleared, so the list below holds only the
    // command-line runs.
    const auto windowRequests = server.requests();
    server.clearRequests();

    // The default format must equal the file that onSaveUrlsClicked wrote.
    const Result urls = run({"search", "--pages", "4", "北京公司"});
    EXPECT_EQ(urls.status, 0) << urls.err;
    EXPECT_EQ(urls.err, "");
    EXPECT_EQ(urls.out, urlsFile);
    const Result titled = run({"search", "-p", "4", "-f", "titled", "北京公司"});
    EXPECT_EQ(titled.out, titledFile);
    // With -e utf-8 the titled output equals the window's GBK-saved file converted to UTF-8.
    const Result titledUtf8 = run({"search", "-p", "4", "-f", "titled", "-e", "utf-8", "北京公司"});
    EXPECT_EQ(titledUtf8.out, sh::text::utf8(Text(titledFile)));

    // The same requests, target for target.
    const auto cliRequests = server.requests();
    // Three command-line runs each repeat the window's single run. Index i % size pairs each
    // request with the window request at the same position; for example, with 4 window requests,
    // CLI request 6 pairs with window request 2.
    ASSERT_EQ(cliRequests.size(), 3 * windowRequests.size());
    for (std::size_t i = 0; i < cliRequests.size(); ++i) {
        EXPECT_EQ(cliRequests[i].target, windowRequests[i % windowRequests.size()].target);
    }
}

// TSV and JSON both carry a keyword and page for each row, beside rank, site, title and domain.
TEST_F(SearchCommandTest, TsvAndJsonNameTheKeywordAndPageOfEveryRow) {
    const auto rows = expectedRows("网站建设", 3);
    const Result tsv = run({"search", "-p", "3", "-f", "tsv", "网站建设"});
    EXPECT_EQ(tsv.status, 0);
    EXPECT_EQ(tsv.out, expectedTsv({{"网站建设", rows}}));

    const Result json = run({"search", "-p", "3", "--format=json", "网站建设"});
    // The JSON is an array with one object per line, and a comma after each object but the last.
    std::string expected = "[\n";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        expected += "{\"rank\": " + std::to_string(r) +
                    ", \"site\": " + sh::cli::jsonString(rows[r].site) +
                    ", \"title\": " + sh::cli::jsonString(sh::text::utf8(rows[r].title)) +
                    ", \"keyword\": \"网站建设\", \"page\": " + std::to_string(rows[r].page) +
                    ", \"domain\": " + sh::cli::jsonString(sh::harvest::registrableDomain(rows[r].site)) +
                    (r + 1 < rows.size() ? "},\n" : "}\n");
    }
    EXPECT_EQ(json.out, expected + "]\n");
}

// Each keyword gets its own run, with ranks and repeat-dropping of its own, and the runs come in
// command-line order.
TEST_F(SearchCommandTest, EachKeywordIsARunOfItsOwnInKeywordOrder) {
    // The stand-in lists the same sites for every keyword, so the second run lists
    // again what the first one did: repeats are dropped within a run only.
    const Result tsv = run({"search", "-p", "2", "-f", "tsv", "北京公司", "seo"});
    EXPECT_EQ(tsv.out, expectedTsv({{"北京公司", expectedRows("北京公司", 2)},
                                    {"seo", expectedRows("seo", 2)}}));
    // searchedWords gives keyword@pn for each search request; pn is 10 times the page number, so
    // pages 1 and 2 give 10 and 20.
    EXPECT_EQ(searchedWords(),
              (std::vector<std::string>{"北京公司@10", "北京公司@20", "seo@10", "seo@20"}));

    // The default format simply concatenates both runs' sites, with no dropping of repeats between
    // keywords.
    std::string urls;
    for (const char* keyword : {"北京公司", "seo"}) {
        for (const auto& row : expectedRows(keyword, 2)) urls += row.site + "\r\n";
    }
    EXPECT_EQ(run({"search", "-p", "2", "北京公司", "seo"}).out, urls);
}

// One row per registrable domain: per keyword, or over the whole batch with --across;
// ranks stay per keyword.
TEST_F(SearchCommandTest, UniqueDomainKeepsTheFirstRowOfEachDomain) {
    // Keeps a row only if its registrable domain is new to the given set. The set is passed by
    // reference so that one set can be shared across keywords.
    auto firstOfEachDomain = [](const std::vector<ExpectedRow>& rows, std::set<std::string>& seen) {
        std::vector<ExpectedRow> kept;
        for (const ExpectedRow& row : rows) {
            if (seen.insert(sh::harvest::registrableDomain(row.site)).second)
                kept.push_back(row);
        }
        return kept;
    };
    const auto x = expectedRows("x", 3);
    const auto y = expectedRows("y", 3);
    // seenX and seenY model --unique domain per keyword; the single `across` set models --across.
    std::set<std::string> seenX, seenY, across;
    const auto xDomains = firstOfEachDomain(x, seenX);
    // Makes sure dedup actually removes something, so the comparisons below cannot pass trivially.
    ASSERT_LT(xDomains.size(), x.size());  // the stand-in lists m.site7.test and M.SITE7.TEST

    Result r = run({"search", "-p", "3", "-f", "tsv", "--unique", "domain", "x", "y"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expectedTsv({{"x", xDomains}, {"y", firstOfEachDomain(y, seenY)}}));

    // Order matters: x fills `across` first, so y keeps only domains that x lacked.
    const auto xAcross = firstOfEachDomain(x, across);
    const auto yAcross = firstOfEachDomain(y, across);
    r = run({"search", "-p", "3", "-f", "tsv", "--unique", "domain", "--across", "x", "y"});
    EXPECT_EQ(r.out, expectedTsv({{"x", xAcross}, {"y", yAcross}}));
    EXPECT_TRUE(yAcross.empty());  // the stand-in lists the same sites for every keyword

    // Over a store, export applies the rule of its own command line.
    ASSERT_EQ(run({"search", "-p", "3", "--store", (dir / "s.db").string(), "x", "y"}).status, 0);
    EXPECT_EQ(run({"export", "--store", (dir / "s.db").string(), "-f", "tsv", "--unique",
                   "domain", "--across"})
                  .out,
              r.out);
    // "host" is not an accepted value for --unique, and a rejected option gives status 2.
    EXPECT_EQ(run({"search", "-p", "1", "--unique", "host", "x"}).status, 2);
}

// A keyword file is read the same whichever encoding it is saved in, and blank lines are skipped.
TEST_F(SearchCommandTest, KeywordFilesInGbkAndUtf8AreReadAlike) {
    // The empty line in the middle must not become a search.
    const std::string lines = "北京公司\r\n\r\n网站建设\r\n";
    const struct {
        const char* name;
        std::string content;
    } files[] = {
        {"utf-8", lines},
        {"utf-8 with BOM", "\xEF\xBB\xBF" + lines},
        {"gbk", gbk(lines).bytes()},
        // UTF-16LE without a byte-order mark, as some editors save it.
        {"utf-16le", sh::text::ansiToWide(Text(lines))
                         .bytes()
                         .substr(0, sh::text::ansiToWide(Text(lines)).size() - 2)},
    };
    // The same path is rewritten each time, and requests are cleared, so searchedWords reflects
    // only this file.
    for (const auto& file : files) {
        server.clearRequests();
        writeBytes(dir / "keywords.txt", file.content);
        const Result r =
            run({"search", "-p", "1", "seo", "--keywords", (dir / "keywords.txt").string()});
        EXPECT_EQ(r.status, 0) << file.name << ": " << r.err;
        // Command-line keywords first, then the file's.
        EXPECT_EQ(searchedWords(),
                  (std::vector<std::string>{"seo@10", "北京公司@10", "网站建设@10"}))
            << file.name;
    }
}

// The default exclusion file sits in dir and names shop1; -x names another file in GBK.
TEST_F(SearchCommandTest, ExclusionFileBesideTheProgramOrNamedOnTheCommandLine) {
    writeBytes(dir / "排除网址.txt", "shop1\r\n");
    writeBytes(dir / "other.txt", gbk("site2\r\nshop9").bytes());
    // Copies the helper into a short local name.
    auto sites = sitesText;
    // The default file beside the program applies when no -x is given.
    EXPECT_EQ(run({"search", "-p", "2", "x"}).out, sites(expectedRows("x", 2, {"shop1"})));
    // A named file replaces the default one.
    EXPECT_EQ(run({"search", "-p", "2", "-x", (dir / "other.txt").string(), "x"}).out,
              sites(expectedRows("x", 2, {"site2", "shop9"})));
    // No default file: nothing is excluded, and nothing is said about it.
    std::filesystem::remove(dir / "排除网址.txt");
    // With the default file gone, the full listing comes back and stderr stays empty.
    const Result none = run({"search", "-p", "2", "x"});
    EXPECT_EQ(none.out, sites(expectedRows("x", 2)));
    EXPECT_EQ(none.err, "");
}

// Each case names an unusable exclusion, keyword or output path. The run must exit 2 with nothing
// on stdout, and the message must name the cause.
TEST_F(SearchCommandTest, ANamedFileThatCannotBeUsedStopsBeforeAnyRequest) {
    std::filesystem::create_directories(dir / "sub");
    // This existing regular file later serves as a path component, to produce "Not a directory".
    writeBytes(dir / "out.txt", "earlier result\r\n");
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-x", (dir / "missing.txt").string()},
         "cannot read exclusion file '" + (dir / "missing.txt").string() +
             "': No such file or directory"},
        {{"-x", (dir / "sub").string()}, "cannot read exclusion file"},
        {{"-k", (dir / "missing.txt").string()}, "cannot read keyword file"},
        {{"-o", (dir / "sub").string()},
         "cannot write '" + (dir / "sub").string() + "': Is a directory"},
        {{"-o", (dir / "no" / "such" / "out.txt").string()}, "No such file or directory"},
        // A file where a directory should be, and a name one byte over the limit.
        {{"-o", (dir / "out.txt" / "x.txt").string()},
         "cannot write '" + (dir / "out.txt" / "x.txt").string() + "': Not a directory"},
        {{"-o", (dir / std::string(256, 'n')).string()}, "': File name too long"},
    };
    // The keyword comes before the options, so options that follow a positional argument are
    // accepted too.
    for (const auto& c : cases) {
        std::vector<std::string> args = {"search", "x"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = run(args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The count covers every case, since nothing is cleared in the loop: no case reached the
    // server.
    EXPECT_EQ(server.requestCount(), 0u);
}

// A pipe or a FIFO named with -x is read once, to its end; a FIFO beside the program is
// passed over with a warning rather than waited on. A rescuer opens the FIFO for writing
// after a while, so a run that opens it once too often, or waits on it, fails instead of
// hanging.
TEST_F(SearchCommandTest, ExclusionFilesThatAreNoRegularFile) {
    using namespace std::chrono_literals;
    using sh::testing::FifoWriter;
    // Used by both FIFO-with--x cases; the beside-the-program case uses exclusionFilePath instead.
    const std::filesystem::path fifo = dir / "fifo";
    // The exact warning expected when the default exclusion file is a FIFO.
    const std::string warning = "siteharvest-cli: warning: exclusion file '" +
                                sh::harvest::exclusionFilePath().string() +
                                "' is not a regular file; it is ignored\n";
    // Holds what one case needs to outlive setup: the extra arguments, writer threads kept alive
    // through the run, and a pipe read end to close afterwards.
    struct Setup {
        std::vector<std::string> args;
        std::unique_ptr<FifoWriter> writer, rescuer;
        int pipeEnd = -1;
    };
    const struct {
        const char* name;
        std::function<Setup()> setup;
        std::vector<std::string> excluded;
        std::string err;
    } cases[] = {
        {"pipe named with -x",
         [&] {
             // The write end is closed after writing, so the reader meets end of file after the
             // data rather than waiting.
             int ends[2];
             EXPECT_EQ(::pipe(ends), 0);
             EXPECT_EQ(::write(ends[1], "shop1\r\nsite2", 13), 13);
             ::close(ends[1]);
             // /dev/fd/N names the read end. The run is in-process, so it shares this descriptor.
             return Setup{{"-x", "/dev/fd/" + std::to_string(ends[0])}, nullptr, nullptr, ends[0]};
         },
         {"shop1", "site2"},
         ""},
        {"FIFO named with -x",
         [&] {
             // The writer feeds shop1 once. The rescuer opens the FIFO after 3 s with nothing to
             // send, so a second open or a wait by the run would end rather than hang.
             EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
             return Setup{{"-x", fifo.string()},
                          std::make_unique<FifoWriter>(fifo, "shop1\r\n"),
                          std::make_unique<FifoWriter>(fifo, "", 3s)};
         },
         {"shop1"},
         ""},
        {"FIFO beside the program",
         [&] {
             // No writer here, only a rescuer. The run must skip the FIFO with the warning, so
             // nothing is excluded.
             const auto file = sh::harvest::exclusionFilePath();
             EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
             return Setup{{}, nullptr, std::make_unique<FifoWriter>(file, "shop1\r\n", 3s)};
         },
         {},
         warning},
    };
    // Each case starts from a directory with neither FIFO left over from the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(fifo);
        std::filesystem::remove(sh::harvest::exclusionFilePath());
        Setup setup = c.setup();
        std::vector<std::string> args = {"search", "-p", "2", "x"};
        args.insert(args.end(), setup.args.begin(), setup.args.end());
        const Result r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, sitesText(expectedRows("x", 2, c.excluded)));
        EXPECT_EQ(r.err, c.err);
        // A rescuer that never had to act shows the run finished without waiting on the FIFO.
        if (setup.rescuer) {
            EXPECT_FALSE(setup.rescuer->rescued()) << "the run waited on the FIFO";
        }
        // Only the pipe case sets pipeEnd; its read end is closed once the run has used it.
        if (setup.pipeEnd >= 0)
            ::close(setup.pipeEnd);
    }
}

// The bound stays, but the user hears of it: which file, how large, and the bound.
TEST_F(SearchCommandTest, AnExclusionFileOverTheBoundIsCutWithAWarning) {
    // An exclusion file just over kMaxExclusionFileBytes is cut at the bound, not refused, and the
    // cut is reported.
    const auto file = dir / "huge.txt";
    // 1000 bytes past the bound, so the file cannot fit within it.
    const std::size_t size = sh::harvest::kMaxExclusionFileBytes + 1000;
    {
        std::ofstream out(file, std::ios::binary);
        // The only whole line inside the bound, so shop1 is still excluded.
        out << "shop1\r\n";
        const std::string chunk(1 << 20, 'y');
        // written starts at 7, the length of "shop1\r\n". Each chunk is clipped to what remains,
        // so the file ends at exactly `size` bytes.
        for (std::size_t written = 7; written < size; written += chunk.size())
            out.write(chunk.data(),
                      static_cast<std::streamsize>(std::min(chunk.size(), size - written)));
    }
    // Checks the arithmetic above before relying on the file.
    ASSERT_EQ(std::filesystem::file_size(file), size);
    const Result r = run({"search", "-p", "2", "-x", file.string(), "x"});
    std::filesystem::remove(file);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, sitesText(expectedRows("x", 2, {"shop1"})));
    // The long run of y bytes crosses the bound without a line end, so only the shop1 line is
    // used. The warning names the file, its real size and the bound.
    EXPECT_EQ(r.err, "siteharvest-cli: warning: exclusion file '" + file.string() + "' holds " +
                         std::to_string(size) +
                         " bytes; only the whole lines within its first 134217728 bytes (128 "
                         "MiB) are used\n");
}

TEST_F(SearchCommandTest, FailedPagesAreSkippedWithAWarning) {
    // Dropping the request for pn 20 fails page 2 only. Its rows are missing, and the run still
    // exits 0 with a count of the failed requests.
    server.setPageFailure(20, Failure::Drop);
    const Result r = run({"search", "-p", "3", "-f", "tsv", "x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expectedTsv({{"x", expectedRows("x", 3, {}, {2})}}));
    EXPECT_EQ(r.err,
              "siteharvest-cli: warning: 1 of 3 requests failed or timed out; their pages gave "
              "no rows\n");
}

// Every way the service can refuse a page, told apart: a failed page is skipped and the
// run goes on; a block stops it at once with status 3. Page 2 of 3 meets each.
TEST_F(SearchCommandTest, EveryRefusalOfThePageIsToldApart) {
    // searched lists the expected search requests; rowsFromPages names the pages whose rows reach
    // the output.
    struct Case {
        const char* name;
        Failure failure;
        int status;
        std::vector<std::string> searched;  // keyword@pn of the search requests made
        std::set<int> rowsFromPages;
        const char* message;
        const char* note = "";  // what --verbose says of the failed page
    };
    // Two outcomes: a skipped failure fetches all three pages of x, while a block stops right
    // after the request for page 2.
    const std::vector<std::string> allThree = {"x@10", "x@20", "x@30"};
    const std::vector<std::string> untilTheBlock = {"x@10", "x@20"};
    // Two keywords with three pages each make six requests. Page 2 fails for both, hence "2 of 6".
    // The block cases exit 3 and never reach y.
    const Case cases[] = {
        {"HTTP 503", Failure::Status503, 0, allThree, {1, 3}, "2 of 6 requests failed",
         "[1/2] x: page 2: HTTP 503\n"},
        {"HTTP 404", Failure::Status404, 0, allThree, {1, 3}, "2 of 6 requests failed",
         "[1/2] x: page 2: HTTP 404\n"},
        {"a reply cut off before its length", Failure::CutOff, 0, allThree, {1, 3},
         "2 of 6 requests failed", "[1/2] x: page 2: the reply was cut off ("},
        {"HTTP 429", Failure::Status429, 3, untilTheBlock, {1}, "page 2 of 'x' with HTTP 429"},
        {"HTTP 403", Failure::Status403, 3, untilTheBlock, {1}, "page 2 of 'x' with HTTP 403"},
        {"a redirect to a verification page that never loads",
         Failure::DeadVerificationRedirect, 3, untilTheBlock, {1},
         "page 2 of 'x' with a redirect to its verification page (a block)"},
        {"a redirect loop through the verification page", Failure::VerificationLoop, 3,
         untilTheBlock, {1}, "page 2 of 'x' with a redirect to its verification page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        server.setPageFailure(20, c.failure);
        const Result r = run({"search", "-p", "3", "-f", "tsv", "--verbose", "x", "y"});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        std::vector<std::pair<std::string, std::vector<ExpectedRow>>> runs;
        // Pages not giving rows count as failed; for a block, {1} leaves {2, 3}, since page 3 is
        // never fetched.
        std::set<int> failed = {1, 2, 3};
        for (int page : c.rowsFromPages) failed.erase(page);
        runs.push_back({"x", expectedRows("x", 3, {}, failed)});
        std::vector<std::string> searched = c.searched;
        // Only runs that were not stopped go on to keyword y.
        if (c.status == 0) {
            runs.push_back({"y", expectedRows("y", 3, {}, failed)});
            searched.insert(searched.end(), {"y@10", "y@20", "y@30"});
        }
        EXPECT_EQ(r.out, expectedTsv(runs));
        EXPECT_EQ(searchedWords(), searched);
        // The loop is cut where the verification address sends the client on again.
        EXPECT_LE(server.requestCount(), searched.size() + 1);
    }
}

// A proxy that wants credentials, or that cannot be reached, fails every later request
// too: the run stops, says it is the proxy, and leaves an earlier output file alone.
TEST_F(SearchCommandTest, TroubleWithTheProxyStopsTheRunAndNamesIt) {
    // A proxy that asks for credentials, or that cannot be reached, stops the whole run with
    // status 1 and leaves the output file as it was.
    const std::string output = (dir / "out.txt").string();
    writeBytes(output, "earlier result\r\n");

    // This server answers every request with 407 and a Proxy-Authenticate header, as a proxy
    // wanting credentials would.
    httplib::Server wantsCredentials;
    wantsCredentials.set_pre_routing_handler([](const auto&, auto& res) {
        res.status = 407;
        res.set_header("Proxy-Authenticate", "Basic realm=\"proxy\"");
        return httplib::Server::HandlerResponse::Handled;
    });
    // The server is bound before the thread starts, and the loop waits until it runs, so the
    // search cannot connect too early.
    const int port = wantsCredentials.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { wantsCredentials.listen_after_bind(); });
    while (!wantsCredentials.is_running()) std::this_thread::sleep_for(1ms);
    const std::string credentialsProxy = "http://127.0.0.1:" + std::to_string(port);
    // Two keywords, so the message can report the one that was never tried.
    Result r = run({"search", "-p", "5", "-o", output, "--proxy", credentialsProxy, "x", "y"});
    wantsCredentials.stop();
    serving.join();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the proxy asks for credentials: '" + credentialsProxy + "'"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("1 later keyword was not tried"), std::string::npos) << r.err;

    // Nothing listens where the proxy should be: three tries, then the run stops.
    const std::string deadProxy = "socks5://127.0.0.1:1";
    // Nothing listens on port 1, so every connection to this proxy fails.
    r = run({"search", "-p", "5", "-o", output, "--proxy", deadProxy, "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("could not get through the proxy '" + deadProxy + "' 3 times in a row"),
              std::string::npos)
        << r.err;
    // The error names the proxy, not the search host behind it.
    EXPECT_EQ(r.err.find(server.hostPort()), std::string::npos) << r.err;
    // Neither run reached the fixture's server, since each stopped at its proxy.
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(readBytes(output), "earlier result\r\n");
}

// A run in which every request failed exits 1, prints nothing and keeps the earlier output file.
TEST_F(SearchCommandTest, NothingFetchedAtAllIsAFailureAndLeavesTheOutputFileAlone) {
    const std::string output = (dir / "out.txt").string();
    writeBytes(output, "earlier result\r\n");
    // The shared start of the message; the rest names the request count and the host.
    const std::string noRequestFetched = "siteharvest-cli: nothing could be fetched: all ";

    // Every page dropped.
    server.setPageFailure(10, Failure::Drop);
    server.setPageFailure(20, Failure::Drop);
    Result r = run({"search", "-p", "2", "-o", output, "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              noRequestFetched + "2 requests to " + server.hostPort() + " failed or timed out\n");

    // Every page too slow for the time limit.
    server.setPageFailure(10, Failure::None);
    server.setPageDelay(10, 2500ms);
    r = run({"search", "-p", "1", "--timeout", "1", "-o", output, "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(noRequestFetched + "1 request to"), std::string::npos);

    // Nothing listening at all.
    server.stop();
    r = run({"search", "-p", "2", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(noRequestFetched), std::string::npos);

    // None of the three failed runs touched the file.
    EXPECT_EQ(readBytes(output), "earlier result\r\n");
}

// The output file is replaced whole, not overwritten in place.
TEST_F(SearchCommandTest, OutputFileIsReplacedWithTheWholeResult) {
    const std::string output = (dir / "out.txt").string();
    // The earlier content is longer than the new result, so an in-place write would leave a tail
    // behind.
    writeBytes(output, "earlier result, longer than what replaces it ...........\r\n");
    const Result toFile = run({"search", "-p", "2", "-o", output, "x"});
    EXPECT_EQ(toFile.status, 0);
    EXPECT_EQ(toFile.out, "");
    // The file holds exactly what the same search prints to stdout.
    EXPECT_EQ(readBytes(output), run({"search", "-p", "2", "x"}).out);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              1);
}

// -o follows a link to the file it names, writes into a descriptor of the process, and
// takes a name of the full 255 bytes.
TEST_F(SearchCommandTest, OutputGoesWhereThePathLeads) {
    // The reference output; the three destinations below must each receive it unchanged.
    const std::string expected = run({"search", "-p", "2", "x"}).out;
    ASSERT_FALSE(expected.empty());

    writeBytes(dir / "target.txt", "earlier\r\n");
    // A relative link: the run must write through it to target.txt and leave the link itself in
    // place.
    std::filesystem::create_symlink("target.txt", dir / "link.txt");
    Result r = run({"search", "-p", "2", "-o", (dir / "link.txt").string(), "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));
    EXPECT_EQ(readBytes(dir / "target.txt"), expected);

    // 251 characters plus ".txt" makes 255 bytes, the full allowed name, where the earlier
    // 256-byte name was refused.
    const auto longName = dir / (std::string(251, 'n') + ".txt");
    r = run({"search", "-p", "2", "-o", longName.string(), "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readBytes(longName), expected);

    int ends[2];
    // The pipe is non-blocking, and its buffer holds the whole output, since nothing reads it
    // until the run ends.
    ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
    r = run({"search", "-p", "2", "-o", "/dev/fd/" + std::to_string(ends[1]), "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    ::close(ends[1]);
    // Reading one byte more than expected exposes any trailing data; max with 0 turns a failed
    // read into an empty string.
    std::string piped(expected.size() + 1, '\0');
    piped.resize(std::max<ssize_t>(0, ::read(ends[0], piped.data(), piped.size())));
    EXPECT_EQ(piped, expected);
    ::close(ends[0]);
}

// The second argument of run turns progress on or off; stdout must be the same either way.
TEST_F(SearchCommandTest, ProgressGoesToStandardErrorOnlyWhenAsked) {
    const Result quiet = run({"search", "-p", "2", "北京公司"}, false);
    EXPECT_EQ(quiet.err, "");

    const Result shown = run({"search", "-p", "2", "北京公司"}, true);
    EXPECT_EQ(shown.out, quiet.out);
    const int rows = static_cast<int>(expectedRows("北京公司", 2).size());
    // One status line, rewritten in place, then a summary line per keyword.
    EXPECT_NE(shown.err.find("\r\x1b[Kkeywords 0/1, pages 1/2, 10 rows, routes 1 active/0 "
                             "benched"),
              std::string::npos)
        << shown.err;
    EXPECT_NE(shown.err.find("北京公司: 2 pages fetched, 0 failed, " + std::to_string(rows) +
                             " rows\n"),
              std::string::npos)
        << shown.err;
}

// The current-markup reader's results reach the output, and --verbose adds one summary line per
// keyword, prefixed with [index/total].
TEST_F(SearchCommandTest, CurrentMarkupIsListedAndVerboseSummarisesEachKeyword) {
    server.setMarkup(sh::standin::Markup::Current);
    const auto beijing = sh::testing::expectedCurrentListing("北京公司", 3);
    const auto shanghai = sh::testing::expectedCurrentListing("上海", 3);
    const Result r = run({"search", "-p", "3", "-f", "tsv", "--verbose", "北京公司", "上海"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expectedTsv({{"北京公司", beijing}, {"上海", shanghai}}));
    // Verbose output holds only these summaries when nothing fails.
    EXPECT_EQ(r.err, "[1/2] 北京公司: 3 pages fetched, 0 failed, " +
                         std::to_string(beijing.size()) + " rows\n[2/2] 上海: 3 pages fetched, 0 "
                         "failed, " +
                         std::to_string(shanghai.size()) + " rows\n");
}

// A block ends every keyword, writes the rows already harvested and exits with kExitBlocked, which
// is 3 in the other tests.
TEST_F(SearchCommandTest, ABlockStopsEveryKeywordWritesWhatWasHarvestedAndExitsWithThree) {
    const std::string output = (dir / "out.txt").string();
    // Two pages are served normally, and the third request gets the verification page.
    server.setBlockAfter(2);
    Result r = run({"search", "-p", "4", "-o", output, "x", "y"});
    EXPECT_EQ(r.status, sh::cli::kExitBlocked);
    std::string expected;
    for (const ExpectedRow& row : expectedRows("x", 2)) expected += row.site + "\r\n";
    EXPECT_EQ(readBytes(output), expected);
    // The blocked request was the last one: no further page, no later keyword.
    EXPECT_EQ(searchedWords(), (std::vector<std::string>{"x@10", "x@20", "x@30"}));
    EXPECT_NE(r.err.find("page 3 of 'x' with its verification page"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 later keyword was not tried"), std::string::npos) << r.err;

    // Blocked before a single row: an earlier output file stays as it was.
    writeBytes(output, "earlier result\r\n");
    // A block on the very first request leaves no rows, so the earlier file is kept.
    server.setBlockAfter(0);
    r = run({"search", "-p", "4", "-o", output, "x"});
    EXPECT_EQ(r.status, sh::cli::kExitBlocked);
    EXPECT_EQ(readBytes(output), "earlier result\r\n");
    EXPECT_NE(r.err.find("page 1 of 'x'"), std::string::npos) << r.err;
}

// A page that no reader recognises says nothing of what follows it: a blank page 1 does
// not end the keyword, while a page in the current markup without a next-page link does.
TEST_F(SearchCommandTest, APageNoReaderRecognisesIsNotTheLastPage) {
    // asked is filled from the server's thread, so the mutex guards it.
    std::vector<std::string> asked;
    std::mutex askedMutex;
    httplib::Server pages;
    pages.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        const std::string pn = req.get_param_value("pn");
        {
            std::lock_guard lock(askedMutex);
            asked.push_back(pn);
        }
        // Page 1 is an empty document that no reader recognises. Every other page gets one
        // current-markup result for s<pn>.example, with no next-page link.
        if (pn == "10")  // page 1
            res.set_content("<html><body></body></html>", "text/html; charset=utf-8");
        else
            res.set_content("<div class=\"c-result result\" data-log=\"{'mu':'http://s" + pn +
                                ".example/'}\"><h3>t</h3></div>",
                            "text/html; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    });
    const int port = pages.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { pages.listen_after_bind(); });
    // This environment variable points the search at the local server here.
    setenv("SITEHARVEST_SEARCH_HOST", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);

    const Result r = run({"search", "-p", "4", "x"});
    pages.stop();
    serving.join();

    EXPECT_EQ(r.status, 0) << r.err;
    // Page 1 gave nothing but did not end the run. Page 2's missing next-page link did, so only pn
    // 10 and 20 were asked despite -p 4.
    EXPECT_EQ(r.out, "http://s20.example/\r\n");
    EXPECT_EQ(asked, (std::vector<std::string>{"10", "20"}));
}

TEST_F(SearchCommandTest, VerboseNamesWhatEachPageLostAndWhy) {
    // A server that answers page 1 with headers past libcurl's limit, page 2 with a body
    // past the cap, page 3 with a line too costly to search before a good result.
    const std::string result =
        "<a>1&#160;t</a><div class=\"abs\">x<br /><span class=\"site\">s%d.example</span>\n";
    auto resultFor = [&](int n) {
        std::string line = result;
        line.replace(line.find("%d"), 2, std::to_string(n));
        return line;
    };
    // Page 2's body grows just past kMaxBodyBytes plus 4096 bytes, so it passes the cap.
    std::string huge = resultFor(2);
    while (huge.size() <= sh::web::kMaxBodyBytes + 4096)
        huge += "<div class=\"c-row\"><span>more&gt;</span></div>\n";
    // One line of 1000 near-matches with mismatched closing tags. The good result for s3 follows
    // on the next line.
    std::string hostile;
    for (int i = 0; i < 1000; ++i)
        hostile += "<i>a&#160;b</a><div class=\"abs\">c<br /><span class=\"site\">d</spa>";
    const std::string costly = hostile + "\n" + resultFor(3);
    // The same line on a page that the current-markup reader reads instead: nothing lost.
    const std::string costlyCurrent =
        "<div class=\"c-result result\" data-log=\"{'mu':'http://s4.example/'}\"><h3>t</h3>"
        "</div>\n" +
        hostile + "\n";

    httplib::Server pages;
    pages.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        const std::string pn = req.get_param_value("pn");
        if (pn == "10") {
            // 10000 Set-Cookie headers of roughly 50 bytes each come to about 500 KB, past the 300
            // KiB named in the expected message.
            for (int i = 0; i < 10000; ++i)
                res.set_header("Set-Cookie", "c" + std::to_string(i) + "=" + std::string(30, 'v'));
            res.set_content("never read", "text/html");
        } else {
            res.set_content(pn == "20" ? huge : pn == "30" ? costly : costlyCurrent,
                            "text/html; charset=utf-8");
        }
        return httplib::Server::HandlerResponse::Handled;
    });
    const int port = pages.bind_to_any_port("127.0.0.1");
    // Bound already: a request that comes before the loop runs waits in the backlog.
    std::thread serving([&] { pages.listen_after_bind(); });
    setenv("SITEHARVEST_SEARCH_HOST", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);

    // The verbose run asks for four pages. The quiet run asks for page 1 only, whose every request
    // fails.
    const Result r = run({"search", "-p", "4", "-e", "utf-8", "--verbose", "x"});
    const Result quiet = run({"search", "-p", "1", "x"});
    pages.stop();
    serving.join();

    EXPECT_EQ(r.status, 0) << r.err;
    // Page 2 passed the cap: dropped whole, its first part never read.
    EXPECT_EQ(r.out, "http://s3.example/\r\nhttp://s4.example/\r\n");
    // No note for page 4: its costly line cost nothing.
    EXPECT_EQ(r.err.find("page 4:"), std::string::npos) << r.err;
    const std::vector<std::string> expected = {
        "x: page 1: the reply's headers passed the size libcurl accepts (300 KiB in all, 100 KiB "
        "a line), so its body was not read (",
        "x: page 2: the reply passed the 64 MiB cap and was dropped\n",
        "x: page 3: 1 line was too costly to search and given up from where the search "
        "stalled; results later on it are missing\n",
        "x: 4 pages fetched, 2 failed, 2 rows\n",
        "siteharvest-cli: warning: 2 of 4 requests failed or timed out (1 of them: its reply's "
        "headers passed the 300 KiB that libcurl accepts, so the page was not read); their pages "
        "gave no rows\n",
    };
    // Each expected line must be found after the end of the previous match, which checks their
    // order too.
    std::size_t at = 0;
    for (const std::string& line : expected) {
        const std::size_t found = r.err.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\nin:\n" << r.err;
        at = found == std::string::npos ? at : found + line.size();
    }
    // Without --verbose only the reason of a failure is told, not the notes.
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.err.find("page 1:"), std::string::npos) << quiet.err;
    EXPECT_NE(quiet.err.find("failed or timed out (1 of them: its reply's headers passed"),
              std::string::npos)
        << quiet.err;
}

TEST_F(SearchCommandTest, AgentTextAndProxyReachEveryRequest) {
    // The User-Agent sent when --user-agent is not given, by both commands.
    const std::string defaultAgent =
        "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727; .NET CLR "
        "3.0.04506.648; .NET CLR 3.5.21022)";
    const std::string phone = "Mozilla/5.0 (Linux; Android 13; Pixel 7) Mobile Safari/537.36";
    ASSERT_EQ(run({"search", "-p", "1", "x"}).status, 0);
    // Each check reads the last request, made by the run just before it.
    EXPECT_EQ(server.requests().back().header("User-Agent"), defaultAgent);
    ASSERT_EQ(run({"search", "-p", "1", "--user-agent", phone, "x"}).status, 0);
    EXPECT_EQ(server.requests().back().header("User-Agent"), phone);
    ASSERT_EQ(run({"suggest", "--user-agent=" + phone, "x"}).status, 0);
    EXPECT_EQ(server.requests().back().header("User-Agent"), phone);
    ASSERT_EQ(run({"suggest", "x"}).status, 0);
    EXPECT_EQ(server.requests().back().header("User-Agent"), defaultAgent);

    // The direct output to which each proxied run is compared.
    const std::string direct = run({"search", "-p", "2", "-f", "tsv", "x"}).out;
    struct Case {
        sh::standin::RelayProxy::Kind kind;
        std::string scheme;
    };
    // socks5 and socks5h both use the SOCKS5 relay; only the scheme in the address differs.
    for (const Case& c : {Case{sh::standin::RelayProxy::Kind::Http, "http://"},
                          Case{sh::standin::RelayProxy::Kind::Socks5, "socks5://"},
                          Case{sh::standin::RelayProxy::Kind::Socks5, "socks5h://"}}) {
        SCOPED_TRACE(c.scheme);
        sh::standin::RelayProxy proxy(c.kind);
        const std::string address = c.scheme + "127.0.0.1:" + std::to_string(proxy.port());
        const Result r = run({"search", "-p", "2", "-f", "tsv", "--proxy", address, "x"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, direct);
        const auto targets = proxy.targets();
        // Two pages make two search requests, each passing through the relay.
        ASSERT_EQ(targets.size(), 2u);
        for (const std::string& target : targets) {
            // An HTTP proxy sees the full URL, which must begin with the host and /ssid=0/; a
            // SOCKS5 proxy sees only host:port.
            if (c.kind == sh::standin::RelayProxy::Kind::Http)
                EXPECT_EQ(target.rfind("http://" + server.hostPort() + "/ssid=0/", 0), 0u)
                    << target;
            else
                EXPECT_EQ(target, server.hostPort());
        }
        const Result s = run({"suggest", "--proxy", address, "北京"});
        EXPECT_EQ(s.out, "北京\n北京官网\n北京是什么\n北京怎么样\n");
        // The suggest request goes through the same relay, making a third target.
        EXPECT_EQ(proxy.targets().size(), 3u);
    }
}

// suggest prints each item on its own line, in the chosen encoding, and tells failures apart from
// blocks.
TEST_F(SearchCommandTest, SuggestPrintsOneItemPerLine) {
    Result r = run({"suggest", "北京"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "北京\n北京官网\n北京是什么\n北京怎么样\n");
    // With -e gbk the same lines come out GBK-encoded.
    EXPECT_EQ(run({"suggest", "-e", "gbk", "北京"}).out,
              gbk("北京\n北京官网\n北京是什么\n北京怎么样\n").bytes());
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().back().wordDecoded, "北京");
    // The request carried the keyword correctly and kept its fixed parts as the server expects
    // them.
    EXPECT_TRUE(server.requests().back().fixedPartsOk);

    // Items stay as the service wrote them, escapes included; a line break cannot split
    // one item over two lines.
    server.setSuggestReplyRaw("cb({\"q\":\"x\",\"s\":[\"a\\u5317\",\"\",\"b\r\nc\"]});");
    EXPECT_EQ(run({"suggest", "x"}).out, "a\\u5317\n\nb  c\n");

    // An empty suggestion list gives empty output and exit 0, not a failure.
    server.resetSuggestions();
    server.setSuggestions({});
    r = run({"suggest", "x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");

    // A failed request exits 1 and names its cause; a block exits 3.
    const struct {
        Failure failure;
        int status;
        const char* message;
    } failures[] = {
        {Failure::Drop, 1, "the reply was cut off"},
        {Failure::CutOff, 1, "the reply was cut off"},
        {Failure::Status503, 1, "failed: HTTP 503"},
        {Failure::Status429, 3, "answered with HTTP 429 (a block)"},
        {Failure::Status403, 3, "answered with HTTP 403 (a block)"},
        {Failure::DeadVerificationRedirect, 3, "with a redirect to its verification page"},
    };
    // Only keyword y is failed, each time with the next failure kind.
    for (const auto& f : failures) {
        SCOPED_TRACE(f.message);
        server.setSuggestFailure("y", f.failure);
        r = run({"suggest", "y"});
        EXPECT_EQ(r.status, f.status);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(f.message), std::string::npos) << r.err;
    }
    // The failure is cleared so the raw verification page itself is what comes back.
    server.setSuggestFailure("y", Failure::None);
    server.setSuggestReplyRaw(sh::standin::verificationPage());
    r = run({"suggest", "y"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("answered with its verification page"), std::string::npos) << r.err;
}

// libcurl sends no request whose head passes 1 MiB, and the keyword goes into it twice,
// percent-encoded. A keyword that long is refused before anything is fetched, with a
// reason, instead of every request failing as if the service could not be reached.
TEST_F(SearchCommandTest, AKeywordTooLongToSendIsRefusedBeforeAnyRequest) {
    // A 180000-byte keyword, placed in a keyword file after a short one.
    const std::string longKeyword(180'000, 'k');  // longer than one argument can be
    writeBytes(dir / "keywords.txt", "short\n" + longKeyword + "\n");
    const std::vector<std::string> commands[] = {
        {"search", "-p", "2", "-k", (dir / "keywords.txt").string()},
        {"suggest", longKeyword},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args.front());
        const Result r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("too long"), std::string::npos) << r.err.substr(0, 300);
        // The message stays short, so the whole keyword is not echoed.
        EXPECT_LT(r.err.size(), 400u);  // the keyword is not repeated in full
        // Nothing clears the count between the two commands, so it shows neither one sent any
        // request.
        EXPECT_EQ(server.requestCount(), 0u);
    }
}

}  // namespace
