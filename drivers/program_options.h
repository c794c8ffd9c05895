#pragma once
// The command line both programs take, read before any window opens:
//   -h, --help                 the options, then exit
//   -v, --version              the program name and release, then exit
//   --simulate [SCENARIO]      run on the simulated hardware, the same as
//                              VK880_DRIVER=sim with VK880_SIM_SCENARIO=SCENARIO
//   --verbose                  debug output of the vk880.* logging categories
// A bad option or an unusable scenario stops the program with one line on
// standard error and exit status 2.

#include <QString>
#include <QStringList>

struct ProgramOptions {
    enum class Action { Run, ShowHelp, ShowVersion, Fail };
    Action action = Action::Run;
    // The help text, the version line or the one-line error.
    QString text;
    bool simulate = false;
    // With simulate: the scenario file or resource, or empty for the
    // simulator's built-in default.
    QString scenario;
    bool verbose = false;
};

// Exit status of a program stopped by a bad command line.
constexpr int kExitBadCommandLine = 2;

// The debug rule --verbose sets.
extern const char *const kVerboseLoggingRules;

// What a program says of itself on the command line.
struct ProgramDescription {
    QString summary;
    QString version;
    // The scenario --simulate runs when none is named; empty: the simulator's
    // built-in default.
    QString defaultScenario;
};

// Reads arguments as QCoreApplication::arguments() gives them, the program
// first. A --simulate scenario is loaded here once so an unusable one is
// refused before the program starts. Needs a QCoreApplication for the help text.
ProgramOptions parseProgramOptions(const QStringList &arguments,
                                   const ProgramDescription &program);

// parseProgramOptions() for main(), before its QApplication exists: help and
// version need no display.
ProgramOptions readProgramOptions(int argc, char *argv[], const ProgramDescription &program);

// For an action other than Run: prints the help or version on standard
// output, or the error on standard error, and returns the exit status.
int finishProgramOptions(const ProgramOptions &options);

// For Run: --simulate names the simulator in the environment the driver is
// chosen from, --verbose turns on the debug rules.
void applyProgramOptions(const ProgramOptions &options);
