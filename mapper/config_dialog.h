#pragma once
// The "Properties" window: edits the persistent settings (layouts, cell font,
// save directory, auto-save interval) and tells the main window on Apply.

#include <QDialog>
#include <QString>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;
class Settings;

// The editors of the properties window, filled from the store it is given.
class ConfigPage : public QWidget {
    Q_OBJECT
public:
    explicit ConfigPage(Settings* settings, QWidget* parent = nullptr);

    QComboBox* talkerLayoutBox;
    QComboBox* listenerLayoutBox;
    QComboBox* fontSizeBox;
    QComboBox* autoSaveBox;
    QLineEdit* saveLocationEdit;

    // Item of autoSaveBox that turns the auto-save off (stored as 0 minutes).
    static const char* const neverText;

public slots:
    void showDirectoryDialog();

private:
    Settings* settings; // borrowed from the dialog
};

class ConfigDialog : public QDialog {
    Q_OBJECT
public:
    explicit ConfigDialog(QWidget* parent = nullptr);
    ~ConfigDialog() override;

    ConfigPage* configPage() const { return page; }
    QPushButton* applyPushButton() const { return applyButton; }

signals:
    void notifyUpdateTestStatusSettings();

public slots:
    void updateSettings();

private:
    ConfigPage* page = nullptr;
    QPushButton* applyButton = nullptr;
    QString organisation;
    QString application;
    Settings* settings = nullptr;
};
