#pragma once

// Reads a saved result page of a search service through its page source and compares
// what the source lists with the page's expected file: the organic results in page order
// (their site and their title as listed) and the flags blocked, no_result and next_page.
// Results the expected file lists with neither an address nor a host give no row.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "engines/page_source.h"
#include "harvest/current_markup.h"
#include "text/text.h"

namespace sh::engines::testing {

inline std::string readDataFile(const std::string& relative) {
    std::ifstream in(std::string(SH_TEST_DATA_DIR) + "/engines/" + relative, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << relative;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "<scheme>://<host>[:port]/" of an expected url, or "http://<host>/" without one.
inline std::string expectedSite(const nlohmann::json& row) {
    if (row["url"].is_null()) return "http://" + row["host"].get<std::string>() + "/";
    const std::string site = sh::harvest::siteOfAddress(row["url"].get<std::string>());
    return site;
}

struct SavedPage {
    const char* page;      // under tests/data/engines/pages/
    const char* expected;  // under tests/data/engines/expected/
};

inline void PrintTo(const SavedPage& page, std::ostream* out) { *out << page.page; }

// The reply a browser got for the saved page: a whole 200 whose Content-Type names no
// charset, so the page's own declaration counts.
inline void expectReadingMatches(const PageSource& source, const SavedPage& saved) {
    const std::string body = readDataFile(std::string("pages/") + saved.page);
    const nlohmann::json expected =
        nlohmann::json::parse(readDataFile(std::string("expected/") + saved.expected));
    Reply reply;
    reply.status = 200;
    reply.whole = true;
    reply.contentType = "text/html";
    reply.body = body;
    const PageReading reading = source.read(reply);

    if (expected["blocked"].get<bool>()) {
        EXPECT_EQ(reading.verdict, Verdict::Blocked);
        EXPECT_TRUE(reading.rows.empty());
        return;
    }
    ASSERT_EQ(reading.verdict, Verdict::Page);
    EXPECT_EQ(reading.noResult, expected["no_result"].get<bool>());
    EXPECT_EQ(reading.nextPage, expected["next_page"].get<bool>());
    EXPECT_EQ(reading.lastPage, !expected["next_page"].get<bool>());

    std::vector<nlohmann::json> rows;
    for (const auto& row : expected["results"])
        if (!row["url"].is_null() || !row["host"].is_null()) rows.push_back(row);
    ASSERT_EQ(reading.rows.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        const nlohmann::json& want = rows[i];
        const Row& got = reading.rows[i];
        if (want["url"].is_null())
            EXPECT_FALSE(got.url.has_value());
        else
            EXPECT_EQ(got.url.value_or("(none)"), want["url"].get<std::string>());
        EXPECT_EQ(got.host, want["host"].get<std::string>());
        EXPECT_EQ(got.site.bytes(), expectedSite(want));
        EXPECT_EQ(got.title, sh::harvest::markupTitle(want["title"].get<std::string>()));
    }
}

}  // namespace sh::engines::testing
