// The line card update tool: reads the command line, picks the USB driver the
// environment (or --simulate) names, then runs the updater window until it is
// closed.

#include "drivers/driver_selection.h"
#include "drivers/program_options.h"
#include "updater/line_card_updater_window.h"
#include "vk880_version.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char *argv[])
{
    // The updater works on a controller carrying exactly one line card.
    const ProgramOptions options = readProgramOptions(
        argc, argv,
        {QStringLiteral("Installs firmware into a VL880 line card on a VR880 controller."),
         QStringLiteral(VK880_VERSION_STRING), QStringLiteral(":/sim/scenarios/one_card.json")});
    if (options.action != ProgramOptions::Action::Run)
        return finishProgramOptions(options);
    applyProgramOptions(options);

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
