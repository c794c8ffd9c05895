// TestStatus: which role's inputs are open to the user, and the colours of
// the run buttons that follow the test step.

#include "mapper/test_status.h"

#include "mapper/test_status_style.h"
#include "ui_test_status.h"

#include <QPushButton>
#include <QSpinBox>

void TestStatus::enableListenerInputs()
{
    ui->Listener->setEnabled(false);
    ui->ListenerStartPair->setEnabled(true);
    acceptShownListenerStart();
    emit initialListenerValuesAdded();
    TestStatusStyle::setFrameHighlighted(ui->ListenerWidget, true);
    TestStatusStyle::setFrameHighlighted(ui->ListenerInputButtonWidget, true);
    if (listenerSerial != noSerial)
        ui->ListenerPauseButton->setEnabled(true);
}

void TestStatus::disableListenerInputs()
{
    ui->Listener->setEnabled(listenerSerial == noSerial);
    for (QWidget *input : {static_cast<QWidget *>(ui->ListenerStartPair),
                           static_cast<QWidget *>(ui->ListenerCableX),
                           static_cast<QWidget *>(ui->ListenerCableC),
                           static_cast<QWidget *>(ui->ListenerStartButton),
                           static_cast<QWidget *>(ui->ListenerPauseButton)})
        input->setEnabled(false);
    TestStatusStyle::setFrameHighlighted(ui->ListenerWidget, false);
    TestStatusStyle::setFrameHighlighted(ui->ListenerInputButtonWidget, false);
}

void TestStatus::enableTalkerInputs()
{
    ui->Talker->setEnabled(false);
    ui->TalkerStartPair->setEnabled(true);
    // Nothing is counted until the start is confirmed; the empty field says how.
    ui->TalkerStartPair->setPlaceholderText(tr("type, Enter"));
    ui->TalkerStartPair->setToolTip(
        tr("Type the start pair and press Enter: the line cards are counted from it."));
    if (talkerSerial != noSerial)
        ui->TalkerStopButton->setEnabled(true);
    TestStatusStyle::setFrameHighlighted(ui->TalkerWidget, true);
    TestStatusStyle::setFrameHighlighted(ui->TalkerInputButtonWidget, true);
    refreshTalkerCells(QStringLiteral("X"));
    refreshTalkerCells(QStringLiteral("C"));
    emit talkerDataReceived();
}

void TestStatus::disableTalkerInputs()
{
    ui->Talker->setEnabled(talkerSerial == noSerial);
    ui->TalkerStartPair->setEnabled(false);
    // Both view switches off: they only come back with a talker cable.
    for (QRadioButton *viewSwitch : {ui->TalkerCableXSwitch, ui->TalkerCableCSwitch}) {
        viewSwitch->setAutoExclusive(false);
        viewSwitch->setChecked(false);
    }
    // Neither cable may start an identify while the talker inputs are closed.
    for (QPushButton *button : {ui->TalkerCableX, ui->TalkerCableC, ui->TalkerStartButton,
                                ui->TalkerStopButton})
        button->setEnabled(false);
    TestStatusStyle::setFrameHighlighted(ui->TalkerWidget, false);
    TestStatusStyle::setFrameHighlighted(ui->TalkerInputButtonWidget, false);
}

void TestStatus::changeColorButtons(QString text)
{
    const TestStatusStyle::RunButtonColours colours =
        TestStatusStyle::runButtonColours(m_mode, text);
    for (const QString &name : colours.active)
        if (auto *button = findChild<QPushButton *>(name))
            button->setStyleSheet(QLatin1String(TestStatusStyle::activeRunButton));
    for (const QString &name : colours.idle)
        if (auto *button = findChild<QPushButton *>(name))
            button->setStyleSheet(QLatin1String(TestStatusStyle::idleRunButton));
}

void TestStatus::acceptShownListenerStart()
{
    // The spin box always shows a start pair (1 at first): the cable can be
    // chosen straight away, without confirming the number with Enter first.
    if (ui->ListenerCableX->isChecked() || ui->ListenerCableC->isChecked())
        return;
    QSpinBox *start = ui->ListenerStartPair;
    // A cleared box (New Job) shows its value again.
    if (start->text().isEmpty())
        start->setValue(start->value());
    job->listener.startPair[listenerCable] = start->value();
    ui->ListenerCableX->setEnabled(true);
    ui->ListenerCableC->setEnabled(true);
}
