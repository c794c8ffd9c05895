#pragma once
// Gives an updater controller its line card bootloader. The controller (in
// link/) carries packets, times replies and relays results, but may not know
// the BootLoader (in updater/); this is the one place that wires the two
// together. It owns the BootLoader and lives as long as the controller.

#include <QObject>

class BootLoader;
class VR880Controller;

class BootLoaderLink : public QObject
{
    Q_OBJECT
public:
    // The controller's link: made, wired and handed to the controller (a
    // child of it, so it goes with it) on the first call, the same one after.
    // Call it from the controller's thread, before any bootloader request.
    static BootLoaderLink *attach(VR880Controller *controller);

    ~BootLoaderLink() override;

    BootLoaderLink(const BootLoaderLink &) = delete;
    BootLoaderLink &operator=(const BootLoaderLink &) = delete;

    BootLoader *bootLoader() const { return m_bootLoader; }

private:
    explicit BootLoaderLink(VR880Controller *controller);
    void connectBootLoader(VR880Controller *controller);

    BootLoader *m_bootLoader = nullptr;
};
