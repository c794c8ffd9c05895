// report: printable reports of signed result files, for the office.
//   report JOB.csv -o JOB.pdf            one job
//   report BEFORE.csv AFTER.csv -o X.pdf a re-test after repair
//   report --summary DIR                 one CSV line per result file

#include "report/report_pdf.h"
#include "report/report_reading.h"
#include "vk880_version.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>

namespace {

// Exit statuses, also listed in --help.
constexpr int kExitDone = 0;
// Returned when a digest check fails or a summary file cannot be read.
constexpr int kExitNotVerified = 1;
// Returned when nothing was written.
constexpr int kExitRefused = 2;

const char* const kProgramName = "report";

const char* const kDescription =
    "Printable reports of VK880 result files.\n"
    "\n"
    "  report JOB.csv -o JOB.pdf\n"
    "      The job's report: header, summary, the colour map of each cable and the\n"
    "      faulty positions in words. The file's digest is checked first.\n"
    "  report BEFORE.csv AFTER.csv -o CHANGES.pdf\n"
    "      A re-test after repair: the positions fixed, newly faulty and still faulty.\n"
    "      Refused when the two files are not the same cable.\n"
    "  report --summary DIR\n"
    "      One CSV line per result file (*.csv) in DIR, to standard output:\n"
    "      file, verified, exchange, site, positions, errors.\n"
    "\n"
    "The paper is Letter or A4 as the locale has it (LC_ALL, LC_PAPER, LANG),\n"
    "unless --paper says otherwise.\n"
    "\n"
    "Exit status: 0 done and every file verified; 1 a file failed its digest\n"
    "check (its PDF is still written, with a NOT VERIFIED banner on every page),\n"
    "or a summary met a file it could not read; 2 nothing written: a usage\n"
    "error, a file that cannot be read or is no result file, files of different\n"
    "cables, or a PDF that cannot be written.";

// Writes one line to stderr in the local 8-bit encoding, as "report: subject: reason", or as
// "report: reason" when the subject is empty.
void complain(const QString& subject, const QString& reason)
{
    const QString line = QString::fromLatin1(kProgramName) + QStringLiteral(": ")
        + (subject.isEmpty() ? QString() : subject + QStringLiteral(": ")) + reason + QLatin1Char('\n');
    std::fputs(line.toLocal8Bit().constData(), stderr);
}

// The program speaks in one-line messages of its own; the toolkit's chatter
// about the desktop it runs without (no runtime folder, no screen) is not for
// the office. Critical and fatal messages still go out.
void quietToolkit(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Debug, info and warning messages are dropped.
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fputs((message + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
}

// Loads a result file into job. On failure it names the file and the loader's problem on stderr.
bool load(const QString& path, ReportJob* job)
{
    QString problem;
    if (loadResultJob(path, job, &problem))
        return true;
    complain(path, problem);
    return false;
}

// Lists each result file of a folder as a CSV line on stdout. A file that will not load is named
// on stderr and skipped, the run goes on, and the status becomes 1.
int summary(const QString& folder)
{
    const QDir dir(folder);
    if (!QFileInfo(folder).isDir()) {
        complain(folder, QStringLiteral("no such folder"));
        return kExitRefused;
    }
    QTextStream out(stdout);
    out.setCodec("UTF-8");
    // The header line is printed even when the folder holds no result file.
    out << summaryHeader() << '\n';
    int status = kExitDone;
    // Both case spellings are matched, hidden files included, in name order.
    const QFileInfoList files = dir.entryInfoList({QStringLiteral("*.csv"), QStringLiteral("*.CSV")},
                                                  QDir::Files | QDir::Readable | QDir::Hidden,
                                                  QDir::Name);
    for (const QFileInfo& file : files) {
        ReportJob job;
        QString problem;
        if (!loadResultJob(file.filePath(), &job, &problem)) {
            // Stdout is flushed before the message, so the lines already listed come out ahead of
            // it when both streams share a terminal.
            out.flush();
            complain(file.fileName(), problem);
            status = kExitNotVerified;
            continue;
        }
        out << summaryLine(file.fileName(), job) << '\n';
        // A loaded but unverified file still gets its line and also sets status 1.
        if (!job.verified)
            status = kExitNotVerified;
    }
    return status;
}

// Example: "/data/JOB.v2.csv" gives "/data/JOB.v2.pdf", because only the last suffix is dropped. A
// bare "JOB.csv" gives "./JOB.pdf".
QString defaultOutput(const QString& input)
{
    const QFileInfo info(input);
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".pdf");
}

} // namespace

int main(int argc, char* argv[])
{
    // No window is ever shown: without a display the offscreen platform serves.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Installed before the application object exists, so its startup messages are filtered too.
    qInstallMessageHandler(quietToolkit);
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgramName));
    QCoreApplication::setApplicationVersion(QStringLiteral(VK880_VERSION_STRING));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption outputOption({QStringLiteral("o"), QStringLiteral("output")},
                                          QStringLiteral("Write the PDF to FILE (default: the "
                                                         "last result file's name with .pdf)."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption summaryOption(QStringLiteral("summary"),
                                           QStringLiteral("List the result files of DIR as CSV."),
                                           QStringLiteral("DIR"));
    const QCommandLineOption paperOption(QStringLiteral("paper"),
                                         QStringLiteral("Paper size: A4 or Letter."),
                                         QStringLiteral("SIZE"));
    parser.addOptions({outputOption, summaryOption, paperOption});
    parser.addPositionalArgument(QStringLiteral("JOB.csv"), QStringLiteral("A result file."),
                                 QStringLiteral("JOB.csv | BEFORE.csv AFTER.csv"));
    // parse is used rather than process, so errors take the program's own message format. Help and
    // version are then handled by hand, and showHelp and showVersion exit the program.
    if (!parser.parse(QCoreApplication::arguments())) {
        complain(QString(), parser.errorText());
        return kExitRefused;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(kExitDone);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    const QStringList files = parser.positionalArguments();
    if (parser.isSet(summaryOption)) {
        // A summary takes neither positional files nor -o.
        if (!files.isEmpty() || parser.isSet(outputOption)) {
            complain(QString(), QStringLiteral("--summary takes a folder and nothing else"));
            return kExitRefused;
        }
        return summary(parser.value(summaryOption));
    }
    if (files.isEmpty() || files.size() > 2) {
        complain(QString(), QStringLiteral("give one result file, or two to compare "
                                           "(see report --help)"));
        return kExitRefused;
    }

    ReportOptions options;
    options.creator = QStringLiteral("VK880 report ") + QStringLiteral(VK880_VERSION_STRING);
    // The locale's paper is the default; --paper overrides it and is matched without regard to
    // case.
    options.pageSize = QPageSize(paperForLocale(paperLocaleName()));
    if (parser.isSet(paperOption)) {
        const QString paper = parser.value(paperOption).toLower();
        if (paper == QLatin1String("a4")) {
            options.pageSize = QPageSize(QPageSize::A4);
        } else if (paper == QLatin1String("letter")) {
            options.pageSize = QPageSize(QPageSize::Letter);
        } else {
            complain(QString(), QStringLiteral("unknown paper \"%1\": use A4 or Letter")
                                    .arg(parser.value(paperOption)));
            return kExitRefused;
        }
    }
    // For a comparison, the default name comes from the AFTER file.
    const QString output =
        parser.isSet(outputOption) ? parser.value(outputOption) : defaultOutput(files.last());

    ReportJob first;
    // A file that will not load stops the run before any PDF is written.
    if (!load(files.first(), &first))
        return kExitRefused;
    QString error;
    if (files.size() == 1) {
        if (!writeJobReport(first, output, options, &error)) {
            complain(output, error);
            return kExitRefused;
        }
        // The unverified PDF is already on disk; only the status and the banner text on stderr
        // tell the caller.
        if (!first.verified) {
            complain(files.first(), QString::fromLatin1(kNotVerifiedBanner));
            return kExitNotVerified;
        }
        return kExitDone;
    }

    ReportJob second;
    if (!load(files.last(), &second))
        return kExitRefused;
    // The cable check comes before writing, so mismatched files leave no PDF.
    const QString reason = differentCableReason(first, second);
    if (!reason.isEmpty()) {
        complain(QString(), QStringLiteral("%1 and %2 are not the same cable: %3")
                                .arg(files.first(), files.last(), reason));
        return kExitRefused;
    }
    if (!writeComparisonReport(first, second, output, options, &error)) {
        complain(output, error);
        return kExitRefused;
    }
    int status = kExitDone;
    // Each unverified file is named on its own line, and either one makes the status 1.
    for (const auto& checked : {qMakePair(files.first(), first.verified),
                                qMakePair(files.last(), second.verified)})
        if (!checked.second) {
            complain(checked.first, QString::fromLatin1(kNotVerifiedBanner));
            status = kExitNotVerified;
        }
    return status;
}
