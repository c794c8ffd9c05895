#pragma once
// A deadline on the device's clock (FtdiDriver::nowUs): the wall clock on
// real hardware, the simulator's virtual clock otherwise. A waited-for reply
// arrives on the device's time, so its deadline runs on the same time: a
// sped-up simulator brings its deadlines forward with its line, and a
// simulator whose clock a test steps by hand lets no deadline pass while the
// clock stands still, however long the machine takes.
//
// The clock is looked at every checkEveryMs of wall time while the deadline
// runs, and whenever checkAll() is called.

#include <QObject>
#include <QTimer>

class LinkDeadline : public QObject
{
    Q_OBJECT
public:
    explicit LinkDeadline(int checkEveryMs, QObject *parent = nullptr);
    ~LinkDeadline() override;

    void setInterval(int ms) { m_intervalMs = ms; }
    int interval() const { return m_intervalMs; }

    // Runs from now on the device's clock; a running deadline starts again.
    void start();
    void start(int ms);
    void stop();
    bool isActive() const { return m_active; }

    // Times out now if the clock has reached the deadline.
    void check();

    // Every running deadline looks at the clock now, in the order they were
    // started. Whoever moves the device's clock by hand calls this after
    // each step, so a deadline passes at the step that reaches it.
    static void checkAll();

    // The device's clock in microseconds; the wall clock with no driver.
    static qint64 nowUs();

signals:
    void timeout();

private:
    QTimer m_poll;
    qint64 m_dueUs = 0;
    int m_intervalMs = 0;
    bool m_active = false;
};
