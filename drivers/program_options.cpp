/*
 * Turns the command line into a ProgramOptions value: readProgramOptions parses it under a
 * short-lived core application, finishProgramOptions prints the help, version or error text and
 * gives the exit code for those cases, and applyProgramOptions hands a run's choices to the rest
 * of the program through environment variables and logging rules. The reader's QCoreApplication is
 * destroyed when readProgramOptions returns, so the program's own application object can be
 * created afterwards.
 */
#include "drivers/program_options.h"

#include "drivers/driver_selection.h"
#include "link/ftdi_driver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cstdio>

// Turns on debug output for every logging category whose name starts with "vk880.", and only when
// --verbose is given.
const char *const kVerboseLoggingRules = "vk880.*.debug=true";

namespace {

// One line on standard error: the program's name, what was wrong and, for a
// mistake in the options themselves, where to look.
ProgramOptions failure(const QString &program, const QString &why, bool pointToHelp = true)
{
    ProgramOptions options;
    options.action = ProgramOptions::Action::Fail;
    // simplified() folds line breaks and repeated spaces in the reason, so the message stays one
    // line on standard error.
    options.text = program + QStringLiteral(": ") + why.simplified();
    if (pointToHelp)
        options.text += QStringLiteral(" See %1 --help.").arg(program);
    return options;
}

} // namespace

ProgramOptions parseProgramOptions(const QStringList &arguments,
                                   const ProgramDescription &description)
{
    // Only the file name of argv[0] is kept, so "/opt/bin/tool" reports as "tool"; an empty list
    // gives an empty name.
    const QString program = arguments.isEmpty() ? QString()
                                                : QFileInfo(arguments.first()).fileName();
    QCommandLineParser parser;
    parser.setApplicationDescription(description.summary);
    // Not addHelpOption(): its --help-all lists Qt's own window-system options,
    // which this parser, running before the window system, does not take.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help."));
    parser.addOption(help);
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption simulate(
        QStringLiteral("simulate"),
        QStringLiteral("Run on the simulated controller, line cards and GPS receiver, "
                       "with SCENARIO (a JSON file or a built-in :/sim/scenarios/ name); "
                       "without one, with %1.")
            .arg(description.defaultScenario.isEmpty() ? QStringLiteral("the built-in default")
                                                       : description.defaultScenario));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Write debug output of the link, the "
                                                    "simulator and the program to standard error."));
    parser.addOption(simulate);
    parser.addOption(verbose);
    parser.addPositionalArgument(QStringLiteral("SCENARIO"),
                                 QStringLiteral("The simulator scenario, after --simulate."),
                                 QStringLiteral("[--simulate [SCENARIO]]"));

    // parse() rather than process(): on an unknown option it returns false instead of exiting, so
    // the error still goes through finishProgramOptions and its exit code.
    if (!parser.parse(arguments))
        return failure(program, parser.errorText());

    ProgramOptions options;
    // Help is checked before version, so "--help --version" shows the help.
    if (parser.isSet(help)) {
        options.action = ProgramOptions::Action::ShowHelp;
        options.text = parser.helpText();
        return options;
    }
    if (parser.isSet(versionOption)) {
        options.action = ProgramOptions::Action::ShowVersion;
        options.text = program + QLatin1Char(' ') + description.version + QLatin1Char('\n');
        return options;
    }

    const QStringList rest = parser.positionalArguments();
    options.simulate = parser.isSet(simulate);
    options.verbose = parser.isSet(verbose);
    // A positional argument is only a scenario, so without --simulate "prog foo" fails with
    // "Unexpected argument 'foo'."
    if (!options.simulate && !rest.isEmpty())
        return failure(program, QStringLiteral("Unexpected argument '%1'.").arg(rest.first()));
    if (rest.size() > 1)
        return failure(program, QStringLiteral("--simulate takes one scenario, not %1.")
                                    .arg(rest.size()));
    // A bare --simulate takes the described default, which may be empty.
    if (options.simulate)
        options.scenario = rest.isEmpty() ? description.defaultScenario : rest.first();
    // Building the simulated driver now makes a bad scenario fail at startup; the options were
    // well formed, so the message does not point to --help.
    if (!options.scenario.isEmpty()) {
        QString why;
        if (!makeSimDriver(options.scenario, &why))
            return failure(program, why, false);
    }
    return options;
}

ProgramOptions readProgramOptions(int argc, char *argv[], const ProgramDescription &program)
{
    // A plain core application is enough to read the arguments and write the
    // help; the program's own QApplication comes after it is gone.
    QCoreApplication reader(argc, argv);
    return parseProgramOptions(QCoreApplication::arguments(), program);
}

int finishProgramOptions(const ProgramOptions &options)
{
    const QByteArray text = options.text.toLocal8Bit();
    // Only failures get a newline added; the help text and the version line already end in one.
    if (options.action == ProgramOptions::Action::Fail) {
        std::fprintf(stderr, "%s\n", text.constData());
        return kExitBadCommandLine;
    }
    std::fputs(text.constData(), stdout);
    std::fflush(stdout);
    return 0;
}

void applyProgramOptions(const ProgramOptions &options)
{
    if (options.simulate) {
        // An empty scenario unsets the variable, so a value inherited from the environment cannot
        // choose one.
        qputenv("VK880_DRIVER", "sim");
        if (options.scenario.isEmpty())
            qunsetenv("VK880_SIM_SCENARIO");
        else
            qputenv("VK880_SIM_SCENARIO", options.scenario.toLocal8Bit());
    }
    if (options.verbose)
        QLoggingCategory::setFilterRules(QLatin1String(kVerboseLoggingRules));
}
