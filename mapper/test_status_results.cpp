// TestStatus: the result file in the window. The timed auto-save, opening a
// file in the viewer or back into the tables, and writing the job before the
// window closes on a save that still waits for the GPS.

#include "mapper/test_status.h"

#include "mapper/csv_file_view.h"
#include "mapper/save_folder.h"
#include "mapper/settings.h"
#include "mapper/test_item.h"
#include "ui_test_status.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QStatusBar>
#include <QTime>

namespace {
const char *const statusTimeFormat = "hh:mm:ss";
const QString cableX = QStringLiteral("X");
const QString cableC = QStringLiteral("C");
} // namespace

bool TestStatus::saveToDefaultPath(const QString &gpsDateTime)
{
    if (!exporter)
        exporter = new ExportCSV(this);
    return exporter->save(
        QDateTime::currentDateTime().toString(QLatin1String(ExportCSV::fileNameTimeFormat)),
        gpsDateTime, ui->LatText->text(), ui->LongText->text(), ui->ListenerExchangeEdit->text(),
        ui->ListenerSiteEdit->text(), ui->ListenerLayoutDropdown->currentText(),
        ui->TalkerLayoutDropdown->currentText(), job->listener.rows, job->talker.rows,
        saveFolder(), true);
}

void TestStatus::showSaveFailure()
{
    QString path = exporter ? exporter->lastSavePath() : QString();
    QMessageBox *box = makeBox(QMessageBox::Warning, tr("Save Error"),
                               tr("The results could not be written to ")
                                   + QDir::toNativeSeparators(path)
                                   + tr(". Check that the folder exists and can be written to, "
                                        "then save again."));
    box->setStandardButtons(QMessageBox::Ok);
    box->show();
}

void TestStatus::on_autoSaveTrigger()
{
    if (!exporter)
        exporter = new ExportCSV(this);
    commitListenerCells();
    loadInitialListenerTable();
    const QString now = QTime::currentTime().toString(QLatin1String(statusTimeFormat));
    if (saveToDefaultPath(gpsDate + QLatin1Char(' ') + gpsTime)) {
        statusBar()->showMessage(tr("AutoSave at ") + now);
        return;
    }
    // No box for a timed save: the technician is busy at the frame, but the
    // status bar tells that the job is not on disk.
    statusBar()->showMessage(tr("AutoSave failed at ") + now);
}

QString TestStatus::saveFolder() const
{
    return preparedSaveFolder(settings->fileSaveLocation());
}

QString TestStatus::askForResultFile()
{
    return QFileDialog::getOpenFileName(this, tr("Open CSV file"),
                                        saveFolder(), tr("CSV files (*.csv)"));
}

bool TestStatus::chooseResultFile(QString *fileName, QByteArray *data)
{
    *fileName = askForResultFile();
    if (fileName->isEmpty())
        return false;
    // Read once: what is shown or loaded is the very bytes whose digest was
    // checked, so a file changed in between cannot pass unchecked.
    QFile file(*fileName);
    *data = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    return true;
}

void TestStatus::warnFileModified(const QString &text, QWidget *parent)
{
    QMessageBox *box = makeBox(QMessageBox::Warning, tr("Warning!"), text, parent);
    box->setStandardButtons(QMessageBox::Ok);
    box->show();
}

void TestStatus::on_actionOpen_triggered()
{
    QString fileName;
    QByteArray data;
    if (!chooseResultFile(&fileName, &data))
        return;
    auto *view = new CSVFileView(nullptr);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->load(fileName, data);
    fileViews.removeAll(QPointer<CSVFileView>());
    fileViews.append(view);
    view->show();
    // The warning is about the file in the viewer, so it sits on top of it.
    if (!ExportCSV::verifyData(data))
        warnFileModified(tr("File has been modified!"), view);
}

void TestStatus::populateListenerAndTalkerTests()
{
    QString fileName;
    QByteArray data;
    if (!chooseResultFile(&fileName, &data))
        return;
    ResultFileReading reading;
    // The reader refuses what no writer writes, as verify does; a file it
    // refuses counts as modified.
    if (!ExportCSV::verifyData(data) || !readResultData(data, reading)) {
        warnFileModified(tr("File has been modified."));
        return;
    }
    openedFile = fileName;

    if (reading.hasGpsDateTime) {
        ui->DateText->setText(reading.gpsDate);
        ui->TimeText->setText(reading.gpsTime);
    }
    if (reading.hasLatitude)
        ui->LatText->setText(reading.latitude);
    if (reading.hasLongitude)
        ui->LongText->setText(reading.longitude);
    if (reading.hasExchange)
        ui->ListenerExchangeEdit->setText(reading.exchange);
    if (reading.hasSite)
        ui->ListenerSiteEdit->setText(reading.site);
    if (reading.hasListenerLayout)
        ui->ListenerLayoutDropdown->setCurrentText(reading.listenerLayout);
    if (reading.hasTalkerLayout)
        ui->TalkerLayoutDropdown->setCurrentText(reading.talkerLayout);

    // The file is the job from now on: whatever the window held goes. (The
    // layouts are set first: a layout change judges committed cells again,
    // and the file's cells are already judged under the file's layouts.)
    const QString fileCable = reading.listenerCable;
    replaceJob(Job::fromReading(reading));

    if (!fileCable.isEmpty()) {
        listenerCable = fileCable;
        const int firstPair = job->listener.startPair.value(listenerCable);
        if (firstPair >= 1)
            ui->ListenerStartPair->setValue(firstPair);
        QRadioButton *viewSwitch =
            listenerCable == cableX ? ui->ListenerCableXSwitch : ui->ListenerCableCSwitch;
        const QSignalBlocker blocker(viewSwitch);
        viewSwitch->setChecked(true);
    }
    listenerCounted = job->listener.hasCards(listenerCable);
    m_mode = listenerRole;
    loadInitialListenerTable();
    ui->ErrorButton->setEnabled(true);
    ui->ErrorsNumber->setText(QString::number(job->errorCount));
}
