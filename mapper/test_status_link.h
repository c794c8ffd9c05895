#pragma once
// The main window's watch over its link to the controller. It tells the user
// at once, in a banner that waits for nobody, when the controller is lost and
// when it is back; keeps the run buttons from looking busy while it is gone;
// commits the listener's results at the loss; and once the same controller
// with the same line cards is back, resumes the listen or talk run that was
// under way by itself (or says plainly what to press when that is not safe).
// While listening it also shows a notice when no good result has come through
// for a few seconds, and takes it back when results return.

#include "mapper/line_health.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVector>

#include <functional>

class QLabel;
class QPushButton;
class TestStatus;
class VR880Controller;

class TestStatusLink : public QObject
{
    Q_OBJECT

public:
    // Steady milliseconds; the line notice is judged on this clock.
    using Clock = std::function<qint64()>;

    // How often a listening line is looked at for the notice.
    static constexpr int kLineCheckMs = 500;
    // How long the "connected again" banner stays up.
    static constexpr int kBackNoticeMs = 10000;

    enum class Run { None, Listening, Talking };

    // Puts its two banners at the top of the window, hidden.
    explicit TestStatusLink(TestStatus *window);

    // Follows this controller (called each time the window makes one).
    void attach(VR880Controller *controller);
    // Tests hand in the simulator's clock so that time is theirs to drive.
    void setClock(Clock clock);

    // Lost, and no controller opened since: the controller's own rescan
    // re-opens it when it is back.
    bool isControllerLost() const { return m_lost; }
    Run runUnderWay() const { return m_run; }
    // The run that starts again once the controller is back.
    Run runToResume() const { return m_resume; }
    // The banner about the controller, and the notice about the line.
    const QLabel *controllerNotice() const { return m_controllerNotice; }
    const QLabel *lineNotice() const { return m_lineNotice; }

private slots:
    void onSeriousError(int code);
    void onDeviceSelected(bool ok);
    void onDeviceClosed();
    void onLineCardsSelected(bool selected);
    void onLineCardInfo(int card);
    void onGoodResult();
    void checkLine();

private:
    enum class Phase { Idle, WaitingForLineCards, Identifying };

    void runStarted(Run run);
    void runEnded();
    void controllerLost();
    void sendIdentify();
    void resume();
    void setRunButtonsEnabled(Run run, bool running);
    QList<QPushButton *> runButtons() const;
    void disableRunButtons();
    void showControllerNotice(const QString &text, const char *style);
    void hideLineNotice();
    int serialFor(Run run) const;
    qint64 now() const;

    TestStatus *m_window;
    QPointer<VR880Controller> m_controller;
    QLabel *m_controllerNotice;
    QLabel *m_lineNotice;
    QTimer m_backNoticeTimer;
    QTimer m_lineCheckTimer;
    QElapsedTimer m_steady;
    Clock m_clock;
    LineHealth m_health;

    Run m_run = Run::None;
    Run m_resume = Run::None;
    bool m_lost = false;
    Phase m_phase = Phase::Idle;
    // Serial number of the card in each slot when the run started, and as
    // reported again while resuming.
    QVector<quint32> m_cardSerials;
    QVector<quint32> m_resumeSerials;
    QVector<bool> m_resumeSeen;
    // Which run buttons were enabled when the controller was lost, given back
    // when it returns with nothing to resume.
    QList<bool> m_buttonsAtLoss;
    // The window was waiting (for the cards' count) when the controller went.
    bool m_waitingAtLoss = false;
};
