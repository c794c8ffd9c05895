// The cable mapper: picks the USB driver the environment names, then runs one
// main window until it is closed.

#include "drivers/driver_selection.h"
#include "mapper/test_status.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QLatin1String(TestStatus::organisationName));
    QApplication::setApplicationName(QLatin1String(TestStatus::applicationName));

    QString why;
    if (!installDriverFromEnvironment(&why)) {
        QMessageBox::critical(nullptr, QLatin1String(TestStatus::versionTitle),
                              QObject::tr("The USB driver could not be started.\n%1").arg(why));
        return 1;
    }

    TestStatus window;
    window.show();
    return app.exec();
}
