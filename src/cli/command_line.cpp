/*
 * Parses the arguments and hands the options to the command they name: help and version text is
 * written here, and the other commands run in their own functions, which get the same streams and
 * return the exit status.
 */
#include "cli/command_line.h"

#include <ostream>

#include "cli/export_command.h"
#include "cli/help_text.h"
#include "cli/options.h"
#include "cli/output_sink.h"
#include "cli/reporter.h"
#include "cli/search_command.h"
#include "cli/status_command.h"
#include "cli/suggest_command.h"

namespace sh::cli {

namespace {

// The status of a command whose text is already in `out`.
int flushed(std::ostream& out, std::ostream& err) {
    // An empty write through writeAll reports whether `out` took the text already put into it; if
    // not, one message and exit status 1.
    if (writeAll(out, {}))
        return kExitSuccess;
    Reporter(err).error("cannot write to standard output");
    return kExitFailure;
}

}  // namespace

int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   bool showProgress, bool outputIsTerminal) {
    const ParseResult parsed = parseCommandLine(args);
    // A parse error ends the run, with the status usageError returns, before any command runs.
    if (!parsed.error.empty())
        return Reporter(err).usageError(parsed.error);

    const Options& options = parsed.options;
    switch (options.command) {
        case Command::Help:
            if (options.helpTopic == Command::Search)
                printSearchHelp(out);
            else if (options.helpTopic == Command::Suggest)
                printSuggestHelp(out);
            else if (options.helpTopic == Command::Export)
                printExportHelp(out);
            else if (options.helpTopic == Command::Status)
                printStatusHelp(out);
            else
                printMainHelp(out);
            return flushed(out, err);
        case Command::Version:
            out << kProgramName << ' ' << SH_VERSION << '\n';
            return flushed(out, err);
        case Command::Search:
            return runSearch(options, out, err, showProgress, outputIsTerminal);
        case Command::Suggest:
            return runSuggest(options, out, err);
        case Command::Export:
            return runExport(options, out, err, outputIsTerminal);
        case Command::Status:
            return runStatus(options, out, err);
    }
    // Reached only for a command value that the switch does not list.
    return kExitUsage;
}

}  // namespace sh::cli
