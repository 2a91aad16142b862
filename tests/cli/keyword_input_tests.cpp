// Keywords from the terminal and from keyword files in either encoding.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/keyword_input.h"
#include "cli_test_support.h"
#include "text/codepage.h"

namespace {

using namespace sh::cli;
using sh::text::gbk;
using sh::text::Text;

// The bytes of a text in UTF-16 or UTF-32, in either byte order.
template <class String>
std::string unicodeBytes(const String& text, bool bigEndian) {
    using Char = typename String::value_type;
    std::string bytes;
    for (const Char c : text) {
        for (std::size_t k = 0; k < sizeof(Char); ++k) {
            const std::size_t shift = 8 * (bigEndian ? sizeof(Char) - 1 - k : k);
            bytes += static_cast<char>((static_cast<std::uint32_t>(c) >> shift) & 0xFF);
        }
    }
    return bytes;
}

TEST(IsValidUtf8, AcceptsWellFormedAndRejectsEverythingElse) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"empty", "", true},
        {"ascii", "seo tools", true},
        {"chinese", "北京公司", true},
        {"four-byte", "\xF0\x9F\x98\x80", true},
        {"gbk", "\xB1\xB1\xBE\xA9", false},  // 北京 in GBK
        {"lone trail byte", "\x80", false},
        {"cut short at the end", "\xE5\x8C", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"F5 lead", "\xF5\x80\x80\x80", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.name;
}

TEST(KeywordFromArgument, Utf8IsConvertedAndGbkKeptAsItIs) {
    bool lossy = true;
    EXPECT_EQ(keywordFromArgument("北京公司", &lossy), gbk("北京公司"));
    EXPECT_FALSE(lossy);
    EXPECT_EQ(keywordFromArgument("\xB1\xB1\xBE\xA9", &lossy), Text("\xB1\xB1\xBE\xA9"));
    EXPECT_FALSE(lossy);
    // GBK has no emoji: it goes out as '?', and the caller is told so.
    EXPECT_EQ(keywordFromArgument("seo\xF0\x9F\x98\x80", &lossy), Text("seo?"));
    EXPECT_TRUE(lossy);
}

TEST(KeywordsFromFileContent, GbkUtf8AndUtf8WithBomGiveTheSameKeywords) {
    const std::vector<Text> expected = {gbk("北京公司"), gbk("网站 建设"), Text("seo")};
    const std::string lines = "北京公司\r\n\r\n网站 建设\n  \t \nseo";
    const struct {
        const char* name;
        std::string content;
    } files[] = {
        {"utf-8", lines},
        {"utf-8 with BOM", "\xEF\xBB\xBF" + lines + "\r\n"},
        {"gbk", gbk(lines).bytes()},
        {"gbk, LF only", gbk("北京公司\n网站 建设\n\nseo\n").bytes()},
    };
    for (const auto& file : files) {
        const KeywordFile read = keywordsFromFileContent(file.content);
        EXPECT_EQ(read.keywords, expected) << file.name;
        EXPECT_EQ(read.error, "") << file.name;
        EXPECT_TRUE(read.warnings.empty()) << file.name;
    }
}

// Blanks around a keyword come from editors and copied lists, never from the user's
// intent; blanks inside it are part of the search.
TEST(KeywordsFromFileContent, BlanksAroundAKeywordAreTrimmed) {
    const struct {
        const char* name;
        std::string content;
        std::vector<Text> keywords;
    } cases[] = {
        {"spaces and tabs", " \tseo tools \t\r\n", {Text("seo tools")}},
        {"ideographic space, UTF-8", "\u3000北京 公司\u3000 \n", {gbk("北京 公司")}},
        {"ideographic space, GBK",
         gbk("\t\u3000北京\u3000公司\u3000").bytes(),
         {gbk("北京\u3000公司")}},
        // 啊 is B0 A1: its second byte and the blank's first do not make a blank.
        {"a character ending in A1 before the blank", gbk("啊\u3000").bytes(), {gbk("啊")}},
        {"blank lines of every blank are skipped", "\u3000\n \t\r\n\nseo", {Text("seo")}},
        {"a lone CR inside a keyword stays", "a\rb\r\n", {Text("a\rb")}},
        {"empty", "", {}},
        {"a mark and line ends only", "\xEF\xBB\xBF\r\n\r\n", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keywordsFromFileContent(c.content).keywords, c.keywords) << c.name;
}

// A NUL is no character of a keyword: the file is binary or in an encoding that was not
// recognised. The whole file is refused, naming the first such line.
TEST(KeywordsFromFileContent, ALineHoldingANulRefusesTheFile) {
    using namespace std::string_literals;
    const struct {
        const char* name;
        std::string content;
        std::string error;
    } cases[] = {
        // An odd size: without a mark, NULs in an even number of bytes may say UTF-16.
        {"GBK", gbk("北京\nseo\r\n\r\n").bytes() + "c\0d\r\ne\n"s, "line 4 holds a NUL byte"},
        {"UTF-8, in a blank line", "北京\n\n \0\n"s, "line 3 holds a NUL byte"},
        {"UTF-8 with a mark, the last byte",
         "\xEF\xBB\xBF"
         "a\nb\0"s,
         "line 2 holds a NUL byte"},
        {"UTF-16", unicodeBytes(std::u16string_view(u"\uFEFFab\ncd\0ef\ng", 11), false),
         "line 2 holds a NUL (a zero UTF-16 unit)"},
        {"UTF-16BE", unicodeBytes(std::u16string_view(u"\uFEFF\r\n\r\n\0", 6), true),
         "line 3 holds a NUL (a zero UTF-16 unit)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const KeywordFile read = keywordsFromFileContent(c.content);
        EXPECT_EQ(read.error, c.error);
        EXPECT_TRUE(read.warnings.empty());
        EXPECT_TRUE(read.keywords.empty());
    }
}

// Without a mark, content that is valid UTF-8 is read as UTF-8, as a Linux editor writes
// it. Some GBK is valid UTF-8 too: 住宅 (D7 A1 D5 AC) reads as Hebrew and Armenian, which
// GBK lacks. Where a line loses characters that way and the file is also valid GBK, the
// choice was a guess, and the warning says so.
TEST(KeywordsFromFileContent, CharactersGbkLacksAreNamedByLine) {
    const std::string ambiguous =
        "the encoding is ambiguous: the file is valid UTF-8 and valid GBK. It was read as "
        "UTF-8, in which ";
    const std::string ambiguousEnd =
        " characters that GBK lacks (searched as '?'); if the file is GBK, convert it to UTF-8";
    std::string sevenLines;
    for (int i = 0; i < 7; ++i) sevenLines += "seo\xF0\x9F\x98\x80\n";
    const struct {
        const char* name;
        std::string content;
        std::vector<Text> keywords;
        std::vector<std::string> warnings;
    } cases[] = {
        {"GBK that reads as UTF-8",
         gbk("seo\n住宅\n学习\n").bytes(),
         {Text("seo"), Text("??"), Text("??")},
         {ambiguous + "lines 2 and 3 hold" + ambiguousEnd}},
        // 中 is three bytes: before a line end no GBK can end that way.
        {"UTF-8 that is no GBK",
         "中\nseo\xF0\x9F\x98\x80\n",
         {gbk("中"), Text("seo?")},
         {"line 2 holds characters that GBK lacks; they are searched as '?'"}},
        {"UTF-8 with a mark",
         "\xEF\xBB\xBFseo\xF0\x9F\x98\x80",
         {Text("seo?")},
         {"line 1 holds characters that GBK lacks; they are searched as '?'"}},
        {"UTF-16",
         unicodeBytes(std::u16string_view(u"\uFEFFa\n\U00020000"), false),
         {Text("a"), Text("?")},
         {"line 2 holds characters that GBK lacks; they are searched as '?'"}},
        {"many lines",
         sevenLines,
         std::vector<Text>(7, Text("seo?")),
         {ambiguous + "lines 1, 2, 3, 4, 5 and 2 more hold" + ambiguousEnd}},
        {"UTF-8 that GBK has", "北京\n", {gbk("北京")}, {}},
        {"GBK that is no UTF-8", gbk("北京\n").bytes(), {gbk("北京")}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const KeywordFile read = keywordsFromFileContent(c.content);
        EXPECT_EQ(read.error, "");
        EXPECT_EQ(read.keywords, c.keywords);
        EXPECT_EQ(read.warnings, c.warnings);
    }
}

TEST(DropRepeatedKeywords, KeepsTheFirstOfEachAndNamesTheRepeats) {
    const struct {
        const char* name;
        std::vector<Text> keywords;
        std::vector<Text> kept;
        std::vector<Text> repeats;
    } cases[] = {
        {"none", {Text("a"), Text("b")}, {Text("a"), Text("b")}, {}},
        {"empty", {}, {}, {}},
        {"named once however often repeated",
         {Text("a"), Text("b"), Text("a"), Text("c"), Text("b"), Text("a")},
         {Text("a"), Text("b"), Text("c")},
         {Text("a"), Text("b")}},
        {"in the order of the repeats",
         {Text("b"), Text("a"), Text("a"), Text("b")},
         {Text("b"), Text("a")},
         {Text("a"), Text("b")}},
        // A command-line keyword is not trimmed, a file's is: the same keyword either way.
        {"compared without blanks around",
         {Text(" seo\t"), gbk("seo\u3000"), Text("seo")},
         {Text(" seo\t")},
         {Text(" seo\t")}},
        {"case and inner blanks count",
         {Text("SEO"), Text("seo"), Text("s eo")},
         {Text("SEO"), Text("seo"), Text("s eo")},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Text> keywords = c.keywords;
        EXPECT_EQ(dropRepeatedKeywords(keywords), c.repeats);
        EXPECT_EQ(keywords, c.kept);
    }
}

TEST(KeywordsFromFileContent, Utf16IsReadWithOrWithoutAByteOrderMark) {
    // 一 (U+4E00) and 最 (U+6700) hold a NUL on the other side of their unit from the NUL
    // of an ASCII character; 𠀀 is a surrogate pair.
    const std::u16string_view lines = u"北京公司\r\n\r\n最好的一家 seo\n𠀀\nseo";
    const std::vector<Text> expected = {gbk("北京公司"), gbk("最好的一家 seo"), Text("?"),
                                        Text("seo")};
    const struct {
        const char* name;
        std::string content;
    } files[] = {
        {"LE", unicodeBytes(lines, false)},
        {"BE", unicodeBytes(lines, true)},
        {"LE with BOM", unicodeBytes(u"\uFEFF" + std::u16string(lines), false)},
        {"BE with BOM", unicodeBytes(u"\uFEFF" + std::u16string(lines), true)},
    };
    for (const auto& file : files) {
        EXPECT_EQ(keywordsFromFileContent(file.content).keywords, expected) << file.name;
    }
}

TEST(UnicodeFormOf, TellsTheFormByTheMarkOrByWhereTheNulsAre) {
    const struct {
        const char* name;
        std::string content;
        UnicodeForm form;
    } cases[] = {
        {"GBK", gbk("北京公司\r\n").bytes(), UnicodeForm::Utf8OrGbk},
        {"UTF-8", "北京公司\r\n", UnicodeForm::Utf8OrGbk},
        {"UTF-16LE", unicodeBytes(std::u16string_view(u"seo\r\n"), false), UnicodeForm::Utf16Le},
        {"UTF-16BE", unicodeBytes(std::u16string_view(u"seo\r\n"), true), UnicodeForm::Utf16Be},
        {"UTF-32LE", unicodeBytes(std::u32string_view(U"seo\r\n"), false), UnicodeForm::Utf32Le},
        {"UTF-32BE", unicodeBytes(std::u32string_view(U"seo\r\n"), true), UnicodeForm::Utf32Be},
        {"UTF-32LE with BOM", unicodeBytes(std::u32string_view(U"\uFEFFseo"), false),
         UnicodeForm::Utf32Le},
        {"UTF-32BE with BOM", unicodeBytes(std::u32string_view(U"\uFEFFseo"), true),
         UnicodeForm::Utf32Be},
        {"odd size", std::string("a\0b\0c", 5), UnicodeForm::Utf8OrGbk},
        {"control characters", std::string("\x01\0\x02\0\x03\0", 6), UnicodeForm::Utf8OrGbk},
        {"zero unit", std::string("a\0\0\0b\0", 6), UnicodeForm::Utf8OrGbk},
    };
    for (const auto& c : cases) EXPECT_EQ(unicodeFormOf(c.content), c.form) << c.name;
}

TEST(ReadKeywordFile, ReadsAFileAndExplainsOneThatCannotBeUsed) {
    const auto dir = sh::clitest::scratchDirectory();
    sh::clitest::writeBytes(dir / "gbk.txt", gbk("北京公司\r\nseo\r\n").bytes());
    sh::clitest::writeBytes(dir / "utf16.txt", std::string("\xFF\xFE"
                                                           "a\0\n\0",
                                                           6));
    sh::clitest::writeBytes(dir / "utf32.txt",
                            unicodeBytes(std::u32string_view(U"北京\r\n"), false));
    sh::clitest::writeBytes(dir / "nul.txt", std::string("seo\r\n\0\n", 7));

    const KeywordFile good = readKeywordFile((dir / "gbk.txt").string());
    EXPECT_EQ(good.error, "");
    EXPECT_EQ(good.keywords, (std::vector<Text>{gbk("北京公司"), Text("seo")}));

    EXPECT_EQ(readKeywordFile((dir / "missing.txt").string()).error, "No such file or directory");
    EXPECT_EQ(readKeywordFile(dir.string()).error, "Is a directory");
    // UTF-16 is read; UTF-32 is refused under its own name.
    const KeywordFile utf16 = readKeywordFile((dir / "utf16.txt").string());
    EXPECT_EQ(utf16.error, "");
    EXPECT_EQ(utf16.keywords, (std::vector<Text>{Text("a")}));
    EXPECT_EQ(readKeywordFile((dir / "utf32.txt").string()).error,
              "the file is UTF-32; save it as UTF-8, UTF-16 or GBK");
    EXPECT_EQ(readKeywordFile((dir / "nul.txt").string()).error, "line 2 holds a NUL byte");
    std::filesystem::remove_all(dir);
}

}  // namespace
