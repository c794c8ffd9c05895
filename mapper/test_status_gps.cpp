// TestStatus: GPS acquisition. At start-up the GPS is asked for a fix before
// the line cards are selected; a save without a position asks again.

#include "mapper/test_status.h"

#include "link/vr880_controller.h"
#include "mapper/test_status_gps_text.h"
#include "ui_test_status.h"

#include <QPushButton>

const char *const TestStatus::saveWithoutGpsHint =
    QT_TRANSLATE_NOOP("TestStatus", "Press Save to save the results without the GPS position and time.");
const char *const TestStatus::saveWithoutGpsButton = QT_TRANSLATE_NOOP("TestStatus", "Save");

void TestStatus::updateGps(bool updated)
{
    Q_UNUSED(updated)
    if (!gpsIdle) {
        // A save waits for a fix, whether or not this job has had its GPS
        // box before (a New Job has not): the box offers saving without it,
        // and after the GPS time-out says that no fix came.
        if (!gpsTimeout.isActive() && !gpsSaveWaitExpired)
            gpsTimeout.start();
        showGPSDialog();
        showBusyCursor();
    } else if (!gpsFlowStarted) {
        log(QStringLiteral("GPS UPDTAED"));
        gpsWantedOnOpen = false;
        gpsTimeout.start();
        showGPSDialog();
        showBusyCursor();
        gpsFlowStarted = true;
        saveRequested = false;
    } else if (gpsTimeout.isActive()) {
        // The controller was opened again while the job still waits for its
        // first fix (a New Job closes it twice): the GPS box stays, and so
        // does the GPS path.
        showBusyCursor();
    } else {
        // The job's position is settled: go on with the line cards.
        if (controller)
            controller->onReqSelectLineCards();
    }
}

void TestStatus::onGpsTimeout()
{
    if (!gpsIdle)
        gpsSaveWaitExpired = true;
    showGPSDialog();
}

void TestStatus::showGPSDialog()
{
    const bool noFixInTime = gpsFlowStarted && gpsIdle;
    const bool saveWaiting = !gpsIdle;

    // One GPS box at a time: a new state replaces the box of the old one.
    if (gpsDialog) {
        gpsDialog->disconnect(this);
        delete gpsDialog.data();
    }
    if (saveWaiting && gpsSaveWaitExpired) {
        gpsDialog = new QMessageBox(QMessageBox::Information, tr("GPS"),
                                    tr("No GPS Coordinates found."), QMessageBox::NoButton,
                                    this);
        gpsDialog->setInformativeText(tr(saveWithoutGpsHint));
        gpsDialog->addButton(tr(saveWithoutGpsButton), QMessageBox::AcceptRole);
    } else if (saveWaiting) {
        gpsDialog = new QMessageBox(QMessageBox::Information, tr("GPS"),
                                    tr("Trying to obtain GPS Coordinates..."),
                                    QMessageBox::Cancel, this);
        gpsDialog->setInformativeText(
            tr("Cancel saves the results now, without the GPS position and time."));
    } else if (noFixInTime) {
        gpsDialog = new QMessageBox(
            QMessageBox::Information, tr("Error"),
            tr("No GPS Coordinates found, Press OK to continue without GPS."),
            QMessageBox::Ok, this);
    } else {
        gpsDialog = new QMessageBox(QMessageBox::Information, tr("GPS"),
                                    tr("Trying to obtain GPS Coordinates..."),
                                    QMessageBox::Cancel, this);
    }
    gpsDialog->setModal(false);
    // The button and closing the box lead to the same step: the box finishes
    // either way, and a box hidden by the program does not finish.
    if (saveWaiting)
        connect(gpsDialog.data(), &QDialog::finished, this, &TestStatus::exportTests);
    else
        connect(gpsDialog.data(), &QDialog::finished, this, &TestStatus::powerLineCards);
    gpsDialog->show();
}

void TestStatus::powerLineCards()
{
    gpsTimeout.stop();
    if (gpsDialog && gpsDialog->isVisible())
        gpsDialog->hide();
    showNormalCursor();
    log(QStringLiteral("selectlinecards"));
    if (controller)
        controller->onReqSelectLineCards();
}

void TestStatus::showPosition(QLabel *field, const QString &nmeaText)
{
    const QString decimal = GpsText::decimalDegrees(nmeaText);
    if (decimal.isEmpty())
        return;
    const QString shown = field->text();
    field->setText(decimal);
    if (shown.isEmpty() || shown == decimal)
        return;
    // One warning box for a moved position, however often it is reported.
    if (gpsErrorBox && gpsErrorBox->isVisible())
        return;
    gpsErrorBox = makeBox(QMessageBox::Warning, tr("GPS Error"),
                          tr("GPS Coordinates different from previous location!"));
    gpsErrorBox->setStandardButtons(QMessageBox::Ok);
    gpsErrorBox->show();
}

void TestStatus::updateLatitude(QString text)
{
    log(QStringLiteral("LATITUDE UPDTAED"));
    showPosition(ui->LatText, text);
}

void TestStatus::updateLongitude(QString text)
{
    log(QStringLiteral("LONGITUDE UPDTAED"));
    showPosition(ui->LongText, text);
}

void TestStatus::updateDate(QString text)
{
    log(QStringLiteral("DATE UPDATED"));
    gpsDate = GpsText::dateText(text);
}

void TestStatus::updateTime(QString text)
{
    log(QStringLiteral("TIME UPDATED"));
    gpsTime = GpsText::timeText(text);
    emit gpsDateTimeReceived(gpsDate + QLatin1Char(' ') + gpsTime);
    if (controller)
        controller->onReqSelectLineCards();
    if (gpsIdle) {
        gpsTimeout.stop();
        if (gpsDialog && gpsDialog->isVisible())
            gpsDialog->hide();
    } else {
        log(QStringLiteral("select line cards"));
        if (gpsDialog && gpsDialog->isVisible())
            gpsDialog->hide();
        exportTests();
    }
    showNormalCursor();
}

void TestStatus::setGpsDateTimeCurrentTimeZone(QString text)
{
    const QDateTime utc = GpsText::utcFromStamp(text);
    if (!utc.isValid())
        return;
    const QDateTime local = utc.toLocalTime();
    ui->DateText->setText(local.toString(QStringLiteral("dd/MM/yy")));
    ui->TimeText->setText(local.toString(QStringLiteral("hh:mm:ss")));
}
