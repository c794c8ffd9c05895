// The command line both programs take: each option, combinations, and the
// mistakes that stop a program before its window with one line and status 2.
#include "drivers/driver_selection.h"
#include "drivers/program_options.h"
#include "link/ftdi_driver.h"
#include "link/link_log.h"
#include "sim/sim_log.h"
#include "sim/sim_driver.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

using Action = ProgramOptions::Action;
// Registering the enum and the description struct lets them be used as QTest data columns and read
// back with QFETCH.
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(ProgramDescription)

namespace {
// A resource path that plays two parts: an explicit --simulate argument in the parse rows, and the
// updater's default scenario in kUpdater.
const char *const kBuiltInScenario = ":/sim/scenarios/one_card.json";
// The mapper has no default scenario. So simulating it without naming one leaves the scenario
// variable empty, as the first simulate row expects. Its version is what --version prints after
// the program name.
const ProgramDescription kMapper{QStringLiteral("Maps cables."), QStringLiteral("9.8.7"), QString()};
// The updater's default scenario is the built-in one. When --simulate names nothing, that path is
// what lands in the scenario variable.
const ProgramDescription kUpdater{QStringLiteral("Updates cards."), QStringLiteral("9.8.7"),
                                  QString::fromLatin1(kBuiltInScenario)};
} // namespace

class tst_ProgramOptions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void parse_data();
    void parse();
    void simulateNamesTheDriverAsTheEnvironmentWould_data();
    void simulateNamesTheDriverAsTheEnvironmentWould();
    void verboseTurnsOnDebugOutput();

private:
    // Returns the full path of the written file, or an empty string if the file could not be
    // opened or not every byte was written. initTestCase treats the empty string as failure.
    QString writeFile(const QString &name, const QByteArray &content);
    // Lives as long as the test object, so the files written once in initTestCase exist for every
    // data row.
    QTemporaryDir dir;
};

QString tst_ProgramOptions::writeFile(const QString &name, const QByteArray &content)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return file.fileName();
}

void tst_ProgramOptions::initTestCase()
{
    // Runs once before any data function, so parse_data can name job.json and broken.json by path
    // and expect them to exist.
    QVERIFY(dir.isValid());
    QVERIFY(!writeFile(QStringLiteral("job.json"), SimDriver::defaultScenarioJson()).isEmpty());
    // A JSON array cut short, so the file exists but cannot be read as a scenario.
    QVERIFY(!writeFile(QStringLiteral("broken.json"), "{ \"controllers\": [").isEmpty());
}

void tst_ProgramOptions::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    QTest::addColumn<bool>("simulate");
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<QString>("text");

    const QString job = dir.filePath(QStringLiteral("job.json"));
    const QString broken = dir.filePath(QStringLiteral("broken.json"));
    // Never written, so --simulate with this path must fail as a missing file.
    const QString missing = dir.filePath(QStringLiteral("no-such-job.json"));
    const QString builtIn = QLatin1String(kBuiltInScenario);
    // An empty expected text passes the contains() check for any text. Run rows instead get their
    // text checked for emptiness in parse().
    const QString none;

    QTest::newRow("nothing: the window on the environment's driver")
        << QStringList() << Action::Run << false << none << false << none;
    // For help, the expected text is only one option name that the help must mention.
    QTest::newRow("--help") << QStringList{"--help"} << Action::ShowHelp << false << none << false
                            << "--simulate";
    QTest::newRow("-h") << QStringList{"-h"} << Action::ShowHelp << false << none << false
                        << "--verbose";
    // Help is decided before the scenario is checked, so a missing file does not turn this into a
    // failure, and no scenario is recorded.
    QTest::newRow("help wins over a bad scenario")
        << QStringList{"--simulate", missing, "--help"} << Action::ShowHelp << false << none
        << false << "--version";
    // The program name comes from the first argument ("/usr/bin/mapper" gives "mapper") and the
    // version from kMapper.
    QTest::newRow("--version") << QStringList{"--version"} << Action::ShowVersion << false << none
                               << false << "mapper 9.8.7\n";
    QTest::newRow("--simulate: the built-in default")
        << QStringList{"--simulate"} << Action::Run << true << none << false << none;
    QTest::newRow("--simulate a built-in scenario")
        << QStringList{"--simulate", builtIn} << Action::Run << true << builtIn << false << none;
    QTest::newRow("--simulate a scenario file")
        << QStringList{"--simulate", job} << Action::Run << true << job << false << none;
    // The scenario is taken from the positional arguments, so its place relative to --simulate
    // does not matter.
    QTest::newRow("scenario before the option")
        << QStringList{job, "--simulate"} << Action::Run << true << job << false << none;
    QTest::newRow("--verbose") << QStringList{"--verbose"} << Action::Run << false << none << true
                               << none;
    QTest::newRow("--verbose --simulate")
        << QStringList{"--verbose", "--simulate", job} << Action::Run << true << job << true << none;

    // Every failure text starts with the program name and a colon, taken from the first argument
    // as for --version.
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << Action::Fail << false << none
                                    << false << "mapper: Unknown option 'frobnicate'.";
    QTest::newRow("Qt's window-system options are not offered")
        << QStringList{"--help-all"} << Action::Fail << false << none << false
        << "mapper: Unknown option 'help-all'.";
    // Several unknown short options in one argument are reported together in one message.
    QTest::newRow("unknown short options") << QStringList{"-xq"} << Action::Fail << false << none
                                           << false << "mapper: Unknown options: x, q.";
    // The scenario has to be a separate argument; the "=value" form is refused outright.
    QTest::newRow("value glued to --simulate")
        << QStringList{"--simulate=" + job} << Action::Fail << false << none << false
        << "mapper: Unexpected value after '--simulate'.";
    QTest::newRow("argument without --simulate")
        << QStringList{job} << Action::Fail << false << none << false
        << "mapper: Unexpected argument '" + job + "'.";
    // The count in the message is the number of positional arguments given.
    QTest::newRow("two scenarios") << QStringList{"--simulate", job, builtIn} << Action::Fail
                                   << false << none << false
                                   << "mapper: --simulate takes one scenario, not 2.";
    // Only the prefix is compared. The reason after the colon comes from reading the file and is
    // not pinned down here.
    QTest::newRow("missing scenario file")
        << QStringList{"--simulate", missing} << Action::Fail << false << none << false
        << "mapper: The simulator scenario " + missing + " could not be used: ";
    QTest::newRow("scenario file that is no scenario")
        << QStringList{"--simulate", broken} << Action::Fail << false << none << false
        << "mapper: The simulator scenario " + broken + " could not be used: ";
}

void tst_ProgramOptions::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(Action, action);
    QFETCH(bool, simulate);
    QFETCH(QString, scenario);
    QFETCH(bool, verbose);
    QFETCH(QString, text);

    // The program path is prepended as the first argument, since parsing takes the program name
    // from it.
    const ProgramOptions options = parseProgramOptions(
        QStringList{QStringLiteral("/usr/bin/mapper")} + arguments, kMapper);
    QCOMPARE(options.action, action);
    QCOMPARE(options.simulate, simulate);
    QCOMPARE(options.scenario, scenario);
    QCOMPARE(options.verbose, verbose);
    // A substring check. On failure the whole text is printed, so a mismatch can be read directly.
    QVERIFY2(options.text.contains(text), qPrintable(options.text));

    switch (action) {
    case Action::Run:
        QVERIFY(options.text.isEmpty());
        break;
    case Action::Fail:
        // One line on standard error, and a status a script can tell from success.
        QVERIFY(!options.text.contains(QLatin1Char('\n')));
        // Failures print their one line and return the bad-command-line status, while help and
        // version return 0.
        QCOMPARE(finishProgramOptions(options), kExitBadCommandLine);
        break;
    case Action::ShowHelp:
    case Action::ShowVersion:
        QCOMPARE(finishProgramOptions(options), 0);
        break;
    }
}

void tst_ProgramOptions::simulateNamesTheDriverAsTheEnvironmentWould_data()
{
    QTest::addColumn<ProgramDescription>("program");
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QByteArray>("environmentScenario");
    // Mapper without a scenario: the stale scenario variable is cleared, and qgetenv then returns
    // an empty array.
    QTest::newRow("mapper: the simulator's default")
        << kMapper << QString() << QByteArray();
    QTest::newRow("updater: its one-card default")
        << kUpdater << QString() << QByteArray(kBuiltInScenario);
    // A named scenario replaces the program's default, even for a program that has none.
    QTest::newRow("named scenario")
        << kMapper << QString::fromLatin1(kBuiltInScenario) << QByteArray(kBuiltInScenario);
}

void tst_ProgramOptions::simulateNamesTheDriverAsTheEnvironmentWould()
{
    QFETCH(ProgramDescription, program);
    QFETCH(QString, scenario);
    QFETCH(QByteArray, environmentScenario);

    // A technician's shell may name a real controller and an old scenario;
    // the command line wins.
    qputenv("VK880_DRIVER", "libftdi");
    // Both variables hold values the options must overwrite, so the test proves the command line
    // takes priority over the shell.
    qputenv("VK880_SIM_SCENARIO", "old-job.json");
    // The first argument says updater even for kMapper rows: the description passed in, not the
    // program name, decides the default scenario.
    QStringList arguments{QStringLiteral("updater"), QStringLiteral("--simulate")};
    if (!scenario.isEmpty())
        arguments << scenario;
    const ProgramOptions options = parseProgramOptions(arguments, program);
    QCOMPARE(options.action, Action::Run);
    // Applying the options rewrites the environment, which is where driver selection reads its
    // choice.
    applyProgramOptions(options);

    QCOMPARE(qgetenv("VK880_DRIVER"), QByteArray("sim"));
    QCOMPARE(qgetenv("VK880_SIM_SCENARIO"), environmentScenario);
    QString why;
    // Built from the same variables a plain run would use, so the simulator must come out. why
    // explains a failure in the message.
    std::unique_ptr<FtdiDriver> driver = makeDriverFromEnvironment(&why);
    QVERIFY2(dynamic_cast<SimDriver *>(driver.get()), qPrintable(why));
    // Cleared so the variables set here do not leak into later tests.
    qunsetenv("VK880_DRIVER");
    qunsetenv("VK880_SIM_SCENARIO");
}

void tst_ProgramOptions::verboseTurnsOnDebugOutput()
{
    // The link's and the simulator's own categories, quiet by default, and
    // one that is not ours.
    QLoggingCategory other("qt.widgets", QtWarningMsg);
    QVERIFY(!lcLink().isDebugEnabled());
    QVERIFY(!lcSim().isDebugEnabled());

    // Applying options without --verbose must leave debug output off.
    applyProgramOptions(parseProgramOptions({QStringLiteral("mapper")}, kMapper));
    QVERIFY(!lcLink().isDebugEnabled());

    applyProgramOptions(
        parseProgramOptions({QStringLiteral("mapper"), QStringLiteral("--verbose")}, kMapper));
    QVERIFY(lcLink().isDebugEnabled());
    QVERIFY(lcSim().isDebugEnabled());
    QVERIFY(!other.isDebugEnabled());
    // Empty filter rules restore the categories' defaults, so later tests start quiet again.
    QLoggingCategory::setFilterRules(QString());
}

// Runs on a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(tst_ProgramOptions)
#include "tst_program_options.moc"
