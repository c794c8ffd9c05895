#pragma once
// Keeps a test program's settings store away from the user's real one and
// from other test programs running at the same time: Qt's test mode for the
// standard paths, and the user-scope INI store moved into a fresh temporary
// directory. Create it before the first Settings object.

#include "mapper/settings.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

class SettingsSandbox {
public:
    SettingsSandbox()
    {
        QStandardPaths::setTestModeEnabled(true);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
    }

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }

    // The INI file the mapper's settings live in.
    QString storeFile() const
    {
        return m_dir.path() + QLatin1Char('/') + QLatin1String(Settings::storeOrganisation)
            + QLatin1Char('/') + QLatin1String(Settings::storeApplication) + QStringLiteral(".ini");
    }

    // Back to a first run: no stored value at all.
    void clear()
    {
        QSettings store(QSettings::IniFormat, QSettings::UserScope,
                        QLatin1String(Settings::storeOrganisation),
                        QLatin1String(Settings::storeApplication));
        store.clear();
        store.sync();
    }

    static Settings* open()
    {
        return new Settings(QSettings::IniFormat, QSettings::UserScope,
                            QLatin1String(Settings::storeOrganisation),
                            QLatin1String(Settings::storeApplication));
    }

private:
    QTemporaryDir m_dir;
};
