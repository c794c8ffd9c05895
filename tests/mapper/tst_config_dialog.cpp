// The properties window: what it shows from the store, what Apply writes and
// announces, and the directory picker that stores its answer at once.

#include "mapper/config_dialog.h"
#include "mapper/settings.h"
#include "settings_sandbox.h"

#include "support/file_dialog_answerer.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

// Each test starts from an empty sandboxed store, drives ConfigDialog, and reads the results back
// through a fresh Settings.
class tst_ConfigDialog : public QObject {
    Q_OBJECT

private slots:
    void init();
    void firstRunShowsDefaults();
    void showsStoredValues_data();
    void showsStoredValues();
    void applyStoresNotifiesAndDisablesItself_data();
    void applyStoresNotifiesAndDisablesItself();
    void closeSavesNothing();
    void browseCancelledChangesNothing();
    void browseStoresTheChosenDirectoryAtOnce();

private:
    // The sandbox is a member, so it is built with the test object and the QSettings path is
    // redirected before any Settings or dialog touches the store.
    SettingsSandbox sandbox;
};

// init runs before every test function. It fails the test if the temporary directory could not be
// made, and clears all keys so each test sees a first run.
void tst_ConfigDialog::init()
{
    QVERIFY(sandbox.isValid());
    sandbox.clear();
}

void tst_ConfigDialog::firstRunShowsDefaults()
{
    ConfigDialog dialog;
    ConfigPage* page = dialog.configPage();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Properties"));
    QCOMPARE(page->talkerLayoutBox->currentText(), QStringLiteral("Normal"));
    QCOMPARE(page->listenerLayoutBox->currentText(), QStringLiteral("Normal"));
    // The stored default 15 is not offered, so the first size shows.
    QCOMPARE(page->fontSizeBox->currentText(), QStringLiteral("8"));
    QCOMPARE(page->saveLocationEdit->text(), Settings::documentsDirectory());
    QCOMPARE(page->autoSaveBox->currentText(), QStringLiteral("5"));

    // Both layout boxes offer four entries and the font box nine. Never is the fourth auto-save
    // choice, and the font box accepts only its listed sizes.
    QCOMPARE(page->talkerLayoutBox->count(), 4);
    QCOMPARE(page->listenerLayoutBox->itemText(3), QStringLiteral("384/400-Terminations"));
    QCOMPARE(page->fontSizeBox->count(), 9);
    QCOMPARE(page->autoSaveBox->itemText(3), QStringLiteral("Never"));
    QVERIFY(!page->fontSizeBox->isEditable());
    // Apply is enabled even when nothing has changed.
    QVERIFY(dialog.applyPushButton()->isEnabled());
}

// A stored 0 minutes reads as Never. Values missing from a box's list (13 and 7) show 8 and 5, the
// same texts a first run shows.
void tst_ConfigDialog::showsStoredValues_data()
{
    QTest::addColumn<int>("fontSize");
    QTest::addColumn<int>("autoSave");
    QTest::addColumn<QString>("fontShown");
    QTest::addColumn<QString>("autoSaveShown");

    QTest::newRow("auto-save off") << 12 << 0 << "12" << "Never";
    QTest::newRow("fifteen minutes") << 20 << 15 << "20" << "15";
    QTest::newRow("values not offered") << 13 << 7 << "8" << "5";
}

void tst_ConfigDialog::showsStoredValues()
{
    QFETCH(int, fontSize);
    QFETCH(int, autoSave);
    QFETCH(QString, fontShown);
    QFETCH(QString, autoSaveShown);
    QTemporaryDir dir;
    // The values are written to the store before the dialog is built, because the dialog shows
    // what the store holds when it opens.
    QScopedPointer<Settings> s(SettingsSandbox::open());
    QVERIFY(s->saveAll("Loopback", "96/100-Terminations", dir.path(), fontSize, autoSave));

    ConfigDialog dialog;
    ConfigPage* page = dialog.configPage();
    QCOMPARE(page->talkerLayoutBox->currentText(), QStringLiteral("Loopback"));
    QCOMPARE(page->listenerLayoutBox->currentText(), QStringLiteral("96/100-Terminations"));
    QCOMPARE(page->fontSizeBox->currentText(), fontShown);
    QCOMPARE(page->autoSaveBox->currentText(), autoSaveShown);
    QCOMPARE(page->saveLocationEdit->text(), dir.path());
}

// Choosing Never stores 0 minutes; a number is stored as itself.
void tst_ConfigDialog::applyStoresNotifiesAndDisablesItself_data()
{
    QTest::addColumn<QString>("autoSaveChoice");
    QTest::addColumn<int>("storedMinutes");

    QTest::newRow("never") << "Never" << 0;
    QTest::newRow("ten") << "10" << 10;
}

void tst_ConfigDialog::applyStoresNotifiesAndDisablesItself()
{
    QFETCH(QString, autoSaveChoice);
    QFETCH(int, storedMinutes);
    QTemporaryDir dir;

    ConfigDialog dialog;
    // The dialog is shown so the mouse clicks reach Apply and its visibility can be checked
    // afterwards.
    dialog.show();
    QSignalSpy notified(&dialog, &ConfigDialog::notifyUpdateTestStatusSettings);
    ConfigPage* page = dialog.configPage();
    page->talkerLayoutBox->setCurrentText("NBN-Splitter (Decimal)");
    page->listenerLayoutBox->setCurrentText("48/50-Terminations");
    page->fontSizeBox->setCurrentText("18");
    page->autoSaveBox->setCurrentText(autoSaveChoice);
    page->saveLocationEdit->setText(dir.path());

    // One click writes all five values, emits notifyUpdateTestStatusSettings once and disables
    // Apply.
    QTest::mouseClick(dialog.applyPushButton(), Qt::LeftButton);

    QCOMPARE(notified.count(), 1);
    QVERIFY(!dialog.applyPushButton()->isEnabled());
    QVERIFY(dialog.isVisible()); // Apply leaves the window open
    // A separate Settings instance reads the values back, so they must have reached the store
    // rather than only the dialog.
    QScopedPointer<Settings> s(SettingsSandbox::open());
    QCOMPARE(s->talkerLayout(), QStringLiteral("NBN-Splitter (Decimal)"));
    QCOMPARE(s->listenerLayout(), QStringLiteral("48/50-Terminations"));
    QCOMPARE(s->fontSize(), 18);
    QCOMPARE(s->autoSaveTime(), storedMinutes);
    QCOMPARE(s->fileSaveLocation(), dir.path());

    // A second press cannot apply again.
    page->fontSizeBox->setCurrentText("9");
    // Changing a box after Apply does not enable it again: this click emits nothing, and the store
    // still reports 18.
    QTest::mouseClick(dialog.applyPushButton(), Qt::LeftButton);
    QCOMPARE(notified.count(), 1);
    QCOMPARE(s->fontSize(), 18);
}

// Close hides the window without writing anything: the changed font size leaves no key at all.
void tst_ConfigDialog::closeSavesNothing()
{
    ConfigDialog dialog;
    dialog.show();
    QSignalSpy notified(&dialog, &ConfigDialog::notifyUpdateTestStatusSettings);
    dialog.configPage()->fontSizeBox->setCurrentText("20");
    // The button is found by object name, so renaming it in the form breaks this lookup.
    auto* close = dialog.findChild<QPushButton*>("closeButton");
    QVERIFY(close);
    QCOMPARE(close->text(), QStringLiteral("Close"));

    QTest::mouseClick(close, Qt::LeftButton);

    QVERIFY(!dialog.isVisible());
    QCOMPARE(notified.count(), 0);
    QScopedPointer<Settings> s(SettingsSandbox::open());
    QVERIFY(s->allKeys().isEmpty());
}

// The stored location and the typed text differ, so the test can show that the picker starts from
// the stored value and that cancelling leaves both unchanged.
void tst_ConfigDialog::browseCancelledChangesNothing()
{
    QTemporaryDir dir;
    QScopedPointer<Settings> s(SettingsSandbox::open());
    QVERIFY(s->setFileSaveLocation(dir.path()));
    ConfigDialog dialog;
    ConfigPage* page = dialog.configPage();
    page->saveLocationEdit->setText("typed but not applied");

    QString caption;
    QString startedAt;
    answerNextFileDialog([&](QFileDialog* picker) {
        caption = picker->windowTitle();
        startedAt = picker->directory().absolutePath();
        picker->reject();
    });
    // This is called directly, not through the button. The checks that follow need no polling, so
    // the picker has been answered by the time it returns.
    page->showDirectoryDialog();

    QCOMPARE(caption, QStringLiteral("Open Directory"));
    // Both sides are made absolute, because the picker reports its directory that way.
    QCOMPARE(startedAt, QDir(dir.path()).absolutePath());
    QCOMPARE(page->saveLocationEdit->text(), QStringLiteral("typed but not applied"));
    QCOMPARE(s->fileSaveLocation(), dir.path());
}

void tst_ConfigDialog::browseStoresTheChosenDirectoryAtOnce()
{
    QTemporaryDir dir;
    // A subdirectory is used so the chosen path differs from the temporary directory itself.
    QVERIFY(QDir(dir.path()).mkdir("jobs"));
    const QString chosen = QDir(dir.path()).absoluteFilePath("jobs");
    ConfigDialog dialog;
    ConfigPage* page = dialog.configPage();
    auto* browse = page->findChild<QPushButton*>("browseButton");
    QVERIFY(browse);
    QCOMPARE(browse->text(), QStringLiteral("Browse"));

    answerNextFileDialog([&](QFileDialog* picker) {
        // Open the chosen directory itself and accept it with nothing typed.
        // The picker starts with the current location's own name typed in,
        // and a typed name is resolved against whatever directory the
        // picker's file model (filled on a thread of its own) has reached.
        picker->setDirectory(chosen);
        if (auto* name = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->clear();
        static_cast<QDialog*>(picker)->accept(); // dispatches to the picker's own accept
    });
    // This time the picker is opened through the Browse button.
    QTest::mouseClick(browse, Qt::LeftButton);

    // QTRY_COMPARE polls, so the chosen path may reach the edit after the click has returned.
    QTRY_COMPARE(page->saveLocationEdit->text(), chosen);
    // Stored before any Apply.
    QScopedPointer<Settings> s(SettingsSandbox::open());
    QCOMPARE(s->fileSaveLocation(), chosen);
    // Choosing a directory leaves Apply enabled, unlike pressing Apply itself.
    QVERIFY(dialog.applyPushButton()->isEnabled());
}

QTEST_MAIN(tst_ConfigDialog)
#include "tst_config_dialog.moc"
