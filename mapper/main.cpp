// The cable mapper: reads the command line, picks the USB driver the
// environment (or --simulate) names, then runs one main window until it is
// closed.

#include "drivers/driver_selection.h"
#include "drivers/program_options.h"
#include "mapper/manual_location.h"
#include "mapper/test_status.h"
#include "vk880_version.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char *argv[])
{
    const ProgramOptions options = readProgramOptions(
        argc, argv,
        {QStringLiteral("Maps multi-pair telephone cables with VR880 controllers."),
         QStringLiteral(VK880_VERSION_STRING), QString()});
    if (options.action != ProgramOptions::Action::Run)
        return finishProgramOptions(options);
    applyProgramOptions(options);

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QLatin1String(TestStatus::organisationName));
    QApplication::setApplicationName(QLatin1String(TestStatus::applicationName));
    ManualLocation::logWhereFound(QLatin1String(TestStatus::manualFileName));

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
