// siteharvest-cli: the harvest and the keyword suggestions from the command line.

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/interrupt.h"
#include "text/event_pump.h"

int main(int argc, char** argv) {
    // Before any other thread starts, so that every thread leaves the signals to the
    // watcher.
    sh::cli::watchTerminationSignals();
    sh::cli::InterruptiblePump pump;
    sh::ScopedPump scoped(pump);
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return sh::cli::runCommandLine(args, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1,
                                   ::isatty(STDOUT_FILENO) == 1);
}
