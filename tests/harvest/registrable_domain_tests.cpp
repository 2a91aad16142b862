// Registrable domains of listed sites, by the Public Suffix List that Debian keeps.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "harvest/registrable_domain.h"

namespace {

using sh::harvest::registrableDomain;

TEST(RegistrableDomain, OfEachKindOfHost) {
    struct Case {
        std::string site;
        std::string domain;
    };
    const Case cases[] = {
        // The list's rules: a second-level public suffix, the private section, a public
        // suffix that is itself under a registrable-looking name.
        {"http://a.b.example.com.cn/", "example.com.cn"},
        {"http://foo.blogspot.com/", "foo.blogspot.com"},
        {"http://www.gov.cn/", "www.gov.cn"},
        {"http://m.a.com/", "a.com"},
        {"http://a.com/", "a.com"},
        {"https://x.y.github.io/", "y.github.io"},
        // A wildcard rule (*.kawasaki.jp) and its exception (!city.kawasaki.jp).
        {"http://a.b.c.kawasaki.jp/", "b.c.kawasaki.jp"},
        {"http://www.city.kawasaki.jp/", "city.kawasaki.jp"},
        // An unlisted top-level label splits by the default rule.
        {"http://www.site1.example/", "site1.example"},
        // The port, the path and a user part are not part of the host.
        {"https://m.a.com:8080/", "a.com"},
        {"http://m.a.com/path/x://y?q=1#f", "a.com"},
        {"http://user:pw@m.a.com/", "a.com"},
        // A bare host, with or without a port.
        {"m.a.com", "a.com"},
        {"m.a.com:81", "a.com"},
        // Letter case folded, trailing dots dropped.
        {"HTTP://WWW.A.COM/", "a.com"},
        {"http://www.a.com./", "a.com"},
        {"http://www.a.com../", "a.com"},
        // A leading dot is dropped.
        {"http://.example.com/", "example.com"},
        {".www.example.com", "example.com"},
        // A punycode label that does not decode: the list splits the name as written.
        {"http://www.xn--zz.com/", "xn--zz.com"},
        {"http://www.xn--zz--.com/", "xn--zz--.com"},
        {"http://WWW.XN--ZZ.COM.CN/", "xn--zz.com.cn"},
        // Internationalised hosts: Unicode and punycode give the same domain, in Unicode.
        {"http://www.例子.中国/", "例子.中国"},
        {"http://www.xn--fsqu00a.xn--fiqs8s/", "例子.中国"},
        {"http://WWW.XN--FSQU00A.XN--FIQS8S/", "例子.中国"},
        {"http://m.例子.公司.cn/", "例子.公司.cn"},
        {"http://www.xn--fiqs8s/", "www.中国"},
        // Nontransitional, as browsers map today: ß is not made ss.
        {"http://www.Faß.de/", "faß.de"},
        {"http://xn--zca.xn--fa-hia.de/", "faß.de"},
        // Full-width letters and the ideographic full stop map as a browser maps them.
        {"http://ｗｗｗ．Ａ．ｃｏｍ/", "a.com"},
        {"http://www.例子。中国/", "例子.中国"},
        // IP addresses are their own domain; IPv6 in its shortest form.
        {"http://1.2.3.4/", "1.2.3.4"},
        {"http://1.2.3.4:8080/", "1.2.3.4"},
        {"http://0x7f.1/", "0x7f.1"},
        {"http://[2001:DB8:0:0::1]:8080/", "[2001:db8::1]"},
        {"http://[::1]/", "[::1]"},
        {"::1", "[::1]"},
        // No registrable part: a bare public suffix, a single label, an empty host.
        {"http://com.cn/", "com.cn"},
        {"http://gov.cn/", "gov.cn"},
        {"http://com/", "com"},
        {"http://localhost/", "localhost"},
        {"http://localhost:8080/", "localhost"},
        {"http:///", ""},
        {"", ""},
        // Hosts a browser takes though DNS would not: '_' and hyphens at label ends.
        {"http://my_site.a.com/", "a.com"},
        {"http://-x-.a.com/", "a.com"},
        // No usable name: its own domain, ASCII letters lowered.
        {"http://A B.com/", "a b.com"},
        {"http://a\tb.COM/", "a\tb.com"},
        {"http://www.a%62.com/", "www.a%62.com"},
        {"http://[fe80::1%25eth0]/", "[fe80::1%25eth0]"},
        {"http://[::1/", "[::1"},
        {"http://a:b:c/", "a:b:c"},
        {std::string("http://a\xff\xfe.com/"), std::string("a\xff\xfe.com")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.site);
        EXPECT_EQ(registrableDomain(c.site), c.domain);
    }
}

// Whatever comes, an answer and no crash: bytes the readers never give, and sizes far past
// any name.
TEST(RegistrableDomain, HostileInputGivesAnAnswer) {
    const std::string labels = [] {
        std::string s;
        while (s.size() < 100'000) s += "a.";
        return s + "com";
    }();
    const std::string unicodeLabels = [] {
        std::string s;
        while (s.size() < 1'500) s += "例.";
        return s + "中国";
    }();
    const std::string inputs[] = {
        std::string("http://a\0b.com/", 15),
        std::string(5000, '.'),
        "http://" + labels + "/",
        "http://" + unicodeLabels + "/",
        "http://" + std::string(1000, '[') + "/",
        std::string("\xf0\x9f\x98", 3),
        "http://\xed\xa0\x80.com/",  // an encoded surrogate
        "http://\x01\x02\x7f/",
        "://",
        "[",
        "[]",
        ":",
        "@",
    };
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input.substr(0, 40));
        registrableDomain(input);  // the sanitizer build watches what it touches
    }
    // A name of 253 octets is split; one octet more is no name but its own domain.
    const std::string longest = labels.substr(labels.size() - 253);
    EXPECT_EQ(registrableDomain("http://" + longest + "/"), "a.com");
    EXPECT_EQ(registrableDomain("http://z" + longest + "/"), "z" + longest);
    EXPECT_EQ(registrableDomain("http://" + labels + "/"), labels);
}

// The list is loaded on the first call, whichever thread makes it; threads asking at once
// all get the answer.
TEST(RegistrableDomain, ThreadsAskingAtOnceAllGetTheAnswer) {
    std::vector<std::thread> threads;
    std::vector<std::string> answers(8);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        threads.emplace_back([&answers, i] {
            for (int n = 0; n < 200; ++n) answers[i] = registrableDomain("http://m.例子.公司.cn/");
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& answer : answers) EXPECT_EQ(answer, "例子.公司.cn");
}

}  // namespace
