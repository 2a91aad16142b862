#pragma once

// A command-line test against the in-process stand-in: the services point at it, the
// program's directory is a scratch folder, and commands run in-process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/interrupt.h"
#include "cli_test_support.h"
#include "standin/standin_server.h"
#include "support/expected_listing.h"
#include "text/codepage.h"
#include "text/program_directory.h"

namespace sh::clitest {

struct Result {
    int status;
    std::string out, err;
};

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        setenv("SITEHARVEST_SEARCH_HOST", server.hostPort().c_str(), 1);
        setenv("SITEHARVEST_SUGGEST_HOST", server.hostPort().c_str(), 1);
        dir = scratchDirectory();
        sh::setProgramDirectory(dir);
        sh::cli::Interrupt::instance().reset();
    }
    void TearDown() override {
        sh::cli::Interrupt::instance().reset();
        unsetenv("SITEHARVEST_SEARCH_HOST");
        unsetenv("SITEHARVEST_SUGGEST_HOST");
        std::filesystem::remove_all(dir);
    }

    Result run(const std::vector<std::string>& args, bool progress = false) {
        std::ostringstream out, err;
        const int status = sh::cli::runCommandLine(args, out, err, progress);
        return {status, out.str(), err.str()};
    }

    // "keyword@pn" of every search request, in arrival order.
    std::vector<std::string> searchedWords() const {
        std::vector<std::string> words;
        for (const auto& request : server.requests()) {
            if (request.kind == sh::standin::ServiceKind::Search)
                words.push_back(request.wordDecoded + "@" + std::to_string(request.pn));
        }
        return words;
    }
    std::size_t searchCount() const { return searchedWords().size(); }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    sh::standin::StandinServer server;
    std::filesystem::path dir;
};

// The urls output (GBK sites, CR LF) of these rows.
inline std::string urlsOf(const std::vector<sh::testing::ExpectedRow>& rows) {
    std::string text;
    for (const auto& row : rows) text += row.site + "\r\n";
    return text;
}

}  // namespace sh::clitest
