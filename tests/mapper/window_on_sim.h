#pragma once
// The fixture of the main-window tests on the simulated hardware: a settings
// store and a save directory of the test's own, the simulator installed as
// the driver, the window itself, and a cleanup that lets go of every box,
// notice and viewer the window left behind.

#include "link/ftdi_driver.h"
#include "mapper/confirm_dialog.h"
#include "mapper/csv_file_view.h"
#include "mapper/settings.h"
#include "mapper/test_status.h"
#include "settings_sandbox.h"
#include "support/sim_clock_pump.h"
#include "sim/sim_driver.h"

#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtGlobal>

#include <memory>

class WindowOnSim
{
protected:
    // A first-run store whose save location is a fresh directory.
    bool freshStoreAndSaveDirectory()
    {
        sandbox.clear();
        saveDir = std::make_unique<QTemporaryDir>();
        if (!saveDir->isValid())
            return false;
        std::unique_ptr<Settings> store(SettingsSandbox::open());
        return store->setFileSaveLocation(saveDir->path());
    }

    // The window (and with it the controller and its thread) goes before the
    // next test installs another driver.
    void tearDownWindow()
    {
        pump.clearControllers();
        pump.attach(nullptr);
        window.reset();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox *>(w) || qobject_cast<ConfirmDialog *>(w)
                || qobject_cast<CSVFileView *>(w))
                w->deleteLater();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        sim = nullptr;
        saveDir.reset();
    }

    // A driver with these controllers, installed before the window makes its
    // controller.
    void installSim(const QVector<SimControllerConfig> &controllers)
    {
        SimScenario scenario;
        scenario.controllers = controllers;
        auto driver = std::make_unique<SimDriver>(scenario);
        sim = driver.get();
        FtdiDriver::install(std::move(driver));
    }

    void makeWindow()
    {
        window = std::make_unique<TestStatus>();
        window->show();
    }

    // From here on the simulator's clock moves only through the pump, which
    // lets the window's controller catch up after every step, including one
    // the window makes later (at the first role chosen).
    void driveClockByHand()
    {
        pump.attach(sim);
        pump.addControllerSource([this] { return window ? window->fieldController() : nullptr; });
    }

    template <typename T>
    T *widget(const char *name) const
    {
        T *w = window ? window->findChild<T *>(QLatin1String(name)) : nullptr;
        if (!w)
            qWarning("no widget %s", name);
        return w;
    }

    SettingsSandbox sandbox;
    std::unique_ptr<QTemporaryDir> saveDir;
    std::unique_ptr<TestStatus> window;
    SimDriver *sim = nullptr;
    SimClockPump pump;
};
