// The csv and xlsx formats, read back by readers that are not ours: Python's csv module
// and openpyxl (tests/cli/read_table.py), run as the system's Python, whose Debian
// packages the set-up installs. What they read must be the tsv's rows, row for row.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "cli/output_format.h"
#include "cli/xlsx_workbook.h"
#include "command_fixture.h"

namespace {

using sh::cli::KeywordHarvest;
using sh::clitest::readBytes;
using sh::clitest::Result;
using sh::clitest::writeBytes;
using sh::text::gbk;
using sh::text::Text;

// Debian's Python, where python3-openpyxl lives (a python3 earlier in PATH may lack it).
constexpr const char* kPython = "/usr/bin/python3";

struct Reading {
    std::string meta;  // xlsx: what the sheet holds besides its cells, one item a line
    std::string rows;  // one line per row, cells joined by tabs
};

// The file as the reader of its kind reads it; fails the test when the reader cannot.
Reading readBack(const std::string& kind, const std::filesystem::path& file) {
    const std::filesystem::path dump = file.string() + ".dump", err = file.string() + ".err";
    const std::string command = std::string(kPython) + " '" + SH_TABLE_READER + "' " + kind + " '" +
                                file.string() + "' >'" + dump.string() + "' 2>'" + err.string() +
                                "'";
    const int raw = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0)
        << kind << " reader failed on " << file << ":\n"
        << readBytes(err);
    const std::string text = readBytes(dump);
    std::filesystem::remove(dump);
    std::filesystem::remove(err);
    if (kind == "csv")
        return {{}, text};
    const std::size_t split = text.find("--\n");
    if (split == std::string::npos)
        return {text, {}};
    return {text.substr(0, split), text.substr(split + 3)};
}

bool hasLine(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The formula that links to `site`: the address twice, quotes doubled.
std::string linkFormula(const std::string& site) {
    std::string literal = "\"";
    for (const char c : site) literal += c == '"' ? std::string("\"\"") : std::string(1, c);
    literal += "\"";
    return "=HYPERLINK(" + literal + "," + literal + ")";
}

// "formula B2 =HYPERLINK(...)" for every row of the tsv whose site is a web address.
std::string expectedFormulas(const std::string& tsv) {
    std::string formulas;
    std::istringstream lines(tsv);
    std::string line;
    std::getline(lines, line);
    for (int row = 2; std::getline(lines, line); ++row) {
        const std::size_t from = line.find('\t') + 1;
        const std::string site = line.substr(from, line.find('\t', from) - from);
        if (site.starts_with("http://") || site.starts_with("https://"))
            formulas += "formula B" + std::to_string(row) + " " + linkFormula(site) + "\n";
    }
    return formulas;
}

// The reader's lines that start with `key` and a blank.
std::string linesOf(const std::string& meta, const std::string& key) {
    std::string found;
    std::istringstream lines(meta);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(key + " "))
            found += line + "\n";
    return found;
}

// "look B2 B5\n" for the cells of "formula B2 ...\nformula B5 ...\n": every link, and
// nothing else, looks like one.
std::string lookOf(const std::string& formulas) {
    std::string look = "look";
    std::istringstream lines(formulas);
    for (std::string line; std::getline(lines, line);)
        look += " " + line.substr(8, line.find(' ', 8) - 8);
    return look + "\n";
}

// The width the reader found for a column, or -1.
int widthOf(const std::string& meta, char column) {
    const std::string key = std::string("\nwidth ") + column + " ";
    const std::size_t at = ("\n" + meta).find(key);
    return at == std::string::npos ? -1 : std::stoi(meta.substr(at + key.size() - 1));
}

class SpreadsheetTest : public sh::clitest::CommandTest {
protected:
    // Checks a workbook of the tsv's rows: the same cells, numbers where tsv has
    // numbers, the header bold and frozen, the filter over every row, every web address a
    // link to itself: a formula whose cached result is the tsv's site.
    void expectWorkbookOf(const std::string& tsv, const std::filesystem::path& file) {
        const Reading xlsx = readBack("xlsx", file);
        EXPECT_EQ(xlsx.rows, tsv) << file;
        const auto rows = std::count(tsv.begin(), tsv.end(), '\n');
        for (const std::string& line : std::vector<std::string>{
                 "sheet sites", "freeze A2", "filter A1:F" + std::to_string(rows),
                 "bold A1 B1 C1 D1 E1 F1", "numbers A E"})
            EXPECT_TRUE(hasLine(xlsx.meta, line)) << line << " is not in\n" << xlsx.meta;
        const std::string formulas = expectedFormulas(tsv);
        EXPECT_NE(formulas, "");
        EXPECT_EQ(linesOf(xlsx.meta, "formula"), formulas);
        EXPECT_EQ(linesOf(xlsx.meta, "look"), lookOf(formulas));
        EXPECT_EQ(linesOf(xlsx.meta, "link"), "");
    }

    // What the in-process run writes to standard output, as a file.
    std::filesystem::path saved(const Result& r, const std::string& name) {
        EXPECT_EQ(r.status, 0) << r.err;
        writeBytes(dir / name, r.out);
        return dir / name;
    }
};

TEST_F(SpreadsheetTest, CsvAndXlsxReadBackAsTheTsvRowForRow) {
    // A keyword with a comma and quotes, which csv must quote and double.
    const std::string store = path("batch.db");
    const Result tsv =
        run({"search", "-p", "3", "-f", "tsv", "--store", store, "北京,\"公司\"", "seo"});
    ASSERT_EQ(tsv.status, 0) << tsv.err;
    ASSERT_NE(tsv.out.find("北京,\"公司\""), std::string::npos);

    for (const char* command : {"search", "export"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command, "--store", store};
        if (std::string(command) == "search")
            args.insert(args.end(), {"-p", "3", "北京,\"公司\"", "seo"});
        auto with = [&](std::vector<std::string> more) {
            more.insert(more.begin(), args.begin(), args.end());
            return run(more);
        };

        const Result csv = with({"-f", "csv"});
        ASSERT_EQ(csv.status, 0) << csv.err;
        // Excel and WPS read UTF-8 by its byte-order mark; every line ends in CR LF.
        EXPECT_TRUE(
            csv.out.starts_with("\xEF\xBB\xBF"
                                "rank,site,title,keyword,page,domain\r\n"));
        EXPECT_NE(csv.out.find(",\"北京,\"\"公司\"\"\","), std::string::npos);
        const auto lineEnds = std::count(csv.out.begin(), csv.out.end(), '\n');
        EXPECT_EQ(lineEnds, std::count(tsv.out.begin(), tsv.out.end(), '\n'));
        EXPECT_EQ(static_cast<std::ptrdiff_t>(csv.out.size()) - lineEnds,
                  static_cast<std::ptrdiff_t>(csv.out.size()) -
                      2 * static_cast<std::ptrdiff_t>(lineEnds) +
                      std::count(csv.out.begin(), csv.out.end(), '\r'));
        EXPECT_EQ(readBack("csv", saved(csv, "out.csv")).rows, tsv.out);

        const Result xlsx = with({"-f", "xlsx", "-o", path("out.xlsx")});
        EXPECT_EQ(xlsx.status, 0) << xlsx.err;
        EXPECT_EQ(xlsx.out, "");
        expectWorkbookOf(tsv.out, dir / "out.xlsx");
        expectWorkbookOf(tsv.out, saved(with({"-f", "xlsx"}), "stdout.xlsx"));
    }
    // Nothing was fetched again.
    EXPECT_EQ(searchCount(), 6u);
}

// Cells a page could fill with anything: control characters and line breaks, text that
// Excel would read as its own escapes, addresses that cannot be links.
TEST_F(SpreadsheetTest, AnyTextIsKeptAndOnlyWebAddressesExcelTakesAreLinks) {
    const std::string longSite = "http://long.example/" + std::string(240, 'p');
    const std::string bigTitle = std::string(40000, 't');
    const struct {
        std::string site, title;
    } rows[] = {
        {"http://a.example/?q=1&r=\"2\"", "bell\x07 tab\t CR\r LF\n end"},
        {"HTTPS://B.example/", "_x0041_ stays as typed, <b>&amp;</b>"},
        {longSite, "no link past 255 bytes"},
        {"ftp://c.example/", "only web addresses are links"},
        {"www.d.example", " leading and trailing blanks "},
        {"http://e.example/", bigTitle},
    };
    KeywordHarvest harvest;
    harvest.keyword = gbk("北京,\"公司\"");
    for (const auto& row : rows) {
        const int r = harvest.rows.appendRow();
        harvest.rows.setCellText(r, 0, Text(std::to_string(r)));
        harvest.rows.setCellText(r, 1, Text(row.site));
        harvest.rows.setCellText(r, 2, Text(row.title));
        harvest.pageOfRow.push_back(r + 1);
    }
    const std::vector<KeywordHarvest> harvests = {harvest};

    const auto book = dir / "cells.xlsx";
    const sh::cli::WorkbookOutcome outcome = sh::cli::writeWorkbook(harvests, book, dir);
    ASSERT_EQ(outcome.error, "");
    const Reading xlsx = readBack("xlsx", book);
    const std::string bigCell = std::string(32767, 't');  // Excel's most in a cell
    auto expectedRows = [&](const std::string& lastTitle) {
        return std::string("rank\tsite\ttitle\tkeyword\tpage\tdomain\n") +
               "0\thttp://a.example/?q=1&r=\"2\"\tbell\\x07 tab\\t CR\\r LF\\n "
               "end\t北京,\"公司\"\t1\t"
               "a.example\n"
               "1\tHTTPS://B.example/\t_x0041_ stays as typed, <b>&amp;</b>\t北京,\"公司\"\t2\t"
               "b.example\n"
               "2\t" +
               longSite +
               "\tno link past 255 bytes\t北京,\"公司\"\t3\tlong.example\n"
               "3\tftp://c.example/\tonly web addresses are links\t北京,\"公司\"\t4\tc.example\n"
               "4\twww.d.example\t leading and trailing blanks \t北京,\"公司\"\t5\td.example\n"
               "5\thttp://e.example/\t" +
               lastTitle + "\t北京,\"公司\"\t6\te.example\n";
    };
    EXPECT_EQ(xlsx.rows, expectedRows(bigCell));
    const std::string formulas =
        "formula B2 =HYPERLINK(\"http://a.example/?q=1&r=\"\"2\"\"\","
        "\"http://a.example/?q=1&r=\"\"2\"\"\")\n"
        "formula B3 =HYPERLINK(\"HTTPS://B.example/\",\"HTTPS://B.example/\")\n"
        "formula B7 =HYPERLINK(\"http://e.example/\",\"http://e.example/\")\n";
    EXPECT_EQ(linesOf(xlsx.meta, "formula"), formulas);
    EXPECT_EQ(linesOf(xlsx.meta, "look"), "look B2 B3 B7\n");
    // Wide enough for the text, never wider than a screen's share.
    EXPECT_LT(widthOf(xlsx.meta, 'A'), 12) << xlsx.meta;
    EXPECT_GT(widthOf(xlsx.meta, 'D'), 12) << xlsx.meta;
    EXPECT_GT(widthOf(xlsx.meta, 'C'), 55) << xlsx.meta;
    EXPECT_LT(widthOf(xlsx.meta, 'C'), 65) << xlsx.meta;

    // csv takes the same text whole, line breaks included.
    writeBytes(dir / "cells.csv",
               formatHarvests(harvests, sh::cli::Format::Csv, sh::cli::Encoding::Utf8));
    EXPECT_EQ(readBack("csv", dir / "cells.csv").rows, expectedRows(bigTitle));
}

// A site is a link where a formula can hold its address, and only a site: the formula is
// made of an address known to be http or https, never of a cell's own text.
TEST_F(SpreadsheetTest, SiteLinksAreFormulasOnlyWhereAFormulaHoldsTheAddress) {
    const std::string base = "http://x.example/";  // 17 characters
    const struct {
        std::string site;
        bool link;
    } cases[] = {
        {base + std::string(238, 'p'), true},            // 255 characters, Excel's most
        {base + std::string(239, 'p'), false},           // 256
        {base + std::string(236, 'p') + "\"", true},     // 254 and a quote: 255 once doubled
        {base + std::string(237, 'p') + "\"", false},    // 255 and a quote: 256 once doubled
        {base + "\"),\"x\")+cmd|' /C calc'!A0", true},   // text in quotes stays text
        {base + std::string(236, 'p') + "中文", true},   // characters, not bytes: 255
        {base + std::string(237, 'p') + "中文", false},  // 256
        {base + "bell\x07", false},                      // no control character in a formula
        {base + "_x0041_", false},                       // nor text Excel would read as its escape
        {"=HYPERLINK(\"http://y.example/\")", false},
        {"mailto:a@x.example", false},
        {"javascript:alert(1)", false},
        {"http://", false},
    };
    KeywordHarvest harvest;
    harvest.keyword = Text("=1+2");
    std::string formulas, sites;
    for (const auto& c : cases) {
        const int r = harvest.rows.appendRow();
        harvest.rows.setCellText(r, 0, Text(std::to_string(r)));
        harvest.rows.setCellText(r, 1, gbk(c.site));
        harvest.rows.setCellText(r, 2, Text("=SUM(A1:A2)"));
        harvest.pageOfRow.push_back(1);
        harvest.domainOfRow.push_back("@x.example");
        if (c.link)
            formulas += "formula B" + std::to_string(r + 2) + " " + linkFormula(c.site) + "\n";
        sites += (c.site == base + "bell\x07" ? base + "bell\\x07" : c.site) + "\n";
    }
    const auto book = dir / "links.xlsx";
    ASSERT_EQ(sh::cli::writeWorkbook({harvest}, book, dir).error, "");
    const Reading xlsx = readBack("xlsx", book);
    EXPECT_EQ(linesOf(xlsx.meta, "formula"), formulas);
    EXPECT_EQ(linesOf(xlsx.meta, "look"), lookOf(formulas));
    // Every cell reads as written: the sites, and the other columns' text as text.
    std::istringstream rows(xlsx.rows);
    std::string line, readSites;
    std::getline(rows, line);
    while (std::getline(rows, line)) {
        const std::size_t from = line.find('\t') + 1;
        readSites += line.substr(from, line.find('\t', from) - from) + "\n";
        EXPECT_TRUE(line.ends_with("\t=SUM(A1:A2)\t=1+2\t1\t@x.example")) << line;
    }
    EXPECT_EQ(readSites, sites);
}

// A workbook is no text for a terminal: refused before anything is fetched, unless -o
// names a file.
TEST_F(SpreadsheetTest, XlsxToATerminalIsRefusedWithoutOutputFile) {
    for (const char* command : {"search", "export"}) {
        std::ostringstream out, err;
        const int status = sh::cli::runCommandLine(
            {command, "-f", "xlsx", "--store", path("s.db"), "x"}, out, err, false, true);
        EXPECT_EQ(status, 2) << command;
        EXPECT_EQ(out.str(), "");
        EXPECT_TRUE(err.str().starts_with(
            "siteharvest-cli: -f xlsx writes a workbook, not text for a terminal: give -o "
            "FILE, or redirect standard output to a file\n"))
            << err.str();
    }
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir / "s.db"));

    std::ostringstream out, err;
    EXPECT_EQ(
        sh::cli::runCommandLine({"search", "-p", "1", "-f", "xlsx", "-o", path("a.xlsx"), "x"}, out,
                                err, false, true),
        0)
        << err.str();
    EXPECT_TRUE(std::filesystem::exists(dir / "a.xlsx"));
}

// The program itself asks whether its standard output is a terminal: a pseudo-terminal
// stands in for one.
TEST_F(SpreadsheetTest, TheProgramOnATerminalRefusesXlsx) {
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const std::string device = ::ptsname(terminal);
    auto runOnTerminal = [&](const std::string& arguments) {
        const std::string command = std::string("'") + SH_CLI_PROGRAM + "' " + arguments + " >'" +
                                    device + "' 2>'" + path("stderr") + "' </dev/null";
        const int raw = std::system(command.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };
    EXPECT_EQ(runOnTerminal("search -p 1 -f xlsx x"), 2);
    EXPECT_NE(readBytes(path("stderr")).find("not text for a terminal"), std::string::npos);
    EXPECT_EQ(runOnTerminal("search -p 1 -f csv x"), 0) << readBytes(path("stderr"));
    EXPECT_EQ(server.requestCount(), 1u);
    ::close(terminal);
}

// An -o workbook replaces its target only once complete; a failure leaves the target as
// it was and no temporary file, wherever the workbook was being made.
TEST_F(SpreadsheetTest, AWorkbookReplacesItsTargetOnlyOnceComplete) {
    // The disk fills up while the rows are written: a limit on the size of files stands
    // in for it (the library's temporary file of rows meets it first). The program runs as
    // a child, so that the limit is its own.
    auto runProgram = [&](const std::string& arguments, rlim_t limit = RLIM_INFINITY) {
        const std::string command = std::string("exec '") + SH_CLI_PROGRAM + "' " + arguments +
                                    " >'" + path("stdout") + "' 2>'" + path("stderr") +
                                    "' </dev/null";
        const pid_t child = ::fork();
        if (child == 0) {
            // Past the limit a write fails with EFBIG, as on a full disk, instead of
            // ending the process.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit size{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &size);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int raw = 0;
        ::waitpid(child, &raw, 0);
        return Result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readBytes(path("stdout")),
                      readBytes(path("stderr"))};
    };
    auto runOnAFullDisk = [&](const std::string& arguments) {
        return runProgram(arguments, 36 * 1024);
    };
    const std::string store = path("s.db");
    // Some 200 rows: more than 36 KiB of a sheet's rows.
    ASSERT_EQ(runProgram("search -p 10 --store '" + store + "' x y z").status, 0);
    const std::string tsv = runProgram("export --store '" + store + "' -f tsv").out;
    std::filesystem::create_directories(dir / "out");
    const auto target = dir / "out" / "sites.xlsx";
    writeBytes(target, "an earlier workbook");
    std::filesystem::permissions(target, std::filesystem::perms(0640));

    const Result failed =
        runOnAFullDisk("export --store '" + store + "' -f xlsx -o '" + target.string() + "'");
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(failed.err.starts_with("siteharvest-cli: cannot write '" + target.string() +
                                       "': the workbook could not be written: "))
        << failed.err;
    EXPECT_NE(failed.err.find("File too large"), std::string::npos) << failed.err;
    EXPECT_EQ(readBytes(target), "an earlier workbook");
    const Result failedOut = runOnAFullDisk("export --store '" + store + "' -f xlsx");
    EXPECT_EQ(failedOut.status, 1);
    EXPECT_EQ(failedOut.out, "");
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "out"))
            names.push_back(entry.path().filename().string());
        return names;
    };
    EXPECT_EQ(entries(), std::vector<std::string>{"sites.xlsx"});

    // Through a link; the file keeps its permission bits, the link stays.
    std::filesystem::create_symlink("out/sites.xlsx", dir / "link.xlsx");
    const Result done = run({"export", "--store", store, "-f", "xlsx", "-o", path("link.xlsx")});
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.xlsx"));
    expectWorkbookOf(tsv, target);
    EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(entries(), std::vector<std::string>{"sites.xlsx"});

    // Into one of the process's descriptors: written through, nothing replaced.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const Result piped =
        run({"export", "--store", store, "-f", "xlsx", "-o", "/dev/fd/" + std::to_string(ends[1])});
    ::close(ends[1]);
    EXPECT_EQ(piped.status, 0) << piped.err;
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(ends[0]);
    writeBytes(dir / "piped.xlsx", bytes);
    expectWorkbookOf(tsv, dir / "piped.xlsx");
}

}  // namespace
