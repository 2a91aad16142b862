#pragma once

// Keyword mining: the suggestions of a keyword, then the suggestions of each suggestion,
// breadth first, as more keywords to harvest. Unlike the suggestion line, which shows the
// items as the service wrote them, mined keywords are decoded: they are sent as searches.
//
// The core never makes a request itself: it is handed a function that asks the service
// for one keyword, so that the command line decides how requests are made and paced, and
// tests need no network. Nothing here throws or fails loudly.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harvest/harvest_run.h"
#include "text/text.h"

namespace sh::harvest {

using sh::text::Text;
using sh::text::TextList;

// Items read from one reply at most; a real reply holds ten. Bounds what a hostile reply
// costs.
inline constexpr std::size_t kMaxSuggestionsPerReply = 1000;

// The keywords of one suggestion reply (bytes as received), in reply order, GBK.
//
// Two forms are read:
// - the described reply, GBK: the items between the suggestion line's markers, cut where
//   that line cuts them (suggestionItems; only the reply's bytes before a NUL count);
// - when that finds no item, the service's JSON form, UTF-8, as its /sugrec address
//   answers: {"q":…,"g":[{"type":"sug","q":…},…]}, also inside a callback's parentheses.
//   The "q" of each entry of "g" that is of type "sug" or of no type is an item; entries
//   of other types (links, cards) are no completions of a keyword and are skipped. The
//   reader is lenient and bounded: anything it cannot read ends it, keeping the items read
//   before; it never recurses, so no nesting can exhaust the stack.
//
// Each item is JSON-decoded: \" \\ \/ \b \f \n \r \t, and \uXXXX with surrogate pairs. An
// escape that is no valid JSON (\x, \u12, a lone surrogate) stays as written. Then every
// control character becomes a space, and spaces and tabs around the item are dropped. An
// item left empty is skipped, and so is one holding a character that GBK lacks (it would
// be searched with '?' in its place), or ill-formed text. At most kMaxSuggestionsPerReply
// items are read.
TextList suggestionKeywords(std::string_view reply);

// One mined keyword.
struct MinedKeyword {
    Text keyword;   // GBK
    int depth = 1;  // 1: a suggestion of the root; 2: a suggestion of such a keyword; ...
    Text parent;    // the keyword it was suggested for; the root at depth 1
};

// What asking the service for one keyword gave.
struct SuggestionFetch {
    enum class Kind { Items, Blocked, Failed };
    Kind kind = Kind::Failed;
    TextList items;             // Items: the keywords of the reply, in reply order
    Block block = Block::None;  // Blocked: how the service refused
    std::string why;            // Failed: why, in a few words, for messages
    // Failed: no later request would fare better (a proxy that wants credentials or cannot
    // be reached); mining stops here.
    bool endsMining = false;

    static SuggestionFetch found(TextList items) {
        return {Kind::Items, std::move(items), Block::None, {}, false};
    }
    static SuggestionFetch blocked(Block block) { return {Kind::Blocked, {}, block, {}, false}; }
    static SuggestionFetch failed(std::string why, bool endsMining = false) {
        return {Kind::Failed, {}, Block::None, std::move(why), endsMining};
    }
};

// Asks the service for the suggestions of one GBK keyword. Called once per keyword.
using FetchSuggestions = std::function<SuggestionFetch(const Text& keyword)>;

inline constexpr int kDefaultMaxMinedKeywords = 1000;

struct MiningLimits {
    // 1: the root's suggestions only; 2: theirs too; ... Below 1 counts as 1.
    int depth = 1;
    // Mining stops once this many keywords are mined; 0 or less mines nothing.
    int maxKeywords = kDefaultMaxMinedKeywords;
};

struct MiningFailure {
    Text keyword;  // the keyword whose request failed
    std::string why;
};

struct MiningResult {
    std::vector<MinedKeyword> keywords;   // breadth-first, in order of discovery
    int requests = 0;                     // keywords asked, the root included
    std::vector<MiningFailure> failures;  // requests that failed, in request order
    Block block = Block::None;            // the block that stopped mining, if any
    Text blockedKeyword;                  // the keyword whose request met it
    bool endedByFailure = false;          // the last failure ended mining (endsMining)
    bool reachedMax = false;              // stopped at limits.maxKeywords

    bool blocked() const { return block != Block::None; }
};

// Mines from a GBK root keyword, breadth first: asks the root, then each mined keyword
// above the depth limit, in the order they were mined. Every keyword is asked at most once
// and listed at most once: an item equal (byte for byte) to the root or to a keyword met
// before is passed over wherever it turns up again. The root is asked but never listed;
// empty items are skipped.
//
// A failed request is counted and skipped, as a failed page is: its keyword stays listed,
// only its suggestions are missing, and mining goes on (unless the failure ends mining).
// A block stops mining at once: nothing more is asked, and what was mined before stays.
// Reaching maxKeywords stops at once too, also in the middle of a reply.
MiningResult mineKeywords(const Text& root, const MiningLimits& limits,
                          const FetchSuggestions& fetch);

}  // namespace sh::harvest
