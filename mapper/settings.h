#pragma once
// The mapper's persistent preferences: a typed layer over the user's INI
// store, one getter per key with its default, and two writers.

#include <QSettings>
#include <QString>

class Settings : public QSettings {
    Q_OBJECT
public:
    // Store identity shared by the main window and the properties dialog.
    static const char* const storeOrganisation;
    static const char* const storeApplication;

    // Key names as they appear in the INI file.
    static const char* const talkerLayoutKey;
    static const char* const listenerLayoutKey;
    static const char* const fontSizeKey;
    static const char* const autoSaveTimeKey;
    static const char* const fileSaveLocationKey;
    static const char* const fileAutoSaveLocationKey;

    static const char* const defaultLayout;
    static constexpr int defaultFontSize = 15;
    static const char* const defaultAutoSaveTime; // stored as text, read as minutes

    Settings(QSettings::Format format, QSettings::Scope scope,
             const QString& organisation, const QString& application);

    // Each getter re-reads the store first, so a value written by another
    // Settings object (the properties dialog has its own) is seen at once.
    QString talkerLayout();
    QString listenerLayout();
    int fontSize();
    int autoSaveTime(); // minutes, 0 = never
    QString fileSaveLocation();
    QString fileAutoSaveLocation();

    // Both writers go through a separate handle on the same store, flush it,
    // and report whether a non-empty save location is stored afterwards.
    bool setFileSaveLocation(const QString& directory);
    bool saveAll(const QString& talkerLayout, const QString& listenerLayout,
                 const QString& fileSaveLocation, int fontSize, int autoSaveTime);

    static QString documentsDirectory();
};
