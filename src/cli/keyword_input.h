#pragma once

// Keywords from the command line and from a keyword file, turned into the GBK text that
// the harvest works with.

#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace sh::cli {

using sh::text::Text;

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF). Plain ASCII is UTF-8.
bool isValidUtf8(std::string_view bytes);

// A keyword as the terminal gave it: UTF-8 is converted to GBK; bytes that are not
// UTF-8 are taken to be GBK already (a terminal set to GBK). Characters GBK lacks
// become '?'; `lossy`, when given, says whether that happened.
Text keywordFromArgument(std::string_view bytes, bool* lossy = nullptr);

// True when a keyword given as an argument holds nothing but the blanks that a keyword
// file's lines lose (spaces, tabs, the ideographic space U+3000): there is nothing to
// search for. False for the empty argument too, which the caller refuses by itself.
bool isBlankKeyword(std::string_view bytes);

// The Unicode form a keyword file is written in: told by its byte-order mark or, without
// one, by its NUL bytes. Text in UTF-8 or GBK holds no NUL. UTF-16 holds one in the
// unit of every ASCII character, in every other byte: it is the byte order in which the
// content reads as UTF-16 text (no zero unit, no control but tab, CR and LF) with more
// ASCII characters. UTF-32 is content that is whole UTF-32 code points. Utf8OrGbk when
// none of these fits. A UTF-16 file of nothing but Chinese on one line holds no NUL and
// cannot be told from GBK.
enum class UnicodeForm { Utf8OrGbk, Utf16Le, Utf16Be, Utf32Le, Utf32Be };
UnicodeForm unicodeFormOf(std::string_view content);

// Larger keyword files are refused rather than read into memory.
inline constexpr std::size_t kMaxKeywordFileBytes = 64u * 1024 * 1024;

struct KeywordFile {
    std::vector<Text> keywords;
    // Why the file cannot be used (unreadable, too large, UTF-32, a line holding a NUL);
    // no keywords then. Empty when the file was read.
    std::string error;
    // What the reader should know about a file that was used: characters GBK lacks
    // (searched as '?'), and whether the encoding was a guess between UTF-8 and GBK.
    // Sentences without the file's name, for the caller to put in front.
    std::vector<std::string> warnings;
};

// The keywords of a keyword file's content, one per line, in file order. UTF-16 (LE or
// BE, with or without a byte-order mark) is read as such; UTF-32 is refused by name.
// Otherwise a UTF-8 byte-order mark is dropped and the content read as UTF-8; content
// that is valid UTF-8 is UTF-8; anything else is GBK.
// Lines end at LF, a CR before it is dropped. Blanks around a keyword (spaces, tabs and
// the ideographic space U+3000, which a Chinese input method types in full-width mode)
// are trimmed, and lines that hold nothing else are skipped. A line that holds a NUL
// byte (a zero unit in UTF-16) refuses the file, naming the line: it is binary, or in
// an encoding that was not recognised, and reading on would search for garbage.
// Lines read from UTF-8 or UTF-16 that hold characters GBK lacks (they are searched as
// '?') are named in a warning. Content that reads as both UTF-8 and GBK is taken as
// UTF-8; when some line then loses characters that way, the warning says the choice was
// a guess.
KeywordFile keywordsFromFileContent(std::string_view content);

// Reads a keyword file; "-" reads standard input.
KeywordFile readKeywordFile(const std::string& path);

// Drops every keyword that an earlier one repeats, compared without the blanks around
// them that a keyword file's lines lose (so " seo" from the command line repeats "seo"
// from a file), exact bytes otherwise: "SEO" and "seo" are two keywords. Keeps the first
// of each, in order. Returns each repeated keyword once, as first listed, in the order
// in which the repeats appeared, for the caller's warning.
std::vector<Text> dropRepeatedKeywords(std::vector<Text>& keywords);

}  // namespace sh::cli
