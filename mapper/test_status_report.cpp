// TestStatus: File > Export Report... writes the PDF report of the job in the
// window. The report is made from the job's signed file, so what the office
// prints is what the file holds: a job with results that no file holds yet
// is saved first, as the auto-save does.

#include "mapper/test_status.h"

#include "report/report_pdf.h"
#include "report/report_reading.h"
#include "ui_test_status.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStatusBar>

namespace {

// The results and the job's identity start at this header line; the lines
// above it (save time, GPS stamp) are stamped at saving and say nothing about
// whether the results were saved.
const QByteArray kResultsStart = "\n# Listener Exchange:";

QByteArray resultsPart(const QByteArray& fileText)
{
    const int at = fileText.indexOf(kResultsStart);
    return at < 0 ? QByteArray() : fileText.mid(at);
}

} // namespace

QString TestStatus::resultFileOfJob()
{
    commitListenerCells();
    // The committed colours show at once; a talker at work keeps its table.
    if (m_mode == listenerRole)
        loadInitialListenerTable();
    const QByteArray window = resultsPart(ExportCSV::body(
        QString(), QString(), QString(), QString(), ui->ListenerExchangeEdit->text(),
        ui->ListenerSiteEdit->text(), ui->ListenerLayoutDropdown->currentText(),
        ui->TalkerLayoutDropdown->currentText(), job->listener.rows));

    QStringList candidates{openedFile};
    if (exporter && exporter->lastSaveResult() == ExportCSV::SaveResult::Written)
        candidates.prepend(exporter->lastSavePath());
    for (const QString &candidate : qAsConst(candidates)) {
        QFile file(candidate);
        if (candidate.isEmpty() || !file.open(QIODevice::ReadOnly))
            continue;
        if (resultsPart(file.readAll()) == window && ExportCSV(nullptr).verify(candidate))
            return candidate;
    }
    if (!saveToDefaultPath(gpsDate + QLatin1Char(' ') + gpsTime)) {
        showSaveFailure();
        return QString();
    }
    statusBar()->showMessage(tr("Saved to ") + QDir::toNativeSeparators(exporter->lastSavePath()));
    return exporter->lastSavePath();
}

void TestStatus::on_actionExport_Report_triggered()
{
    bool measured = false;
    for (const ResultRows &rows : qAsConst(job->listener.rows))
        for (const ResultRow &row : rows)
            for (const ResultCell *cell : row)
                measured = measured || (cell && cell->status() != CellStatus::None);
    if (!measured) {
        QMessageBox *box = makeBox(QMessageBox::Information, tr("Export Report"),
                                   tr("There are no listener results to report yet: map a "
                                      "cable or open a result file first."));
        box->setStandardButtons(QMessageBox::Ok);
        box->show();
        return;
    }
    if (!hasExchangeAndSite())
        return;

    const QString csvPath = resultFileOfJob();
    if (csvPath.isEmpty())
        return;
    const QFileInfo csv(csvPath);
    const QString pdfPath = QFileDialog::getSaveFileName(
        parentWidget, tr("Export Report"),
        csv.path() + QLatin1Char('/') + csv.completeBaseName() + QStringLiteral(".pdf"),
        tr("PDF files (*.pdf)"));
    if (pdfPath.isEmpty())
        return;

    ReportJob job;
    QString problem;
    bool written = loadResultJob(csvPath, &job, &problem);
    if (written) {
        // The window knows what the file does not: when the job began.
        job.startTime = ui->StartTime->text();
        job.elapsedTime = ui->ElapsedTime->text();
        ReportOptions options;
        options.pageSize = QPageSize(paperForLocale(paperLocaleName()));
        options.creator = QLatin1String(versionTitle);
        written = writeJobReport(job, pdfPath, options, &problem);
    }
    if (!written) {
        QMessageBox *box = makeBox(QMessageBox::Warning, tr("Export Report"),
                                   tr("The report could not be written to ")
                                       + QDir::toNativeSeparators(pdfPath) + tr(": ") + problem
                                       + tr(". Choose another folder and export again."));
        box->setStandardButtons(QMessageBox::Ok);
        box->show();
        return;
    }
    statusBar()->showMessage(tr("Report written to ") + QDir::toNativeSeparators(pdfPath));
}
