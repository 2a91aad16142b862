#pragma once

// libxml2's HTML parser as every reader of result pages runs it: over a UTF-8 page,
// recovering from any markup, with no network, no error output and a bound on malformed
// markup. The readers bring their own callbacks and keep what they need; nothing here
// builds a tree or throws.
//
// Bounds: invalid UTF-8 reads as U+FFFD; more than kMaxMarkupErrors errors of malformed
// markup end the parse there, as does stopHtmlParse() from a callback; a page is read up
// to the start tag whose attributes would pass what the whole page may cost the parser's
// check for repeated attributes (it compares each attribute of a tag with every earlier
// one). A reader bounds nesting and what it keeps itself (kMaxMarkupDepth and the like,
// current_markup.h).

#include <string_view>

namespace sh::harvest {

// The callbacks of one parse, each given `user` first. Names are lower case; attributes
// are name/value pairs ending with a null name (a value may be null). Text arrives in
// pieces. `scriptText` takes the text of <script> and <style>; left out, that text comes
// to `characters` like any other.
struct HtmlCallbacks {
    void* user = nullptr;
    void (*startElement)(void* user, const unsigned char* name,
                         const unsigned char** attributes) = nullptr;
    void (*endElement)(void* user, const unsigned char* name) = nullptr;
    void (*characters)(void* user, const unsigned char* text, int length) = nullptr;
    void (*scriptText)(void* user, const unsigned char* text, int length) = nullptr;
};

// Parses a page (UTF-8, whatever its head declares; a page over INT_MAX bytes is read up
// to that) with the callbacks, to its end or until the parse is stopped. Blank text
// between elements comes to `characters` too. Safe on any thread.
void parseHtml(std::string_view utf8Page, const HtmlCallbacks& callbacks);

// From inside a callback: ends the parse running on this thread after the callback.
// Nothing when no parse runs.
void stopHtmlParse();

// True when `classes` (a class attribute's value) holds `token` as one of its words:
// "res-title " and "a res-title b" hold "res-title", "res-titles" does not.
bool hasClassToken(std::string_view classes, std::string_view token);

}  // namespace sh::harvest
