// TestStatus: the menus, the settings the window follows, New Job, the job
// clock and the manual save.

#include "mapper/test_status.h"

#include "link/vr880_controller.h"
#include "mapper/config_dialog.h"
#include "mapper/confirm_dialog.h"
#include "mapper/line_card_rules.h"
#include "mapper/manual_location.h"
#include "mapper/manual_viewer.h"
#include "mapper/mapper_log.h"
#include "mapper/settings.h"
#include "mapper/test_status_style.h"
#include "ui_test_status.h"
#include "vk880_version.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QUrl>

#include <climits>

namespace {
// Milliseconds per minute: the auto-save interval and the elapsed-time label both convert with it.
constexpr int msPerMinute = 60000;
// The longest auto-save interval a timer can hold.
constexpr int maxAutoSaveMinutes = INT_MAX / msPerMinute;
// The text under the title in the About box; the release number comes from the build's version
// string macro.
const QString releaseLine = QStringLiteral(
    "Cable mapper for VR880 controllers and VL880 line cards.\nRelease " VK880_VERSION_STRING);
} // namespace

// The reload runs at once only while neither serial is set; otherwise it waits on the warning box
// and runs only when Ok is clicked, so Cancel or closing the box leaves the job untouched.
void TestStatus::on_actionOpen_In_App_triggered()
{
    // Nothing measured in this job yet: nothing to lose, so no question.
    if (listenerSerial == noSerial && talkerSerial == noSerial) {
        populateListenerAndTalkerTests();
        return;
    }
    QMessageBox *box = makeBox(QMessageBox::Warning, tr("Warning"),
                               tr("Any unsaved changes will be lost!"));
    QPushButton *ok = box->addButton(tr("Ok"), QMessageBox::AcceptRole);
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // The lambda compares the clicked button with the captured Ok pointer; the box is shown
    // without blocking, so this method returns before the choice is made.
    connect(box, &QMessageBox::buttonClicked, this, [this, ok](QAbstractButton *clicked) {
        if (clicked == ok)
            populateListenerAndTalkerTests();
    });
    box->show();
}

void TestStatus::on_actionExit_triggered()
{
    close();
}

// When urlOpener reports failure, the address is logged and shown in a box whose text is
// selectable, so it can be copied into a browser by hand.
void TestStatus::on_actionWebsite_triggered()
{
    const QString address = QString::fromLatin1(websiteAddress);
    if (urlOpener(QUrl(address)))
        return;
    qCWarning(lcMapper) << "no browser opened" << address;
    QMessageBox *box = makeBox(QMessageBox::Warning, tr("Website"),
                               tr("The website could not be opened: no web browser answered. "
                                  "Open this address in a browser yourself: ")
                                   + address);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setStandardButtons(QMessageBox::Ok);
    box->show();
}

// Tries the manual file in an outside viewer first, then the built-in viewer, and warns only when
// both give nothing.
void TestStatus::on_actionContent_triggered()
{
    const QString fileName = QLatin1String(manualFileName);
    const QString path = ManualLocation::findForThisProgram(fileName);
    if (!path.isEmpty() && urlOpener(QUrl::fromLocalFile(path)))
        return;
    // No PDF, or nothing on this machine opens one: the manual is built into
    // the program as well.
    showManualInApp();
    // showManualInApp may leave m_manualViewer null or without a manual; either case falls through
    // to the warning.
    if (m_manualViewer && m_manualViewer->hasManual())
        return;
    // Name the file it found, or every place it looked.
    const QString places = path.isEmpty()
        ? ManualLocation::candidates(QCoreApplication::applicationDirPath(), fileName).join(tr(" or "))
        : path;
    QMessageBox *box = makeBox(QMessageBox::Warning, tr("Content"),
                               tr("The user manual could not be opened: ")
                                   + QDir::toNativeSeparators(places));
    box->setStandardButtons(QMessageBox::Ok);
    box->show();
}

void TestStatus::on_actionAbout_VK880_triggered()
{
    QMessageBox *box = makeBox(QMessageBox::Information, tr("About VK880"),
                               QLatin1String(versionTitle) + QLatin1Char('\n') + releaseLine);
    box->setStandardButtons(QMessageBox::Ok);
    box->show();
}

void TestStatus::on_actionSave_File_Location_triggered()
{
    const QString directory = QFileDialog::getExistingDirectory(
        this, tr("Open Directory"), saveFolder(),
        QFileDialog::ShowDirsOnly);
    // An empty result means the dialog was cancelled; a false return from setFileSaveLocation also
    // ends here with no success box.
    if (directory.isEmpty())
        return;
    if (!settings->setFileSaveLocation(directory))
        return;
    QMessageBox *box = makeBox(QMessageBox::Information, tr("Success"),
                               tr("Successfully changed location to ") + directory);
    box->setStandardButtons(QMessageBox::Ok);
    box->show();
}

void TestStatus::on_actionNew_Job_triggered()
{
    QMessageBox *box =
        makeBox(QMessageBox::Warning, tr("Reset"),
                tr("Are you sure you want to reset? Any unsaved changes will be lost!"));
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // No is the default so a stray Enter does not discard the job; reset runs only when Yes is
    // clicked.
    box->setDefaultButton(QMessageBox::No);
    connect(box, &QMessageBox::buttonClicked, this, [this, box](QAbstractButton *clicked) {
        if (box->standardButton(clicked) == QMessageBox::Yes)
            reset();
    });
    box->show();
}

void TestStatus::on_actionProperties_triggered()
{
    // An open dialog is raised and focused rather than duplicated; a new one deletes itself on
    // close because of WA_DeleteOnClose.
    if (configDialog) {
        configDialog->raise();
        configDialog->activateWindow();
        return;
    }
    configDialog = new ConfigDialog(this);
    configDialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(configDialog.data(), &ConfigDialog::notifyUpdateTestStatusSettings, this,
            &TestStatus::handleNewSettings);
    configDialog->show();
}

// Caches the font size and auto-save minutes; armAutoSave reads the cached autoSaveMinutes rather
// than the settings.
void TestStatus::readLayoutAndGridSettings()
{
    fontSize = settings->fontSize();
    autoSaveMinutes = settings->autoSaveTime();
}

void TestStatus::handleNewSettings()
{
    const QString listenerLayout = settings->listenerLayout();
    const QString talkerLayout = settings->talkerLayout();
    readLayoutAndGridSettings();
    // When both dropdowns already show the stored layouts, setting them would change nothing, so
    // initialListenerValuesAdded is emitted directly; otherwise the dropdowns are moved to the
    // stored layouts instead.
    if (ui->ListenerLayoutDropdown->currentText() == listenerLayout
        && ui->TalkerLayoutDropdown->currentText() == talkerLayout) {
        emit initialListenerValuesAdded();
    } else {
        ui->ListenerLayoutDropdown->setCurrentText(listenerLayout);
        ui->TalkerLayoutDropdown->setCurrentText(talkerLayout);
    }
    // A job under way follows a changed auto-save interval at once, and
    // "Never" stops it.
    if (clockTimer.isActive())
        armAutoSave();
}

// Zero or less means no auto-save. Minutes are clamped before multiplying so the int milliseconds
// cannot overflow: 60000 minutes would be 3.6e9 ms, past INT_MAX, and is cut to 35791 minutes,
// 2147460000 ms.
void TestStatus::armAutoSave()
{
    if (autoSaveMinutes <= 0) {
        autoSaveTimer.stop();
        return;
    }
    autoSaveTimer.start(qMin(autoSaveMinutes, maxAutoSaveMinutes) * msPerMinute);
}

void TestStatus::startJobClock()
{
    // The start time is shown to the second, and updateTimer runs at once so the elapsed label
    // reads 0min straight away.
    ui->StartTime->setText(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")));
    elapsed.start();
    clockTimer.start();
    updateTimer();
}

void TestStatus::on_TestBegin()
{
    // armAutoSave does not look at the clock itself, but handleNewSettings re-arms only while
    // clockTimer runs, so the clock is started first.
    startJobClock();
    armAutoSave();
    ui->ErrorButton->setEnabled(true);
    ui->ErrorsNumber->setText(QString::number(job->errorCount));
}

void TestStatus::updateTimer()
{
    // Before startJobClock, or after reset invalidates elapsed, the label is left as it is.
    // Minutes are truncated: 119999 ms shows 1min.
    if (!elapsed.isValid())
        return;
    ui->ElapsedTime->setText(QString::number(elapsed.elapsed() / msPerMinute)
                             + QStringLiteral("min"));
}

void TestStatus::exportTests()
{
    // The GPS dialog is hidden and the cursor restored before saving; the exporter is made once
    // and kept, so lastSavePath and lastSaveResult describe the latest save.
    if (gpsDialog && gpsDialog->isVisible())
        gpsDialog->hide();
    showNormalCursor();
    if (!exporter)
        exporter = new ExportCSV(this);
    const bool saved = exporter->save(
        QDateTime::currentDateTime().toString(QLatin1String(ExportCSV::fileNameTimeFormat)),
        gpsDate + QLatin1Char(' ') + gpsTime, ui->LatText->text(), ui->LongText->text(),
        ui->ListenerExchangeEdit->text(), ui->ListenerSiteEdit->text(),
        ui->ListenerLayoutDropdown->currentText(), ui->TalkerLayoutDropdown->currentText(),
        job->listener.rows, job->talker.rows, saveFolder(), false);
    if (saved) {
        // The earlier confirmation is deleted before a new one takes its place, so only one stays
        // open.
        delete confirmDialog.data();
        confirmDialog = new ConfirmDialog(this);
        // Say where the file went: the technician has to find it again.
        confirmDialog->setMessage(tr("Data has been exported to a csv file.") + QLatin1Char('\n')
                                  + QDir::toNativeSeparators(exporter->lastSavePath()));
        confirmDialog->show();
    } else if (exporter->lastSaveResult() == ExportCSV::SaveResult::Failed) {
        showSaveFailure();
    }
    // Whatever the outcome, the GPS wait and save-request flags are cleared and powerLineCards is
    // called.
    gpsIdle = true;
    gpsSaveWaitExpired = false;
    saveRequested = false;
    powerLineCards();
}

void TestStatus::reset()
{
    // Serials are cleared first, so a later Open In App reloads without asking; a controller, if
    // present, is paused and told to clean its slate before the job is replaced.
    listenerSerial = noSerial;
    talkerSerial = noSerial;
    if (controller) {
        controller->onReqPauseComms();
        controller->onReqCleanSlate();
    }

    replaceJob();
    m_mode.clear();

    // Every button, switch, field and label as the window first showed
    // them: the run buttons of the last job neither stay enabled nor keep
    // their colours, no cable or view switch stays checked.
    freshForm.restore();
    // Layouts come back from settings after the form restore, and the talker start rule follows
    // the restored talker layout.
    ui->ListenerLayoutDropdown->setCurrentText(settings->listenerLayout());
    ui->TalkerLayoutDropdown->setCurrentText(settings->talkerLayout());
    applyTalkerStartRule(ui->TalkerLayoutDropdown->currentText());
    talkerCable = QStringLiteral("X");
    listenerCable = QStringLiteral("X");
    talkerWidth = LineCardRules::kTableWidth;
    // Reruns the data-input toggle handler with whatever checked state the restore left.
    on_DataInputButton_toggled(ui->DataInputButton->isChecked());

    saveRequested = false;
    gpsFlowStarted = false;
    gpsWantedOnOpen = true;
    // No save of the old job may wait for a fix any more.
    gpsIdle = true;
    gpsSaveWaitExpired = false;
    gpsTimeout.stop();
    if (gpsDialog && gpsDialog->isVisible())
        gpsDialog->hide();
    showNormalCursor();
    // The job clock and auto-save stop and elapsed is invalidated, so updateTimer will not write
    // into the cleared elapsed label.
    clockTimer.stop();
    autoSaveTimer.stop();
    elapsed.invalidate();
    gpsDate.clear();
    gpsTime.clear();

    ui->LatText->clear();
    ui->LongText->clear();
    ui->DateText->clear();
    ui->TimeText->clear();
    ui->ErrorsNumber->clear();
    ui->ElapsedTime->clear();
    ui->StartTime->clear();
    ui->ErrorButton->setEnabled(false);
    // Emitted last, once every field of the old job is cleared.
    emit initialListenerValuesAdded();
}
