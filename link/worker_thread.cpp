/*
 * Runs a bare event loop; destruction quits it and waits until run returns.
 */
#include "link/worker_thread.h"
#include "link/link_log.h"

#include <QDebug>

WorkerThread::WorkerThread(QObject* parent) : QThread(parent) {}

WorkerThread::~WorkerThread()
{
    quit();
    wait();
}

void WorkerThread::run()
{
    qCDebug(lcLink).noquote() << "WorkerThread::run()";
    exec();
}
