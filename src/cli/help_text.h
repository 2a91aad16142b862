#pragma once

// The --help texts of the program and of each command.

#include <iosfwd>

namespace sh::cli {

void printMainHelp(std::ostream& out);
void printSearchHelp(std::ostream& out);
void printSuggestHelp(std::ostream& out);
void printExportHelp(std::ostream& out);
void printStatusHelp(std::ostream& out);

}  // namespace sh::cli
