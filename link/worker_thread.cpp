#include "link/worker_thread.h"

#include <QDebug>

WorkerThread::WorkerThread(QObject* parent) : QThread(parent) {}

WorkerThread::~WorkerThread()
{
    quit();
    wait();
}

void WorkerThread::run()
{
    if (debug)
        qDebug().noquote() << "WorkerThread::run()";
    exec();
}
