// TestStatusLink: the controller lost and back, resuming the run, and the
// notice for a listening line that brings no results.

#include "mapper/test_status_link.h"

#include "link/line_card_info.h"
#include "link/vr880_controller.h"
#include "mapper/mapper_log.h"
#include "mapper/pair_mapping.h"
#include "mapper/test_status.h"
#include "ui_test_status.h"

#include <QBoxLayout>
#include <QLabel>

namespace {

constexpr int errorCodeIo = 1;
constexpr int errorCodeRejectedFrame = 2;

const char *const lostStyle =
    "QLabel { background-color:#b71c1c; color:white; font-weight:bold; padding:8px; }";
const char *const backStyle =
    "QLabel { background-color:#2e7d32; color:white; font-weight:bold; padding:8px; }";
const char *const warnStyle =
    "QLabel { background-color:#f9a825; color:black; font-weight:bold; padding:8px; }";

const QString cableX = QStringLiteral("X");

// The banners carry no object name: they are not inputs of the form, and a
// New Job that puts the form back as it was must leave them alone.
QLabel *makeNotice()
{
    auto *label = new QLabel;
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->hide();
    return label;
}

} // namespace

TestStatusLink::TestStatusLink(TestStatus *window)
    : QObject(window)
    , m_window(window)
    , m_controllerNotice(makeNotice())
    , m_lineNotice(makeNotice())
{
    m_lineNotice->setStyleSheet(QLatin1String(warnStyle));
    if (auto *layout = qobject_cast<QBoxLayout *>(window->ui->centralwidget->layout())) {
        layout->insertWidget(0, m_lineNotice);
        layout->insertWidget(0, m_controllerNotice);
    }

    m_steady.start();
    m_clock = [this] { return m_steady.elapsed(); };

    m_backNoticeTimer.setSingleShot(true);
    m_backNoticeTimer.setInterval(kBackNoticeMs);
    connect(&m_backNoticeTimer, &QTimer::timeout, m_controllerNotice, &QLabel::hide);
    m_lineCheckTimer.setInterval(kLineCheckMs);
    connect(&m_lineCheckTimer, &QTimer::timeout, this, &TestStatusLink::checkLine);

    // The window's own slots for these buttons are connected first, so a run
    // is taken as started or ended after the window has acted on it.
    Ui::TestStatus *ui = window->ui;
    connect(ui->ListenerStartButton, &QPushButton::clicked, this,
            [this] { runStarted(Run::Listening); });
    connect(ui->TalkerStartButton, &QPushButton::clicked, this,
            [this] { runStarted(Run::Talking); });
    for (QPushButton *end : {ui->ListenerPauseButton, ui->ListenerSaveButton, ui->TalkerStopButton,
                             ui->Listener, ui->Talker})
        connect(end, &QPushButton::clicked, this, &TestStatusLink::runEnded);
}

void TestStatusLink::attach(VR880Controller *controller)
{
    m_controller = controller;
    connect(controller, &VR880Controller::notifySeriousError, this,
            &TestStatusLink::onSeriousError);
    connect(controller, &VR880Controller::notifyDeviceSelected, this,
            &TestStatusLink::onDeviceSelected);
    connect(controller, &VR880Controller::notifyDeviceClosed, this,
            &TestStatusLink::onDeviceClosed);
    connect(controller, &VR880Controller::notifyLineCardsSelected, this,
            &TestStatusLink::onLineCardsSelected);
    connect(controller, &VR880Controller::notifyLineCardInfo, this,
            &TestStatusLink::onLineCardInfo);
    // Every checked listen reply is a good result, whichever signal it raises.
    connect(controller, &VR880Controller::notifyListenResult, this, &TestStatusLink::onGoodResult);
    connect(controller, &VR880Controller::notifyCardInserted, this, &TestStatusLink::onGoodResult);
    connect(controller, &VR880Controller::notifyCardRemoved, this, &TestStatusLink::onGoodResult);
}

void TestStatusLink::setClock(Clock clock)
{
    m_clock = std::move(clock);
    if (m_health.isListening())
        m_health.startListening(now());
}

qint64 TestStatusLink::now() const
{
    return m_clock();
}

// ---- the run under way ---------------------------------------------------

void TestStatusLink::runStarted(Run run)
{
    m_run = run;
    m_resume = Run::None;
    m_phase = Phase::Idle;
    // The cards this run starts with, slot by slot, from their last count.
    m_cardSerials.clear();
    for (int card = 0; m_controller && card < m_controller->cardCount(); ++card)
        m_cardSerials.append(m_controller->lineCardInfo(card)->serialNumber);
    if (run == Run::Listening) {
        m_health.startListening(now());
        m_lineCheckTimer.start();
    }
}

void TestStatusLink::runEnded()
{
    m_run = Run::None;
    m_resume = Run::None;
    m_phase = Phase::Idle;
    m_health.stopListening();
    m_lineCheckTimer.stop();
    hideLineNotice();
    // Ended while the controller is away (a save): the buttons it had at the
    // loss no longer say what the run offers.
    if (m_lost)
        m_buttonsAtLoss.clear();
}

void TestStatusLink::onDeviceClosed()
{
    // A new job closes the device and leaves no role: whatever ran has ended.
    // (A loss closes it too, but then the run waits to resume.)
    if (!m_lost && m_window->mode().isEmpty())
        runEnded();
}

// ---- lost and back -------------------------------------------------------

void TestStatusLink::onSeriousError(int code)
{
    if (code == errorCodeRejectedFrame) {
        m_health.rejectedFrame();
        checkLine();
    } else if (code == errorCodeIo) {
        controllerLost();
    }
}

void TestStatusLink::controllerLost()
{
    if (m_lost)
        return;
    m_lost = true;
    if (m_run != Run::None)
        m_resume = m_run;
    m_run = Run::None;
    m_phase = Phase::Idle;
    m_health.stopListening();
    m_lineCheckTimer.stop();
    hideLineNotice();
    qCDebug(lcMapper) << "controller lost; run to resume:" << int(m_resume);

    // What was heard so far is kept as a pause keeps it.
    m_window->commitListenerCells();
    if (m_window->mode() == TestStatus::listenerRole)
        m_window->loadInitialListenerTable();
    m_waitingAtLoss = m_window->isBusyCursorShown();
    m_buttonsAtLoss.clear();
    for (const QPushButton *button : runButtons())
        m_buttonsAtLoss.append(button->isEnabled());
    disableRunButtons();

    QString text = tr("Controller disconnected. Check its USB cable and that it is switched on. "
                      "Every result so far is kept");
    if (m_resume == Run::Listening)
        text += tr(", and listening starts again by itself when the controller is back.");
    else if (m_resume == Run::Talking)
        text += tr(", and the line cards start talking again by themselves when the controller "
                   "is back.");
    else
        text += QLatin1Char('.');
    showControllerNotice(text, lostStyle);
}

void TestStatusLink::onDeviceSelected(bool ok)
{
    if (!ok || !m_controller)
        return;
    // Opened after a loss, or after another controller stood in for the
    // run's own (then a run still waits to resume).
    if (!m_lost && (m_resume == Run::None || m_phase != Phase::Idle))
        return;
    m_lost = false;
    const int serial = m_controller->controllerSerialNumber();
    const int expected = serialFor(m_resume);
    if (expected != TestStatus::noSerial && serial != expected) {
        // Its cards would put their results into this job's rows.
        disableRunButtons();
        showControllerNotice(
            tr("A different controller (serial %1) is connected; this run was on controller %2. "
               "Plug controller %2 back in and the run carries on by itself.")
                .arg(serial)
                .arg(expected),
            warnStyle);
        return;
    }
    if (m_resume == Run::None) {
        // The window enabled its inputs on the re-open as for a new start;
        // the run buttons go back to what they offered before the loss.
        const QList<QPushButton *> buttons = runButtons();
        for (int i = 0; i < buttons.size() && i < m_buttonsAtLoss.size(); ++i)
            buttons.at(i)->setEnabled(m_buttonsAtLoss.at(i));
        // A count under way was lost with the controller; it is not guessed at.
        showControllerNotice(m_waitingAtLoss
                                 ? tr("Controller connected again. If the line cards were being "
                                      "counted, press \"Recount LC\" to count them again.")
                                 : tr("Controller connected again."),
                             backStyle);
        m_backNoticeTimer.start();
        return;
    }
    // The window enabled its inputs on the re-open; the run is not back yet.
    disableRunButtons();
    showControllerNotice(tr("Controller connected again: checking the line cards before the run "
                            "resumes..."),
                         backStyle);
    // After a re-open the controller selects the line cards by itself; a
    // command sent before they are selected would be lost on the way.
    m_phase = Phase::WaitingForLineCards;
}

void TestStatusLink::onLineCardsSelected(bool selected)
{
    if (m_phase != Phase::WaitingForLineCards || !selected)
        return;
    sendIdentify();
}

void TestStatusLink::sendIdentify()
{
    // The cards forgot their addresses with the power; they get them again
    // and answer with who they are, which also shows whether they are the
    // cards the run was using.
    m_phase = Phase::Identifying;
    m_resumeSerials.fill(0, m_cardSerials.size());
    m_resumeSeen.fill(false, m_cardSerials.size());
    int address = 0;
    if (m_resume == Run::Listening)
        address = identifyAddress(m_window->job->listener.startPair.value(m_window->listenerCable), false);
    else
        address = identifyAddress(m_window->job->talker.startPair.value(m_window->talkerCable),
                                  m_window->talkerCable == cableX);
    m_controller->onReqResumeComms();
    m_controller->onReqCmdIdentify(address);
}

void TestStatusLink::onLineCardInfo(int card)
{
    const LineCardInfo *info = m_controller ? m_controller->lineCardInfo(card) : nullptr;
    if (!info || card < 0)
        return;
    if (m_phase != Phase::Identifying)
        return;
    if (card >= m_resumeSeen.size()) {
        m_resumeSeen.resize(card + 1);
        m_resumeSerials.resize(card + 1);
    }
    if (!m_resumeSeen.at(card)) {
        m_resumeSeen[card] = true;
        m_resumeSerials[card] = info->serialNumber;
        return;
    }
    // A card answers a second time: every card has answered once.
    resume();
}

void TestStatusLink::resume()
{
    m_phase = Phase::Idle;
    const Run run = m_resume;
    if (m_resumeSerials != m_cardSerials || m_resumeSeen.contains(false)) {
        m_resume = Run::None;
        Ui::TestStatus *ui = m_window->ui;
        (run == Run::Listening ? ui->ListenerRetry : ui->TalkerRetry)->setEnabled(true);
        showControllerNotice(tr("Controller connected again, but its line cards are not the ones "
                                "this run was using, so the run was not resumed. Check the "
                                "clamps, then press \"Recount LC\" and Start."),
                             warnStyle);
        return;
    }
    m_resume = Run::None;
    m_run = run;
    m_controller->onReqResumeComms();
    if (run == Run::Listening) {
        m_controller->onReqCmdListen();
        m_health.startListening(now());
        m_lineCheckTimer.start();
        showControllerNotice(tr("Controller connected again: listening resumed."), backStyle);
    } else {
        m_controller->onReqCmdBeacon();
        showControllerNotice(tr("Controller connected again: the line cards are talking again."),
                             backStyle);
    }
    setRunButtonsEnabled(run, true);
    m_backNoticeTimer.start();
}

int TestStatusLink::serialFor(Run run) const
{
    if (run == Run::Listening)
        return m_window->listenerSerialNumber();
    if (run == Run::Talking)
        return m_window->talkerSerialNumber();
    return TestStatus::noSerial;
}

void TestStatusLink::setRunButtonsEnabled(Run run, bool running)
{
    Ui::TestStatus *ui = m_window->ui;
    if (run == Run::Listening) {
        ui->ListenerStartButton->setEnabled(!running);
        ui->ListenerPauseButton->setEnabled(running);
    } else if (run == Run::Talking) {
        ui->TalkerStartButton->setEnabled(!running);
        ui->TalkerStopButton->setEnabled(running);
    }
}

QList<QPushButton *> TestStatusLink::runButtons() const
{
    Ui::TestStatus *ui = m_window->ui;
    return {ui->ListenerStartButton, ui->ListenerPauseButton, ui->TalkerStartButton,
            ui->TalkerStopButton};
}

void TestStatusLink::disableRunButtons()
{
    for (QPushButton *button : runButtons())
        button->setEnabled(false);
}

void TestStatusLink::showControllerNotice(const QString &text, const char *style)
{
    m_backNoticeTimer.stop();
    m_controllerNotice->setStyleSheet(QLatin1String(style));
    m_controllerNotice->setText(text);
    m_controllerNotice->show();
    m_window->statusBar()->showMessage(text);
}

// ---- a listening line without results ------------------------------------

void TestStatusLink::onGoodResult()
{
    m_health.goodResult(now());
    hideLineNotice();
}

void TestStatusLink::checkLine()
{
    const qint64 t = now();
    const LineHealth::State state = m_health.state(t);
    if (state == LineHealth::State::Fine) {
        hideLineNotice();
        return;
    }
    const qint64 seconds = m_health.sinceLastResultMs(t) / 1000;
    if (state == LineHealth::State::Noisy)
        m_lineNotice->setText(
            tr("No results for %1 s: the line from the controller is noisy. Check the USB cable "
               "and its plugs, and keep it away from power leads. Listening goes on, and the "
               "results come back by themselves when the line is clean.")
                .arg(seconds));
    else
        m_lineNotice->setText(
            tr("No results from the line cards for %1 s. Check that the line cards are clamped "
               "on and the controller is switched on. Listening goes on.")
                .arg(seconds));
    m_lineNotice->show();
}

void TestStatusLink::hideLineNotice()
{
    m_lineNotice->hide();
}
