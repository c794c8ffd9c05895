/*
 * A typed layer over a QSettings store in which every getter calls sync() first and falls back to
 * a fixed default when its key is missing. Both writers open a second QSettings on the same
 * format, scope, organisation and application. They write through it, then pass it to
 * flushedWithLocation. That call syncs the store and reports success only when there was no error
 * and a non-empty save location reads back.
 */
#include "mapper/settings.h"

#include <QStandardPaths>

const char* const Settings::storeOrganisation = "Quillmar";
const char* const Settings::storeApplication = "VK880";

const char* const Settings::talkerLayoutKey = "talkerLayout";
const char* const Settings::listenerLayoutKey = "listenerLayout";
const char* const Settings::fontSizeKey = "fontSize";
const char* const Settings::autoSaveTimeKey = "autoSaveTime";
const char* const Settings::fileSaveLocationKey = "fileSaveLocation";
const char* const Settings::fileAutoSaveLocationKey = "fileAutoSaveLocation";

const char* const Settings::defaultLayout = "Normal";
const char* const Settings::defaultAutoSaveTime = "5";

Settings::Settings(QSettings::Format format, QSettings::Scope scope,
                   const QString& organisation, const QString& application)
    : QSettings(format, scope, organisation, application)
{
}

// A write that never reached the disk must not read as success, even though
// the handle still holds the new value in memory.
static bool flushedWithLocation(QSettings& store)
{
    // sync() writes pending changes to disk and reloads, so status() afterwards reports a failed
    // write.
    store.sync();
    // Because the location must read back non-empty, setFileSaveLocation with an empty directory
    // returns false even when the write succeeded.
    return store.status() == QSettings::NoError
        && !store.value(Settings::fileSaveLocationKey).toString().isEmpty();
}

QString Settings::documentsDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString Settings::talkerLayout()
{
    sync();
    return value(talkerLayoutKey, defaultLayout).toString();
}

QString Settings::listenerLayout()
{
    sync();
    return value(listenerLayoutKey, defaultLayout).toString();
}

int Settings::fontSize()
{
    sync();
    // The default is the integer 15; a stored value such as "abc" reads as 0.
    return value(fontSizeKey, defaultFontSize).toInt(); // not a number -> 0
}

int Settings::autoSaveTime()
{
    sync();
    // The default is the text "5", which toInt turns into 5 minutes.
    return value(autoSaveTimeKey, defaultAutoSaveTime).toInt(); // not a number -> 0
}

QString Settings::fileSaveLocation()
{
    sync();
    // A stored empty path is a legal value and stays empty.
    return value(fileSaveLocationKey, documentsDirectory()).toString();
}

QString Settings::fileAutoSaveLocation()
{
    sync();
    return value(fileAutoSaveLocationKey, documentsDirectory()).toString();
}

bool Settings::setFileSaveLocation(const QString& directory)
{
    // This object's own cache sees the write only at its next sync, which every getter does first.
    QSettings store(format(), scope(), organizationName(), applicationName());
    store.setValue(fileSaveLocationKey, directory);
    return flushedWithLocation(store);
}

bool Settings::saveAll(const QString& talkerLayout, const QString& listenerLayout,
                       const QString& fileSaveLocation, int fontSize, int autoSaveTime)
{
    QSettings store(format(), scope(), organizationName(), applicationName());
    store.setValue(talkerLayoutKey, talkerLayout);
    store.setValue(listenerLayoutKey, listenerLayout);
    store.setValue(fileSaveLocationKey, fileSaveLocation);
    store.setValue(fontSizeKey, fontSize);
    store.setValue(autoSaveTimeKey, autoSaveTime);
    // The result depends only on the write status and the save location; the other four values are
    // checked through the status alone.
    return flushedWithLocation(store);
}
