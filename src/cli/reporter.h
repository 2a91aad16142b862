#pragma once

// How the command line speaks to its user on standard error, and small text helpers that
// every command's messages use.

#include <ostream>
#include <string>
#include <string_view>

#include "batch/batch_report.h"
#include "cli/command_line.h"

namespace sh::cli {

class Reporter final : public sh::batch::BatchReport {
public:
    explicit Reporter(std::ostream& err) : m_err(err) {}
    void error(const std::string& message) override { line(message); }
    void warning(const std::string& message) override { line("warning: " + message); }
    int usageError(const std::string& message) {
        error(message);
        m_err << "Try '" << kProgramName << " --help' for more information.\n" << std::flush;
        return kExitUsage;
    }
    std::ostream& stream() override { return m_err; }

private:
    void line(const std::string& text) {
        m_err << kProgramName << ": " << text << '\n' << std::flush;
    }
    std::ostream& m_err;
};

using sh::batch::counted;
using sh::batch::singleQuoted;

}  // namespace sh::cli
