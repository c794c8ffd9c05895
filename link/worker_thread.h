#pragma once
// The I/O thread that hosts the CommsWorker: a plain event loop, so the
// worker's slots run here in the order their queued signals arrive.

#include <QThread>

class WorkerThread : public QThread {
    Q_OBJECT
public:
    explicit WorkerThread(QObject* parent = nullptr);
    // Owners quit and wait before deleting; this only guards against a
    // forgotten stop, which would otherwise abort the program.
    ~WorkerThread() override;

protected:
    void run() override;
};
