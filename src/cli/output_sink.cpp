#include "cli/output_sink.h"

#include <ostream>

#include "export/list_file.h"

namespace sh::cli {

bool checkOutputFile(const std::optional<std::string>& file, Reporter& report) {
    if (!file)
        return true;
    if (std::string why = sh::exporting::writeProblem(*file); !why.empty()) {
        report.error("cannot write " + singleQuoted(*file) + ": " + why);
        return false;
    }
    return true;
}

bool writeAll(std::ostream& out, const std::string& text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    return static_cast<bool>(out);
}

bool writeOutput(const std::optional<std::string>& file, const std::string& text,
                 std::ostream& out, Reporter& report) {
    if (file) {
        const std::string why = sh::exporting::writeFileAtomically(*file, text);
        if (!why.empty()) {
            report.error("cannot write " + singleQuoted(*file) + ": " + why);
            return false;
        }
        return true;
    }
    if (!writeAll(out, text)) {
        report.error("cannot write to standard output");
        return false;
    }
    return true;
}

}  // namespace sh::cli
