#pragma once
// Runs the simulator on its manual clock for a test: device time moves only
// when the test moves it, in small steps, and after each step the host catches
// up before the next one: each controller's worker services the device once
// (the test waits for it), the events that follow are handled, and every
// deadline on the device's clock is looked at. A slow or loaded machine makes
// a test take longer; it never changes what the program sees, and no reply
// times out while the host is busy elsewhere.
//
// Header only: the controller comes in two builds (mapper and updater), and
// each test program links the one it tests.

#include "link/link_deadline.h"
#include "link/vr880_controller.h"
#include "sim/sim_driver.h"

#include <QCoreApplication>
#include <QPointer>
#include <QVector>

#include <functional>
#include <vector>

class SimClockPump
{
public:
    // Device time per step: short against a frame (about 14 ms) and against
    // the controller's reply polling, so the host sees bytes about when a
    // real line would bring them.
    static constexpr qint64 kStepUs = 2000;

    explicit SimClockPump(SimDriver *sim = nullptr) { attach(sim); }

    // The simulator to drive; its clock becomes manual from here on.
    void attach(SimDriver *sim)
    {
        m_sim = sim;
        if (m_sim)
            m_sim->setManualClock(true);
    }
    void addController(VR880Controller *controller)
    {
        if (controller && !m_controllers.contains(controller))
            m_controllers.append(controller);
    }
    // Controllers made later (a window makes its own when a role is first
    // chosen): asked for at every step, so none is ever left behind.
    void addControllerSource(std::function<VR880Controller *()> source)
    {
        m_sources.push_back(std::move(source));
    }
    void clearControllers()
    {
        m_controllers.clear();
        m_sources.clear();
    }

    qint64 nowMs() const { return m_sim ? m_sim->virtualTimeUs() / 1000 : 0; }

    // Lets the host catch up with the device without moving the clock.
    void settle()
    {
        // Two rounds: one reads what arrived, the next writes what its
        // handling asked for.
        for (const auto &source : m_sources)
            addController(source());
        for (int round = 0; round < 2; ++round) {
            for (const QPointer<VR880Controller> &c : qAsConst(m_controllers))
                if (c)
                    c->serviceLinkNow();
            QCoreApplication::processEvents();
            LinkDeadline::checkAll();
            QCoreApplication::processEvents();
        }
    }

    void step(qint64 us = kStepUs)
    {
        if (m_sim)
            m_sim->advanceClock(us);
        settle();
    }

    // Moves the clock on by ms of device time.
    void run(qint64 ms)
    {
        const qint64 until = nowMs() + ms;
        while (nowMs() < until)
            step(qMin<qint64>(kStepUs, (until - nowMs()) * 1000));
    }

    // Steps until done() holds or limitMs of device time have passed;
    // returns done().
    bool runUntil(const std::function<bool()> &done, qint64 limitMs)
    {
        settle();
        const qint64 until = nowMs() + limitMs;
        while (!done()) {
            if (nowMs() >= until)
                return done();
            step();
        }
        return true;
    }

private:
    SimDriver *m_sim = nullptr;
    QVector<QPointer<VR880Controller>> m_controllers;
    std::vector<std::function<VR880Controller *()>> m_sources;
};
