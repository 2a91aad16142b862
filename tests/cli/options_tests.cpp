// Parsing the command line: what each accepted form means, and a clear message for
// every unusable one.

#include <gtest/gtest.h>

#include "cli/options.h"

namespace {

using namespace sh::cli;

TEST(ParseCommandLine, SearchDefaults) {
    const ParseResult r = parseCommandLine({"search", "北京公司"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.command, Command::Search);
    EXPECT_EQ(r.options.keywords, std::vector<std::string>{"北京公司"});
    EXPECT_EQ(r.options.pages, 50);
    EXPECT_EQ(r.options.format, Format::Urls);
    EXPECT_FALSE(r.options.encoding);
    EXPECT_FALSE(r.options.excludeFile);
    EXPECT_FALSE(r.options.outputFile);
    EXPECT_EQ(r.options.delayMinMs, 0);
    EXPECT_EQ(r.options.delayMaxMs, 0);
    EXPECT_EQ(r.options.timeoutSeconds, 60);
    EXPECT_EQ(r.options.jobs, 1);
    EXPECT_EQ(r.options.cooldownSeconds, 1800);
    EXPECT_FALSE(r.options.storeFile);
    EXPECT_TRUE(r.options.proxies.empty());
    EXPECT_TRUE(r.options.compress);
    EXPECT_FALSE(r.options.wait);
    EXPECT_FALSE(r.options.allPages);
}

TEST(ParseCommandLine, EveryOptionInItsLongShortAndJoinedForms) {
    const std::vector<std::vector<std::string>> spellings = {
        {"search", "--pages", "3", "--exclude", "ex.txt", "--keywords", "kw.txt", "--format", "tsv",
         "--output", "out.tsv", "--encoding", "utf-8", "--delay", "250", "--timeout", "9", "a",
         "b"},
        {"search", "--pages=3", "--exclude=ex.txt", "--keywords=kw.txt", "--format=tsv",
         "--output=out.tsv", "--encoding=utf-8", "--delay=250", "--timeout=9", "a", "b"},
        {"search", "a", "-p", "3", "-x", "ex.txt", "b", "-k", "kw.txt", "-f", "tsv", "-o",
         "out.tsv", "-e", "utf-8", "-d", "250", "-t", "9"},
        {"search", "-p3", "-xex.txt", "-kkw.txt", "-ftsv", "-oout.tsv", "-eutf-8", "-d250", "-t9",
         "a", "b"},
    };
    for (const auto& args : spellings) {
        const ParseResult r = parseCommandLine(args);
        ASSERT_EQ(r.error, "") << args[1];
        EXPECT_EQ(r.options.keywords, (std::vector<std::string>{"a", "b"})) << args[1];
        EXPECT_EQ(r.options.pages, 3);
        EXPECT_EQ(r.options.excludeFile, "ex.txt");
        EXPECT_EQ(r.options.keywordFile, "kw.txt");
        EXPECT_EQ(r.options.format, Format::Tsv);
        EXPECT_EQ(r.options.outputFile, "out.tsv");
        EXPECT_EQ(r.options.encoding, Encoding::Utf8);
        EXPECT_EQ(r.options.delayMinMs, 250);
        EXPECT_EQ(r.options.delayMaxMs, 250);
        EXPECT_EQ(r.options.timeoutSeconds, 9);
    }
}

TEST(ParseCommandLine, RequestOptionsOfBothCommands) {
    for (const char* command : {"search", "suggest"}) {
        const ParseResult r =
            parseCommandLine({command, "--proxy", "SOCKS5H://127.0.0.1:1080", "--user-agent",
                              "Mozilla/5.0 (Linux; Android 13) 移动", "-v", "x"});
        ASSERT_EQ(r.error, "") << command;
        EXPECT_EQ(r.options.proxies, std::vector<std::string>{"SOCKS5H://127.0.0.1:1080"});
        EXPECT_EQ(r.options.userAgent, "Mozilla/5.0 (Linux; Android 13) 移动");
        EXPECT_TRUE(r.options.verbose);
    }
    const ParseResult joined =
        parseCommandLine({"search", "--proxy=http://p.example:3128", "--verbose", "x"});
    EXPECT_EQ(joined.options.proxies, std::vector<std::string>{"http://p.example:3128"});
    EXPECT_FALSE(joined.options.userAgent);
    EXPECT_FALSE(parseCommandLine({"search", "x"}).options.verbose);
}

TEST(ParseCommandLine, BatchOptionsOfSearchExportAndStatus) {
    ParseResult r = parseCommandLine(
        {"search", "x", "--store", "b.db", "--skip-known", "a.db", "--skip-known=z.db", "--proxy",
         "http://p1:1", "--proxy", "socks5h://p2:2", "--proxy-file", "proxies.txt", "-j", "8",
         "--delay", "500-1500", "--cooldown", "2h", "--wait", "--all-pages", "--no-compress"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.storeFile, "b.db");
    EXPECT_EQ(r.options.skipKnown, (std::vector<std::string>{"a.db", "z.db"}));
    EXPECT_EQ(r.options.proxies, (std::vector<std::string>{"http://p1:1", "socks5h://p2:2"}));
    EXPECT_EQ(r.options.proxyFile, "proxies.txt");
    EXPECT_EQ(r.options.jobs, 8);
    EXPECT_EQ(r.options.delayMinMs, 500);
    EXPECT_EQ(r.options.delayMaxMs, 1500);
    EXPECT_EQ(r.options.cooldownSeconds, 7200);
    EXPECT_TRUE(r.options.wait);
    EXPECT_TRUE(r.options.allPages);
    EXPECT_FALSE(r.options.compress);

    const struct {
        const char* value;
        int seconds;
    } durations[] = {{"90s", 90}, {"30m", 1800}, {"2h", 7200}, {"45", 45}, {"720h", 2592000}};
    for (const auto& d : durations)
        EXPECT_EQ(parseCommandLine({"search", "x", "--cooldown", d.value}).options.cooldownSeconds,
                  d.seconds)
            << d.value;

    r = parseCommandLine({"export", "--store", "b.db", "-p", "3", "-f", "json", "x"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.command, Command::Export);
    EXPECT_TRUE(r.options.pagesGiven);
    EXPECT_FALSE(parseCommandLine({"export", "--store", "b.db"}).options.pagesGiven);
    r = parseCommandLine({"status", "--store", "b.db"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.command, Command::Status);
}

TEST(ParseCommandLine, DoubleDashEndsTheOptions) {
    const ParseResult r = parseCommandLine({"search", "-p", "2", "--", "-p", "--x", "-"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.pages, 2);
    EXPECT_EQ(r.options.keywords, (std::vector<std::string>{"-p", "--x", "-"}));
}

TEST(ParseCommandLine, KeywordFileAloneIsEnough) {
    const ParseResult r = parseCommandLine({"search", "--keywords", "-"});
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.options.keywords.empty());
    EXPECT_EQ(r.options.keywordFile, "-");
}

TEST(ParseCommandLine, HelpAndVersion) {
    struct Case {
        std::vector<std::string> args;
        Command command;
        std::optional<Command> topic;
    };
    const Case cases[] = {
        {{"--help"}, Command::Help, std::nullopt},
        {{"-h"}, Command::Help, std::nullopt},
        {{"help", "suggest"}, Command::Help, Command::Suggest},
        {{"--version"}, Command::Version, std::nullopt},
        {{"-V"}, Command::Version, std::nullopt},
        // A command's --help needs nothing else, not even a keyword.
        {{"search", "--help"}, Command::Help, Command::Search},
        {{"search", "-p", "5", "-h", "-h"}, Command::Help, Command::Search},
        {{"suggest", "--help"}, Command::Help, Command::Suggest},
    };
    for (const Case& c : cases) {
        const ParseResult r = parseCommandLine(c.args);
        EXPECT_EQ(r.error, "") << c.args.back();
        EXPECT_EQ(r.options.command, c.command) << c.args.back();
        EXPECT_EQ(r.options.helpTopic, c.topic) << c.args.back();
    }
}

TEST(ParseCommandLine, SuggestTakesExactlyOneKeyword) {
    const ParseResult r = parseCommandLine({"suggest", "-e", "gbk", "北京"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.command, Command::Suggest);
    EXPECT_EQ(r.options.encoding, Encoding::Gbk);
    EXPECT_EQ(r.options.keywords, std::vector<std::string>{"北京"});
}

// Mining is asked for by any of its options; without them suggest prints the service's
// items as it always did.
TEST(ParseCommandLine, SuggestMiningOptions) {
    struct Case {
        std::vector<std::string> args;
        std::optional<int> depth, max;
        std::optional<SuggestFormat> format;
        int delayMs;
        bool mining;
    };
    const Case cases[] = {
        {{"suggest", "x"}, {}, {}, {}, 0, false},
        {{"suggest", "-f", "lines", "-d", "200", "x"}, {}, {}, SuggestFormat::Lines, 200, false},
        {{"suggest", "--depth", "2", "x"}, 2, {}, {}, 0, true},
        {{"suggest", "--depth=1", "x"}, 1, {}, {}, 0, true},
        {{"suggest", "x", "--max", "50"}, {}, 50, {}, 0, true},
        {{"suggest", "-ftsv", "x"}, {}, {}, SuggestFormat::Tsv, 0, true},
        {{"suggest", "--depth", "3", "--max=7", "--format", "tsv", "--delay=5", "x"},
         3,
         7,
         SuggestFormat::Tsv,
         5,
         true},
    };
    for (const Case& c : cases) {
        const ParseResult r = parseCommandLine(c.args);
        ASSERT_EQ(r.error, "") << c.args[1];
        EXPECT_EQ(r.options.depth, c.depth) << c.args[1];
        EXPECT_EQ(r.options.maxKeywords, c.max) << c.args[1];
        EXPECT_EQ(r.options.suggestFormat, c.format) << c.args[1];
        EXPECT_EQ(r.options.delayMinMs, c.delayMs) << c.args[1];
        EXPECT_EQ(r.options.miningAsked(), c.mining) << c.args[1];
    }
}

TEST(ParseCommandLine, BadUsageSaysWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{}, "no command given"},
        {{"harvest", "x"}, "no such command 'harvest'"},
        {{"--pages", "3", "search", "x"}, "unknown option '--pages'"},
        {{"search"}, "no keyword given"},
        {{"search", ""}, "an empty keyword was given"},
        {{"search", "   "}, "a keyword of nothing but blanks was given"},
        {{"search", "x", "\t\xE3\x80\x80 "}, "a keyword of nothing but blanks"},
        {{"search", "\xA1\xA1"}, "a keyword of nothing but blanks"},  // GBK's U+3000
        {{"suggest", "\xE3\x80\x80"}, "a keyword of nothing but blanks"},
        {{"export", "--store", "b.db", " "}, "a keyword of nothing but blanks"},
        {{"search", "--colour", "x"}, "unknown option '--colour'"},
        {{"search", "--colour=red", "x"}, "unknown option '--colour'"},
        {{"search", "-z", "x"}, "unknown option '-z'"},
        {{"search", "x", "--pages"}, "option --pages needs a value"},
        {{"search", "x", "--help=yes"}, "option --help takes no value"},
        {{"search", "x", "--pages", "0"}, "--pages: '0' is not a whole number from 1 to 100000"},
        {{"search", "x", "--pages", "-3"}, "--pages: '-3' is not a whole number"},
        {{"search", "x", "--pages", "3.9"}, "--pages: '3.9' is not a whole number"},
        {{"search", "x", "--pages", "12abc"}, "--pages: '12abc' is not a whole number"},
        {{"search", "x", "--pages", "99999999999"}, "is not a whole number"},
        {{"search", "x", "--pages="}, "--pages: '' is not a whole number"},
        {{"search", "x", "--timeout", "0"}, "--timeout: '0' is not a whole number from 1"},
        {{"search", "x", "--delay", "-1"}, "--delay: '-1' is neither a whole number"},
        {{"search", "x", "--format", "xls"}, "--format: 'xls' is not one of urls, titled, tsv, "
                                             "json, csv, xlsx"},
        {{"search", "x", "--encoding", "latin1"}, "--encoding: 'latin1' is not one of gbk"},
        {{"search", "x", "--format", "json", "-e", "gbk"}, "always UTF-8"},
        {{"search", "x", "--format", "csv", "-e", "gbk"}, "always UTF-8"},
        {{"search", "x", "--output="}, "--output: the file name is empty"},
        {{"search", "x", "--exclude", ""}, "--exclude: the file name is empty"},
        {{"suggest"}, "no keyword given"},
        {{"suggest", "a", "b"}, "suggest takes one keyword"},
        {{"suggest", "a", "--pages", "3"}, "unknown option '--pages'"},
        {{"suggest", "a", "--depth", "0"}, "--depth: '0' is not a whole number from 1 to 100"},
        {{"suggest", "a", "--depth", "101"}, "--depth: '101' is not a whole number"},
        {{"suggest", "a", "--max", "0"}, "--max: '0' is not a whole number from 1 to 1000000"},
        {{"suggest", "a", "-f", "urls"}, "--format: 'urls' is not one of lines, tsv"},
        {{"suggest", "a", "-f", "tsv", "-e", "gbk"}, "--encoding gbk: the tsv format is always"},
        {{"suggest", "a", "--delay", "x"}, "--delay: 'x' is neither a whole number"},
        {{"search", "x", "--format", "lines"}, "--format: 'lines' is not one of urls"},
        {{"search", "x", "--depth", "2"}, "unknown option '--depth'"},
        {{"help", "frobnicate"}, "no such command 'frobnicate'"},
        {{"search", "x", "--proxy", "127.0.0.1:1080"}, "is not an http://, https://, socks5://"},
        {{"search", "x", "--proxy", "socks4://h:1"}, "is not an http://"},
        {{"search", "x", "--proxy", "http://"}, "--proxy: 'http://' names no proxy host"},
        {{"search", "x", "--proxy", "socks5h://:1080"}, "names no proxy host"},
        {{"search", "x", "--proxy", "http://a b:1"}, "holds a space or a control character"},
        {{"search", "x", "--proxy", "http://127.0.0.1"}, "--proxy: 'http://127.0.0.1' names no port"},
        {{"suggest", "x", "--proxy", "socks5h://h:65536"}, "--proxy: 'socks5h://h:65536' has port"},
        {{"search", "x", "--proxy", "http://h:1/p"}, "--proxy: 'http://h:1/p' has a path"},
        {{"search", "x", "--user-agent="}, "--user-agent: the agent text is empty"},
        {{"suggest", "x", "--user-agent", "a\r\nX-Injected: 1"}, "holds a control character"},
        {{"search", "x", "--verbose=yes"}, "option --verbose takes no value"},
        {{"search", "x", "--delay", "9-3"}, "--delay: '9-3' is neither a whole number"},
        {{"search", "x", "--delay", "1-"}, "a range MIN-MAX"},
        {{"search", "x", "-j", "0"}, "--jobs: '0' is not a whole number from 1 to 64"},
        {{"search", "x", "-j", "65"}, "from 1 to 64"},
        {{"search", "x", "--cooldown", "0"}, "--cooldown: '0' is not a duration"},
        {{"search", "x", "--cooldown", "1d"}, "such as 90s, 30m or 2h"},
        {{"search", "x", "--cooldown", "721h"}, "at most 30 days"},
        {{"search", "x", "--store="}, "--store: the file name is empty"},
        {{"search", "x", "--wait=yes"}, "option --wait takes no value"},
        {{"export", "x"}, "export needs --store FILE"},
        {{"export", "--store", "b.db", "--proxy", "http://p:1"}, "unknown option '--proxy'"},
        {{"export", "--store", "b.db", "-f", "tsv", "-e", "gbk"}, "always UTF-8"},
        {{"export", "--store", "b.db", "-f", "xlsx", "-e", "gbk"}, "always UTF-8"},
        {{"status"}, "status needs --store FILE"},
        {{"status", "--store", "b.db", "x"}, "status takes no keyword"},
        {{"status", "--store", "b.db", "-p", "3"}, "unknown option '-p'"},
    };
    for (const Case& c : cases) {
        const ParseResult r = parseCommandLine(c.args);
        EXPECT_NE(r.error.find(c.error), std::string::npos)
            << "args ending in '" << (c.args.empty() ? "" : c.args.back()) << "' gave '" << r.error
            << "'";
    }
}

}  // namespace
