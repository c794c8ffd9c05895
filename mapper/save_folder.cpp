#include "mapper/save_folder.h"

#include "mapper/mapper_log.h"
#include "mapper/settings.h"

#include <QDir>

QString preparedSaveFolder(const QString &location)
{
    // An empty location would make every path relative to the current
    // directory, wherever the program happened to be started.
    const QString folder = location.isEmpty() ? Settings::documentsDirectory() : location;
    if (QDir(folder).exists())
        return folder;
    if (QDir().mkpath(folder))
        qCDebug(lcMapper) << "made the save folder" << folder;
    else
        qCWarning(lcMapper) << "cannot make the save folder" << folder;
    return folder;
}
