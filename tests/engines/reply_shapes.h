#pragma once

// Replies of every shape a source must judge before it reads a page: blocks by status or
// redirect, failed pages, and pages. Each source's tests run their own table through
// expectVerdicts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/page_source.h"

namespace sh::engines::testing {

struct ReplyShape {
    const char* name;
    long status;
    bool whole;
    std::vector<std::string> redirects;
    std::string finalAddress;
    std::string body;
    Verdict verdict;
    Block block;
};

inline void expectVerdicts(const PageSource& source, const std::vector<ReplyShape>& shapes) {
    for (const ReplyShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        Reply reply;
        reply.status = shape.status;
        reply.whole = shape.whole;
        reply.redirects = shape.redirects;
        reply.finalAddress = shape.finalAddress;
        reply.contentType = "text/html; charset=utf-8";
        reply.body = shape.body;
        const PageReading reading = source.read(reply);
        EXPECT_EQ(reading.verdict, shape.verdict);
        EXPECT_EQ(reading.block, shape.block);
        if (shape.verdict != Verdict::Page) {
            EXPECT_TRUE(reading.rows.empty());
            EXPECT_FALSE(reading.lastPage);
        }
    }
}

}  // namespace sh::engines::testing
