#pragma once

// The program's start-up and message loop, shared by main() and the start-up benchmark.

#include <functional>
#include <optional>

class QTranslator;

namespace sh::app {

class MainWindow;

// Sets what Qt WebEngine needs before the QApplication exists: no Chromium sandbox when
// running as root (it refuses to start otherwise), shared GL contexts for the view.
void prepareWebEngine();

// Installs Qt's own translations (qtbase_<language>.qm from Qt's translations folder,
// Debian's qt6-translations-l10n) for QLocale(), so that a message box's button reads
// 确定 on a Chinese desktop. Needs the application object, which owns the translator.
// QLocale() follows LC_ALL, LC_MESSAGES and LANG without asking the C library, so it
// works where the locale itself was never generated. Returns the installed translator,
// or null when there is no translation for the language (Qt's English texts stay).
QTranslator* installQtTranslations();

// True when Qt can be expected to find a screen: a local X display that answers, a remote
// one, a Wayland session or a platform chosen explicitly. Otherwise Qt would abort.
bool displayAvailable(int argc, char** argv);

// Answers --help and --version (also -h, -v, -help, -version) on standard output, without
// a display and without starting the window; returns the exit status then. nullopt when
// neither was asked for: the program goes on to start.
std::optional<int> answerInformationOptions(int argc, char** argv);

// Starts the program and runs its message loop until the window is closed; returns the
// process's exit code. afterShown runs once the window is on the screen.
int runProgram(int argc, char** argv, const std::function<void(MainWindow&)>& afterShown = {});

}  // namespace sh::app
