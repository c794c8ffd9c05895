#include "link/worker_thread.h"

#include <QDebug>

WorkerThread::WorkerThread(QObject* parent) : QThread(parent) {}

void WorkerThread::run()
{
    if (debug)
        qDebug().noquote() << "WorkerThread::run()";
    exec();
}
