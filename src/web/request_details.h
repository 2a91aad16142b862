#pragma once

// What became of one request besides its body, for callers that act on it (a harvest
// tells a block from a failed page from a page) and for tests. webRequest's own results
// do not change with it: a failure still shows as an empty body or the time-out text, and
// an error status still returns its body.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sh::web {

struct RequestDetails {
    enum class Outcome {
        Completed,        // the final response arrived whole and was read; any status
        TimedOut,         // the time limit passed first, or the program is closing
        NotSent,          // a blank address, a host that cannot be named, no resources
        RequestTooLarge,  // libcurl refused to build the request: its head (request line
                          // and header lines) would pass kMaxRequestHeadBytes
        HeadersTooLarge,  // the response's headers passed libcurl's limits (300 KiB in
                          // all, 100 KiB a line): the exchange ended without its body
        CutOff,           // the final response's body ended early: the connection closed
                          // or broke before its announced length, or before its last
                          // chunk. The body is only its first part.
        ConnectFailed,    // no reply at all: the host (or the proxy) could not be looked
                          // up or reached, the connection broke before any reply, or the
                          // proxy refused to open a tunnel
        TransferFailed,   // anything else: a TLS failure, too many redirects...
    };
    Outcome outcome = Outcome::NotSent;
    // The final response's HTTP status; 0 when none arrived.
    long status = 0;
    // The body reached the cap (kMaxBodyBytes unless a test set another) and the rest of
    // it was not read: the body is its first part only. Not a cut-off: the reply is whole
    // as far as it is read.
    bool bodyCut = false;
    // A redirect on the way, or the final address, led to the search service's
    // verification address (isVerificationAddress), whether or not that page loaded.
    bool verificationRedirect = false;
    // The address of the final response, after every redirect that was followed; empty
    // when the request never went out.
    std::string finalAddress;
    // The Location of every redirect response on the way, in order, as the server sent it
    // (absolute or not); one that was not followed is the last.
    std::vector<std::string> redirects;
    // The final response's Content-Type, as sent; empty when it gave none.
    std::string contentType;
    // The request went through a proxy.
    bool viaProxy = false;
    // The failure was the proxy's own: it could not be looked up or reached, or it
    // refused the tunnel (proxyStatus), not the server behind it.
    bool proxyFailed = false;
    // A SOCKS proxy answered that it could not reach the server. A proxy that looks names
    // up itself (socks5h) says so as well when the server's name does not resolve, and
    // libcurl cannot tell the two apart: either the name or the proxy may be at fault.
    // (A name that does not resolve here, before a socks5 proxy is asked, is no failure
    // of the proxy: proxyFailed stays false.)
    bool proxyCouldNotReachServer = false;
    // The proxy's answer to a CONNECT (a tunnel for a secure hop); 0 when none was asked.
    long proxyStatus = 0;
    // Body bytes as they crossed the network (compressed ones as they came).
    std::uint64_t bytesReceived = 0;
    // libcurl's account of a failed transfer, in English; empty when nothing failed.
    std::string error;

    // The final response came whole with a 2xx status.
    bool succeeded() const {
        return outcome == Outcome::Completed && status >= 200 && status <= 299;
    }
    // The proxy answered 407: it wants credentials that were not given.
    bool proxyWantsCredentials() const {
        return viaProxy && (status == 407 || proxyStatus == 407);
    }
};

// Whether an address (absolute, or a path as a Location header may give it) is the
// search service's verification page: its path begins "/static/captcha/", on any host,
// or its host is wappass.baidu.com. Scheme and host in any letter case.
bool isVerificationAddress(std::string_view address);

}  // namespace sh::web
