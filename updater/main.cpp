// The line card update tool: picks the USB driver the environment names, then
// runs the updater window until it is closed.

#include "drivers/driver_selection.h"
#include "updater/line_card_updater_window.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);

    QString why;
    if (!installDriverFromEnvironment(&why)) {
        QMessageBox box(QMessageBox::Critical, QLatin1String(LineCardUpdaterWindow::kWindowTitle),
                        QObject::tr("The USB driver could not be started.\n%1").arg(why),
                        QMessageBox::Ok);
        box.exec();
        return 1;
    }

    LineCardUpdaterWindow window;
    window.show();
    return app.exec();
}
