#pragma once

// How a batch speaks to whoever runs it: warnings, and a stream for the --verbose notes,
// the status line and the countdown of a wait. The command line implements it with its
// Reporter; tests may give their own.

#include <ostream>
#include <string>
#include <string_view>

namespace sh::batch {

class BatchReport {
public:
    virtual ~BatchReport() = default;
    // One line that says something went wrong, and the batch cannot go on.
    virtual void error(const std::string& message) = 0;
    // One line about something that went less well than asked; the batch goes on.
    virtual void warning(const std::string& message) = 0;
    // Where notes and the status line go, written as they are (no prefix); flushed by the
    // writer.
    virtual std::ostream& stream() = 0;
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

}  // namespace sh::batch
