#include "link/link_deadline.h"

#include "link/ftdi_driver.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QVector>

namespace {

// The running deadlines, oldest start first. Deadlines live on the GUI
// thread only, so the list needs no lock.
QVector<LinkDeadline *> &running()
{
    static QVector<LinkDeadline *> list;
    return list;
}

} // namespace

LinkDeadline::LinkDeadline(int checkEveryMs, QObject *parent) : QObject(parent)
{
    m_poll.setInterval(qMax(1, checkEveryMs));
    connect(&m_poll, &QTimer::timeout, this, &LinkDeadline::check);
}

LinkDeadline::~LinkDeadline()
{
    running().removeAll(this);
}

qint64 LinkDeadline::nowUs()
{
    if (FtdiDriver *driver = FtdiDriver::instance())
        return driver->nowUs();
    return FtdiDriver::wallClockUs();
}

void LinkDeadline::start()
{
    m_dueUs = nowUs() + qint64(m_intervalMs) * 1000;
    m_active = true;
    running().removeAll(this);
    running().append(this);
    m_poll.start();
}

void LinkDeadline::start(int ms)
{
    m_intervalMs = ms;
    start();
}

void LinkDeadline::stop()
{
    m_active = false;
    m_poll.stop();
    running().removeAll(this);
}

void LinkDeadline::check()
{
    if (!m_active || nowUs() < m_dueUs)
        return;
    stop();
    emit timeout();
}

void LinkDeadline::checkAll()
{
    // A timeout may start or stop other deadlines (or delete them), so the
    // list is copied and each entry looked up again before it is checked.
    QVector<QPointer<LinkDeadline>> snapshot;
    for (LinkDeadline *d : qAsConst(running()))
        snapshot.append(d);
    for (const QPointer<LinkDeadline> &d : qAsConst(snapshot))
        if (d && running().contains(d.data()))
            d->check();
}
