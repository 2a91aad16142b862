#pragma once

// A page source: everything a batch needs to know about one search service, and nothing
// more. For a keyword and a page number it builds the request; for a reply it says what
// the reply is (a page, a block, a failed page) and reads the page's rows and flags.
//
// A source is pure: bytes in, rows and flags out. It does no I/O, keeps no state between
// calls, never throws and is safe to call from any thread. A hostile page costs what the
// markup readers bound (see harvest/current_markup.h); it never crashes or hangs a reader.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace sh::engines {

using sh::text::Text;

enum class Engine { Baidu, Sogou, So360, Shenma, Bing };

// Every engine, in the order batches and listings name them.
inline constexpr Engine kEngines[] = {Engine::Baidu, Engine::Sogou, Engine::So360,
                                      Engine::Shenma, Engine::Bing};

// "baidu", "sogou", "360", "shenma", "bing": the names of --engine, of the store and of
// the output's engine column.
std::string_view engineName(Engine engine);
// The engine of a name in any letter case; nothing for an unknown name.
std::optional<Engine> engineByName(std::string_view name);

// The request of one page.
struct PageRequest {
    std::string address;               // absolute http or https address, ASCII
    std::vector<std::string> headers;  // "Name: value" lines, the agent among them
};

// A reply as the web layer got it, nothing read yet.
struct Reply {
    // The final response's HTTP status; 0 when none arrived.
    long status = 0;
    // The final response came whole: not cut off, not timed out, connected. A reply that
    // is not whole is a failed page, whatever it holds, unless a redirect on the way
    // already makes it a block.
    bool whole = false;
    // The address of the final response, after every redirect.
    std::string finalAddress;
    // The target of every redirect on the way, in order, as the Location headers gave
    // them (absolute or not), including one that was not followed.
    std::vector<std::string> redirects;
    // The final response's Content-Type, as sent; empty when none.
    std::string contentType;
    // The body as received, after any Content-Encoding was undone.
    std::string_view body;
    // The buffer `body` views, when the caller lets go of it: a reader that needs the page
    // in a buffer of its own may take this one instead of copying the body (a page can be
    // tens of megabytes). After that, `body` must not be used. Null: copy if need be.
    std::string* bodyBuffer = nullptr;
};

// Why a reply is a block, for messages.
enum class Block {
    None,
    VerificationPage,      // the service's verification (captcha, antispider) page
    VerificationRedirect,  // a redirect into the verification address, loaded or not
    EmptyReply,            // a 200 with nothing in it, the service's silent refusal
    Http429,
    Http403,
};

enum class Verdict { Page, Blocked, Failed };

// One listed result.
struct Row {
    // The real target address (UTF-8) where the page carries it; nothing otherwise.
    std::optional<std::string> url;
    // The host of url; without url, the host the display line shows whole.
    std::string host;
    // "<scheme>://<host>[:<port>]/" of url, or "http://<host>/" from the display line;
    // the site as listed (ASCII, or GBK for an internationalised host as written).
    Text site;
    // The visible title, white space folded, in GBK and cut to its tail as a listed
    // title is (harvest::markupTitle).
    Text title;
};

struct PageReading {
    Verdict verdict = Verdict::Failed;
    Block block = Block::None;  // Blocked only
    // Organic results in page order; cards, ads and the service's own sites give none.
    std::vector<Row> rows;
    // The page says it found nothing for the keyword.
    bool noResult = false;
    // The page links to a next page.
    bool nextPage = false;
    // The page was recognised as a result page of the service and has no next-page link:
    // the keyword ends here. A page no reader recognises is never the last page.
    bool lastPage = false;
    // What a reader gave up on this page, in a sentence each, for --verbose: the rest of
    // a page past the most results it reads, lines too costly to search. Empty when the
    // page was read whole.
    std::vector<std::string> notes;
};

class PageSource {
public:
    virtual ~PageSource() = default;

    virtual Engine engine() const = 0;

    // The request for page `page` (1 for the first) of `keyword` (GBK, as the batch holds
    // keywords). `hostOverride` ("host" or "host:port", from the environment) replaces the
    // service's host and makes the address plain http; path and query stay the same.
    virtual PageRequest request(const Text& keyword, int page,
                                const std::optional<std::string>& hostOverride) const = 0;

    // What the reply is and, for a page, what it lists.
    virtual PageReading read(const Reply& reply) const = 0;
};

}  // namespace sh::engines
