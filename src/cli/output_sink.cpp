#include "cli/output_sink.h"

#include <filesystem>
#include <ostream>
#include <system_error>

#include "cli/output_format.h"
#include "cli/xlsx_workbook.h"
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

namespace {

// Where a workbook bound for standard output, a device or a FIFO is made first: $TMPDIR,
// or /tmp.
std::filesystem::path scratchDirectory() {
    std::error_code error;
    std::filesystem::path dir = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : dir;
}

bool writeWorkbookOutput(const std::optional<std::string>& file,
                         const std::vector<KeywordHarvest>& harvests, std::ostream& out,
                         Reporter& report) {
    const std::filesystem::path scratch = scratchDirectory();
    const sh::exporting::FileMaker make = [&](const std::filesystem::path& path) {
        return writeWorkbook(harvests, path, scratch).error;
    };
    std::string why;
    bool toStandardOutput = false;
    if (file) {
        // A regular file's workbook is made beside it, so that the rename stays on one
        // file system.
        why = sh::exporting::writeFileAtomically(*file, make, scratch);
    } else {
        why = sh::exporting::makeThroughScratchFile(make, scratch, [&](std::string_view piece) {
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            if (out)
                return std::string();
            toStandardOutput = true;
            return std::string("failed");
        });
        if (why.empty() && !out.flush())
            toStandardOutput = true;
    }
    if (toStandardOutput) {
        report.error("cannot write to standard output");
        return false;
    }
    if (!why.empty()) {
        report.error(file ? "cannot write " + singleQuoted(*file) + ": " + why : why);
        return false;
    }
    return true;
}

}  // namespace

bool checkOutputDestination(const Options& options, bool outputIsTerminal, Reporter& report) {
    if (options.format == Format::Xlsx && !options.outputFile && outputIsTerminal) {
        report.usageError("-f xlsx writes a workbook, not text for a terminal: give -o FILE, "
                          "or redirect standard output to a file");
        return false;
    }
    return checkOutputFile(options.outputFile, report);
}

bool writeHarvests(const Options& options, const std::vector<KeywordHarvest>& harvests,
                   std::ostream& out, Reporter& report) {
    if (options.format == Format::Xlsx)
        return writeWorkbookOutput(options.outputFile, harvests, out, report);
    const std::string text =
        formatHarvests(harvests, options.format, effectiveEncoding(options.format, options.encoding));
    return writeOutput(options.outputFile, text, out, report);
}

}  // namespace sh::cli
