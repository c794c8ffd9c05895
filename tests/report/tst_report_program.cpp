// The report program as the office runs it: its exit status, its one-line
// messages, the PDFs it writes for one job and for a re-test, the summary of
// a folder, --help and --version, and the paper its locale chooses.

#include "support/pdf_text.h"
#include "vk880_version.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// status stays -1 when the program did not finish within the wait or did not exit normally, so any
// QCOMPARE on it fails instead of matching a real exit code. errLines drops empty pieces, so a
// message ending in one newline gives exactly one entry.
struct Run {
    int status = -1;
    QString out;
    QStringList errLines;
};

QString fixture(const char* name)
{
    // Only joins the build-time data folder with the name and never checks that the file exists,
    // which the "missing" and "no folder" rows depend on.
    return QStringLiteral(VK880_REPORT_DATA "/") + QLatin1String(name);
}

// env is taken by value, so adding to LSAN_OPTIONS here never changes the caller's environment;
// the paper tests pass their own trimmed copy.
Run report(const QStringList& arguments,
           QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
{
    // Under the leak checker the program's stderr stays its own: no list of
    // the suppressions the toolkit's libraries needed.
    if (env.contains(QStringLiteral("LSAN_OPTIONS")))
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   env.value(QStringLiteral("LSAN_OPTIONS")) + QStringLiteral(":print_suppressions=0"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(VK880_REPORT_PROGRAM), arguments);
    Run run;
    // Waits up to two minutes. On a timeout or a crash it returns the default Run, with empty
    // output and status -1.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.status = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.errLines = QString::fromUtf8(process.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return run;
}

} // namespace

class tst_ReportProgram : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void oneJob_data();
    void oneJob();
    void comparison_data();
    void comparison();
    void summaryOfAFolder();
    void neverWritesOverAResultFile();
    void usage_data();
    void usage();
    void helpAndVersion();
    void paperFromLocale_data();
    void paperFromLocale();

private:
    // One temporary folder for the whole run holds every PDF written; oneJob and comparison name
    // files after the data tag so rows do not collide, while every paperFromLocale row reuses
    // paper.pdf.
    QTemporaryDir out;
};

void tst_ReportProgram::initTestCase()
{
    // A non-empty answer from pdfToolProblem fails the setup, so no case runs; pdfText and pdfinfo
    // below depend on those tools.
    const QString problem = pdfToolProblem();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(out.isValid());
}

// Status 0 means verified, 1 means written but not verified, and 2 means no PDF at all. An empty
// message means stderr must be empty.
void tst_ReportProgram::oneJob_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("pdf");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("pdfSays");

    QTest::newRow("verified") << fixture("job_before.csv") << 0 << true << ""
                              << "Verified: unchanged since saved";
    QTest::newRow("changed") << fixture("job_tampered.csv") << 1 << true
                             << "report: " + fixture("job_tampered.csv")
                                    + ": NOT VERIFIED: this file was changed after it was saved"
                             << "NOT VERIFIED: this file was changed after it was saved";
    // A CSV without the column header line is refused outright: status 2 and no PDF, unlike a
    // changed result file, which is still written.
    QTest::newRow("foreign") << fixture("contacts.csv") << 2 << false
                             << "report: " + fixture("contacts.csv")
                                    + ": not a result file (it has no column header line)"
                             << "";
    QTest::newRow("missing") << fixture("gone.csv") << 2 << false
                             << "report: " + fixture("gone.csv")
                                    + ": cannot be read (No such file or directory)"
                             << "";
}

void tst_ReportProgram::oneJob()
{
    QFETCH(QString, input);
    QFETCH(int, status);
    QFETCH(bool, pdf);
    QFETCH(QString, message);
    QFETCH(QString, pdfSays);
    // The data tag names the output, e.g. the "changed" row writes changed.pdf.
    const QString output = out.filePath(QStringLiteral("%1.pdf").arg(QTest::currentDataTag()));
    const Run run = report({input, QStringLiteral("-o"), output});
    QCOMPARE(run.status, status);
    // Either no stderr line or exactly the one expected, so extra warnings also fail the row.
    QCOMPARE(run.errLines, message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(QFile::exists(output), pdf);
    if (pdf) {
        const QString text = pdfText(output);
        QVERIFY2(text.contains(pdfSays), qPrintable(text.left(300)));
        // Every PDF written, the tampered one included, must report 30 positions.
        QVERIFY(text.contains(QLatin1String("Positions tested 30")));
    }
}

void tst_ReportProgram::comparison_data()
{
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("same cable") << fixture("job_after.csv") << 0 << "";
    QTest::newRow("other site") << fixture("other_site.csv") << 2
                                << "report: " + fixture("job_before.csv") + " and " + fixture("other_site.csv")
                                       + " are not the same cable: the site differs (\"Pit 4\" in "
                                         "job_before.csv, \"Pit 9\" in other_site.csv)";
    // A fault edited away after saving: the report is written, with the banner.
    QTest::newRow("fault edited away") << fixture("job_after_edited.csv") << 1
                                       << "report: " + fixture("job_after_edited.csv")
                                              + ": NOT VERIFIED: this file was changed after it was saved";
    // job_tampered.csv also fails its check, yet the site mismatch is what is reported, with
    // status 2 and no PDF, so the cable check comes before any report is written.
    QTest::newRow("changed after") << fixture("job_tampered.csv") << 2
                                   << "report: " + fixture("job_before.csv") + " and "
                                          + fixture("job_tampered.csv")
                                          + " are not the same cable: the site differs (\"Pit 4\" in "
                                            "job_before.csv, \"Pit 5\" in job_tampered.csv)";
}

void tst_ReportProgram::comparison()
{
    QFETCH(QString, after);
    QFETCH(int, status);
    QFETCH(QString, message);
    const QString output = out.filePath(QStringLiteral("changes-%1.pdf").arg(QTest::currentDataTag()));
    const Run run = report({fixture("job_before.csv"), after, QStringLiteral("--output"), output});
    QCOMPARE(run.status, status);
    QCOMPARE(run.errLines, message.isEmpty() ? QStringList() : QStringList{message});
    // A PDF exists for statuses 0 and 1 and never for 2.
    QCOMPARE(QFile::exists(output), status != 2);
    const QString text = pdfText(output);
    if (status == 0) {
        // The counts come from comparing job_before.csv with job_after.csv: 5 fixed, 1 newly
        // faulty, 3 still faulty.
        for (const char* group : {"Fixed (5)", "Newly faulty (1)", "Still faulty (3)"})
            QVERIFY2(text.contains(QLatin1String(group)), group);
        QVERIFY(!text.contains(QLatin1String("NOT VERIFIED")));
    } else if (status == 1) {
        QVERIFY(text.contains(QLatin1String(
            "NOT VERIFIED: this file was changed after it was saved (job_after_edited.csv)")));
        // The banner names each input by file name, so a before file that passes its check is
        // shown as verified next to the edited after file.
        QVERIFY(text.contains(QLatin1String("job_before.csv: Verified: unchanged since saved")));
        QVERIFY(text.contains(QLatin1String("Newly faulty (0)")));
    }
}

void tst_ReportProgram::summaryOfAFolder()
{
    // A fresh folder holding two result files, one foreign CSV and a non-CSV file.
    QTemporaryDir day;
    for (const char* name : {"job_before.csv", "job_tampered.csv", "contacts.csv"})
        QVERIFY(QFile::copy(fixture(name), day.filePath(QLatin1String(name))));
    QFile notes(day.filePath(QStringLiteral("notes.txt")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not a result file, and not a csv either\n");
    notes.close();

    // notes.txt draws no stderr line at all, while contacts.csv does, and that line uses the bare
    // file name rather than the full path. Rows come out one per result file, with the header
    // first.
    const Run run = report({QStringLiteral("--summary"), day.path()});
    // Status is 1 because one listed file is NOT VERIFIED, even though contacts.csv was refused; a
    // refused file alone does not raise it to 2.
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out, QStringLiteral("file,verified,exchange,site,positions,errors\n"
                                     "job_before.csv,verified,Redfern,Pit 4,30,8\n"
                                     "job_tampered.csv,NOT VERIFIED,Redfern,Pit 5,30,8\n"));
    QCOMPARE(run.errLines, QStringList{QStringLiteral(
                               "report: contacts.csv: not a result file (it has no column header line)")});

    // Every file verified: status 0.
    QVERIFY(QFile::remove(day.filePath(QStringLiteral("job_tampered.csv"))));
    QVERIFY(QFile::remove(day.filePath(QStringLiteral("contacts.csv"))));
    // With only job_before.csv and notes.txt left, every result file is verified and the status
    // drops to 0.
    QCOMPARE(report({QStringLiteral("--summary"), day.path()}).status, 0);
}

void tst_ReportProgram::neverWritesOverAResultFile()
{
    QTemporaryDir dir;
    const QString job = dir.filePath(QStringLiteral("job.csv"));
    const QString after = dir.filePath(QStringLiteral("after.csv"));
    QVERIFY(QFile::copy(fixture("job_before.csv"), job));
    QVERIFY(QFile::copy(fixture("job_after.csv"), after));
    // The bytes are read before any run so that the final comparison can show that the refused
    // runs left job.csv untouched.
    const QByteArray kept = [&] {
        QFile f(job);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const QString said = QStringLiteral("report: %1: would overwrite the result file job.csv");

    // -o naming the input itself is refused; the message quotes the -o path as given and the
    // result file by its bare name.
    Run run = report({job, QStringLiteral("-o"), job});
    QCOMPARE(run.status, 2);
    QCOMPARE(run.errLines, QStringList{said.arg(job)});
    // The same file spelled with "/./" in the two-file form must still be recognised as the result
    // file, while the message repeats the spelling as given.
    run = report({job, after, QStringLiteral("-o"), dir.path() + QStringLiteral("/./job.csv")});
    QCOMPARE(run.status, 2);
    QCOMPARE(run.errLines, QStringList{said.arg(dir.path() + QStringLiteral("/./job.csv"))});
    QFile f(job);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), kept);

    // A folder that takes no new files, whoever runs the test.
    const QString nowhere = QStringLiteral("/proc/vk880-report.pdf");
    // The text after "cannot be written (" is the system's reason, which can vary between systems,
    // so only the prefix is compared.
    run = report({job, QStringLiteral("-o"), nowhere});
    QCOMPARE(run.status, 2);
    QCOMPARE(run.errLines.size(), 1);
    QVERIFY2(run.errLines.first().startsWith(QStringLiteral("report: ") + nowhere
                                              + QStringLiteral(": cannot be written (")),
             qPrintable(run.errLines.first()));
}

void tst_ReportProgram::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("nothing") << QStringList()
                             << "report: give one result file, or two to compare (see report --help)";
    QTest::newRow("three files") << QStringList{fixture("job_before.csv"), fixture("job_after.csv"),
                                                fixture("other_site.csv")}
                                 << "report: give one result file, or two to compare (see report --help)";
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--colour")}
                                    << "report: Unknown option 'colour'.";
    QTest::newRow("paper") << QStringList{fixture("job_before.csv"), QStringLiteral("--paper"),
                                          QStringLiteral("A5")}
                           << "report: unknown paper \"A5\": use A4 or Letter";
    QTest::newRow("summary and files") << QStringList{QStringLiteral("--summary"), QStringLiteral("."),
                                                      fixture("job_before.csv")}
                                       << "report: --summary takes a folder and nothing else";
    QTest::newRow("no folder") << QStringList{QStringLiteral("--summary"), fixture("gone")}
                               << "report: " + fixture("gone") + ": no such folder";
}

void tst_ReportProgram::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Run run = report(arguments);
    // Every usage row must give status 2, one stderr line and nothing on stdout.
    QCOMPARE(run.status, 2);
    QCOMPARE(run.errLines, QStringList{message});
    QVERIFY(run.out.isEmpty());
}

void tst_ReportProgram::helpAndVersion()
{
    const Run help = report({QStringLiteral("--help")});
    QCOMPARE(help.status, 0);
    // Only these pieces are looked for, so the rest of the help text can be reworded freely.
    for (const char* line : {"report JOB.csv -o JOB.pdf", "report BEFORE.csv AFTER.csv -o CHANGES.pdf",
                             "report --summary DIR", "--paper <SIZE>", "Exit status"})
        QVERIFY2(help.out.contains(QLatin1String(line)), line);
    const Run version = report({QStringLiteral("--version")});
    QCOMPARE(version.status, 0);
    // The version line is the program name, the build-time version string and one newline, with
    // nothing else on stdout.
    QCOMPARE(version.out, QStringLiteral("report " VK880_VERSION_STRING "\n"));
}

void tst_ReportProgram::paperFromLocale_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("paper");
    // The expected text is pdfinfo's "Page size" value: 612 x 792 points for Letter, 595 x 842 for
    // A4.
    QTest::newRow("LANG en_US") << "LANG" << "en_US.UTF-8" << "612 x 792 pts (letter)";
    QTest::newRow("LC_PAPER en_CA") << "LC_PAPER" << "en_CA.UTF-8" << "612 x 792 pts (letter)";
    QTest::newRow("LANG en_AU") << "LANG" << "en_AU.UTF-8" << "595 x 842 pts (A4)";
}

void tst_ReportProgram::paperFromLocale()
{
    QFETCH(QString, variable);
    QFETCH(QString, locale);
    QFETCH(QString, paper);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // All three locale variables are removed first so that only the row's variable decides; e.g.
    // LC_PAPER=en_CA.UTF-8 alone must still give Letter.
    for (const char* name : {"LC_ALL", "LC_PAPER", "LANG"})
        env.remove(QLatin1String(name));
    env.insert(variable, locale);
    const QString output = out.filePath(QStringLiteral("paper.pdf"));
    QCOMPARE(report({fixture("job_before.csv"), QStringLiteral("-o"), output}, env).status, 0);
    QProcess info;
    // pdfinfo is looked up on PATH and given up to a minute; the spacing after "Page size:"
    // matches how it aligns its output.
    info.start(QStringLiteral("pdfinfo"), {output});
    QVERIFY(info.waitForFinished(60000));
    const QString said = QString::fromUtf8(info.readAllStandardOutput());
    QVERIFY2(said.contains(QStringLiteral("Page size:       ") + paper), qPrintable(said));
}

QTEST_GUILESS_MAIN(tst_ReportProgram)
#include "tst_report_program.moc"
