// Any bytes as a suggestion reply read for mining (either form), as a site whose
// registrable domain is asked, and as an address a redirect leads to. Whatever comes in,
// nothing crashes or hangs, a mined keyword is never empty, and a domain holds no
// upper-case ASCII letter.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "harvest/keyword_mining.h"
#include "harvest/registrable_domain.h"
#include "web/request_details.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const sh::text::Text& keyword : sh::harvest::suggestionKeywords(bytes)) {
        if (keyword.empty())
            __builtin_trap();
    }
    const std::string domain = sh::harvest::registrableDomain(bytes.substr(0, 4096));
    for (char c : domain) {
        if (c >= 'A' && c <= 'Z')
            __builtin_trap();
    }
    static_cast<void>(sh::web::isVerificationAddress(bytes.substr(0, 4096)));
    return 0;
}
