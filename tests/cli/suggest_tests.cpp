// Keyword mining by the suggest command, in-process against the loopback stand-in. Its
// suggestions for a keyword K are K itself, K官网, K是什么 and K怎么样: a tree in which
// every keyword meets itself again.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli_test_support.h"
#include "command_fixture.h"
#include "standin/relay_proxy.h"
#include "standin/standin_server.h"
#include "text/codepage.h"
#include "text/program_directory.h"

namespace {

using sh::clitest::Result;
using sh::standin::Failure;
using sh::standin::ServiceKind;
using sh::standin::StandinServer;

// Two levels from 北京, breadth first: its three completions, then three of each.
const std::vector<std::string> kTwoLevels = {
    "北京官网",         "北京是什么",     "北京怎么样",       "北京官网官网",
    "北京官网是什么",   "北京官网怎么样", "北京是什么官网",   "北京是什么是什么",
    "北京是什么怎么样", "北京怎么样官网", "北京怎么样是什么", "北京怎么样怎么样",
};

std::string lines(const std::vector<std::string>& keywords, std::size_t count = SIZE_MAX) {
    std::string text;
    for (std::size_t i = 0; i < keywords.size() && i < count; ++i) text += keywords[i] + "\n";
    return text;
}

class SuggestCommandTest : public sh::clitest::CommandTest {
protected:
    // The keywords the suggestion service was asked for, in order.
    std::vector<std::string> asked() const {
        std::vector<std::string> words;
        for (const auto& request : server.requests()) {
            if (request.kind == ServiceKind::Suggest)
                words.push_back(request.wordDecoded);
        }
        return words;
    }
};

// The figure for the note: two levels deep, requests made = distinct keywords asked.
TEST_F(SuggestCommandTest, MinesTwoLevelsAskingEachKeywordOnce) {
    for (auto form : {sh::standin::SuggestForm::Described, sh::standin::SuggestForm::Json}) {
        SCOPED_TRACE(form == sh::standin::SuggestForm::Json ? "json form" : "described form");
        server.setSuggestForm(form);
        server.clearRequests();
        const Result r = run({"suggest", "--depth", "2", "北京"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // 北京 comes back among its own completions, and each keyword among its own: none
        // is listed, or asked, a second time.
        EXPECT_EQ(r.out, lines(kTwoLevels));
        EXPECT_EQ(asked(),
                  (std::vector<std::string>{"北京", "北京官网", "北京是什么", "北京怎么样"}));
        EXPECT_EQ(server.requestCount(), 4u);
    }
}

TEST_F(SuggestCommandTest, TsvGivesDepthAndParent) {
    const Result r = run({"suggest", "--depth", "2", "-f", "tsv", "北京"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected = "keyword\tdepth\tparent\n";
    for (std::size_t i = 0; i < kTwoLevels.size(); ++i) {
        const std::string parent = i < 3 ? "北京" : kTwoLevels[(i - 3) / 3];
        expected += kTwoLevels[i] + "\t" + (i < 3 ? "1" : "2") + "\t" + parent + "\n";
    }
    EXPECT_EQ(r.out, expected);

    // tsv alone mines one level.
    EXPECT_EQ(
        run({"suggest", "-f", "tsv", "北京"}).out,
        "keyword\tdepth\tparent\n北京官网\t1\t北京\n北京是什么\t1\t北京\n北京怎么样\t1\t北京\n");
}

// Without a mining option the service's items come as today, the keyword and escapes
// included; with one they are decoded, and the keyword and empty items are left out.
TEST_F(SuggestCommandTest, MiningDecodesWhatThePlainListKeepsAsWritten) {
    EXPECT_EQ(run({"suggest", "北京"}).out, "北京\n北京官网\n北京是什么\n北京怎么样\n");
    EXPECT_EQ(run({"suggest", "--depth", "1", "北京"}).out, "北京官网\n北京是什么\n北京怎么样\n");
    EXPECT_EQ(run({"suggest", "--depth", "1", "-e", "gbk", "北京"}).out,
              sh::text::gbk("北京官网\n北京是什么\n北京怎么样\n").bytes());

    server.setSuggestReplyRaw(
        "cb({\"q\":\"x\",\"s\":[\"a\\u5317\",\"\",\"b\r\nc\",\"\\\"q\\\"\"]});");
    EXPECT_EQ(run({"suggest", "x"}).out, "a\\u5317\n\nb  c\n\\\"q\\\"\n");
    EXPECT_EQ(run({"suggest", "--max", "10", "x"}).out, "a北\nb  c\n\"q\"\n");
}

TEST_F(SuggestCommandTest, MaxStopsAtOnce) {
    const Result r = run({"suggest", "--depth", "3", "--max", "5", "北京"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, lines(kTwoLevels, 5));
    EXPECT_EQ(asked(), (std::vector<std::string>{"北京", "北京官网"}));
}

TEST_F(SuggestCommandTest, ABlockStopsWithStatus3AndPrintsWhatWasMined) {
    const struct {
        Failure failure;
        const char* message;
    } blocks[] = {
        {Failure::Status429, "with HTTP 429 (a block)"},
        {Failure::Status403, "with HTTP 403 (a block)"},
        {Failure::DeadVerificationRedirect, "with a redirect to its verification page"},
    };
    for (const auto& b : blocks) {
        SCOPED_TRACE(b.message);
        server.clearRequests();
        server.setSuggestFailure("北京是什么", b.failure);
        const Result r = run({"suggest", "--depth", "2", "北京"});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, lines(kTwoLevels, 6));
        EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("'北京是什么'"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("6 keywords"), std::string::npos) << r.err;
        EXPECT_EQ(asked().size(), 3u);  // nothing after the block
    }

    // The verification page itself, in place of a reply.
    server.setSuggestFailure("北京是什么", Failure::None);
    server.setSuggestReplyRaw(sh::standin::verificationPage());
    const Result r = run({"suggest", "--depth", "2", "北京"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("with its verification page"), std::string::npos) << r.err;
}

TEST_F(SuggestCommandTest, AFailedRequestIsSkippedAndCounted) {
    server.setSuggestFailure("北京官网", Failure::Status503);
    Result r = run({"suggest", "--depth", "2", "-v", "北京"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> without = kTwoLevels;
    without.erase(without.begin() + 3, without.begin() + 6);
    EXPECT_EQ(r.out, lines(without));
    EXPECT_NE(r.err.find("'北京官网': HTTP 503"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("4 requests, 1 failed, 9 keywords to depth 2"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("warning: 1 of 4 requests failed"), std::string::npos) << r.err;

    // The first request failing leaves nothing to print: status 1, as without mining.
    server.setSuggestFailure("北京", Failure::CutOff);
    r = run({"suggest", "--depth", "2", "北京"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("nothing could be fetched"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cut off"), std::string::npos) << r.err;
}

// The lines feed the search's keyword file as they are.
TEST_F(SuggestCommandTest, MinedKeywordsFeedTheSearch) {
    const Result mined = run({"suggest", "--depth", "2", "北京"});
    sh::clitest::writeBytes(dir / "mined.txt", mined.out);
    server.clearRequests();
    const Result search = run({"search", "-p", "1", "-k", (dir / "mined.txt").string()});
    EXPECT_EQ(search.status, 0) << search.err;
    std::vector<std::string> searched;
    for (const auto& request : server.requests()) searched.push_back(request.wordDecoded);
    EXPECT_EQ(searched, kTwoLevels);
}

}  // namespace

namespace {

// Mining through a pool: a proxy the service blocks rests, and the request goes out
// again through the other one; when every route rests, mining stops with status 3.
TEST_F(SuggestCommandTest, MiningRidesOutABlockThroughThePool) {
    sh::standin::RelayProxy first(sh::standin::RelayProxy::Kind::Http);
    sh::standin::RelayProxy second(sh::standin::RelayProxy::Kind::Http);
    server.setClientBlock(StandinServer::ClientBlock{1, std::chrono::seconds(60), first.name(),
                                                     ServiceKind::Suggest});
    Result r = run({"suggest", "--depth", "2", "--proxy", first.address(), "--proxy",
                    second.address(), "北京"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, lines(kTwoLevels));
    EXPECT_EQ(server.blocksByClient()[first.name()], 1);
    EXPECT_EQ(asked().size(), 4u + 1u);  // every keyword once, and the blocked request

    server.clearRequests();
    server.setClientBlock(
        StandinServer::ClientBlock{1, std::chrono::seconds(60), {}, ServiceKind::Suggest});
    r = run({"suggest", "--depth", "2", "--proxy", first.address(), "--proxy", second.address(),
             "北京"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, lines(kTwoLevels, 6));
    EXPECT_NE(r.err.find("(a block); mining stopped there"), std::string::npos) << r.err;
}

}  // namespace
