// How long the office waits for a report: a 2400-position job (120 line
// cards of 20 pairs, one pair in ten faulty) from its signed file to a
// finished PDF, and a summary over a day of 1000 result files of 100
// positions each. Files are written by the mapper's own writer first; only
// reading, checking and reporting are timed.
//
// Run on one core: QT_QPA_PLATFORM=offscreen taskset -c 0 ./bench_report

#include "mapper/export_csv.h"
#include "report/report_pdf.h"
#include "report/report_reading.h"
#include "tests/mapper/result_job_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kBigCards = 120;
constexpr int kPairsPerCard = 20;
constexpr int kFaultEvery = 10;
constexpr int kDayFiles = 1000;
constexpr int kDayFileCards = 5;
constexpr int kRuns = 5;

// A job of `cards` cards on cable X, every kFaultEvery-th pair swapped with
// the next one.
void fillJob(ResultJob& job, int cards)
{
    const QString x = QStringLiteral("X");
    for (int card = 0; card < cards; ++card) {
        job.addCard(x);
        for (int i = 0; i < kPairsPerCard; ++i) {
            const int pair = card * kPairsPerCard + i + 1;
            if (pair % kFaultEvery == 0)
                job.addCell(x, card, pair, {pair + 1, "A", x, pair + 1, "B", x}, "P/P",
                            QString::number(pair + 1), "error-committed", true, 16, 24);
            else
                job.addSuccess(x, card, pair);
        }
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    // One big job.
    ResultJob big;
    fillJob(big, kBigCards);
    ExportCSV writer;
    if (!big.saveAutomatic(writer, dir.path(), QStringLiteral("20261212_102030")))
        return 1;
    const QString bigFile = writer.lastSavePath();
    std::vector<double> reportMs;
    int positions = 0;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        ReportJob job;
        QString problem;
        if (!loadResultJob(bigFile, &job, &problem)
            || !writeJobReport(job, dir.filePath(QStringLiteral("big.pdf")), ReportOptions(), &problem)) {
            std::fprintf(stderr, "report failed: %s\n", qPrintable(problem));
            return 1;
        }
        reportMs.push_back(timer.nsecsElapsed() / 1e6);
        positions = job.positions().size();
    }
    std::printf("job report: %d positions from file to PDF (%lld bytes): median %.0f ms of %d runs\n",
                positions, static_cast<long long>(QFileInfo(dir.filePath(QStringLiteral("big.pdf"))).size()),
                median(reportMs), kRuns);

    // A day's folder.
    QDir day(dir.filePath(QStringLiteral("day")));
    day.mkpath(QStringLiteral("."));
    ResultJob small;
    fillJob(small, kDayFileCards);
    for (int i = 0; i < kDayFiles; ++i) {
        ExportCSV dayWriter;
        const QString site = QStringLiteral("Pit %1").arg(i);
        if (!small.saveAutomatic(dayWriter, day.path(), QStringLiteral("20261212_102030"),
                                 QStringLiteral("Redfern"), site))
            return 1;
    }
    std::vector<double> summaryMs;
    int listed = 0;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        listed = 0;
        QString out;
        for (const QFileInfo& file : day.entryInfoList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name)) {
            ReportJob job;
            QString problem;
            if (loadResultJob(file.filePath(), &job, &problem)) {
                out += summaryLine(file.fileName(), job) + QLatin1Char('\n');
                ++listed;
            }
        }
        summaryMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("summary: %d files of %d positions: median %.0f ms of %d runs\n", listed,
                kDayFileCards * kPairsPerCard, median(summaryMs), kRuns);
    return 0;
}
