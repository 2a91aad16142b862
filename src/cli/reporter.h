#pragma once

// How the command line speaks to its user on standard error, and small text helpers that
// every command's messages use.

#include <ostream>
#include <string>
#include <string_view>

#include "cli/command_line.h"

namespace sh::cli {

class Reporter {
public:
    explicit Reporter(std::ostream& err) : m_err(err) {}
    void error(const std::string& message) { line(message); }
    void warning(const std::string& message) { line("warning: " + message); }
    int usageError(const std::string& message) {
        error(message);
        m_err << "Try '" << kProgramName << " --help' for more information.\n" << std::flush;
        return kExitUsage;
    }
    std::ostream& stream() { return m_err; }

private:
    void line(const std::string& text) {
        m_err << kProgramName << ": " << text << '\n' << std::flush;
    }
    std::ostream& m_err;
};

inline std::string singleQuoted(std::string_view text) {
    std::string result;
    result.reserve(text.size() + 2);
    result.push_back('\'');
    result.append(text);
    result.push_back('\'');
    return result;
}

// "1 page", "3 pages".
inline std::string counted(long long count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace sh::cli
