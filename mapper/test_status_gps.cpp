// TestStatus: GPS acquisition. At start-up the GPS is asked for a fix before
// the line cards are selected; a save without a position asks again.

#include "mapper/test_status.h"

#include "link/vr880_controller.h"
#include "mapper/test_status_gps_text.h"
#include "ui_test_status.h"

#include <QPushButton>

void TestStatus::updateGps(bool updated)
{
    Q_UNUSED(updated)
    if (!gpsFlowStarted) {
        log(QStringLiteral("GPS UPDTAED"));
        gpsTimeout.start();
        showGPSDialog();
        showBusyCursor();
        gpsFlowStarted = true;
        saveRequested = false;
    } else if (gpsIdle) {
        // The job's position is settled: go on with the line cards.
        if (controller)
            controller->onReqSelectLineCards();
    } else {
        // A save waits for a fix.
        showGPSDialog();
        showBusyCursor();
    }
}

void TestStatus::showGPSDialog()
{
    const bool noFixInTime = gpsFlowStarted && gpsIdle;
    const bool saveWaiting = gpsFlowStarted && !gpsIdle;

    // One GPS box at a time: a new state replaces the box of the old one.
    if (gpsDialog) {
        gpsDialog->disconnect(this);
        delete gpsDialog.data();
    }
    if (noFixInTime) {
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
