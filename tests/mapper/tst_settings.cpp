// The mapper's persistent settings: defaults on a first run, writers seen by
// every other Settings object at once, and honest writer results.

#include "mapper/settings.h"
#include "settings_sandbox.h"

#include <QFile>
#include <QScopedPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class tst_Settings : public QObject {
    Q_OBJECT

private slots:
    void init();
    void storeLivesInTheSandbox();
    void firstRunDefaults();
    void saveAllIsSeenByAnotherObjectAtOnce_data();
    void saveAllIsSeenByAnotherObjectAtOnce();
    void setFileSaveLocation_data();
    void setFileSaveLocation();
    void nonNumericValueReadsAsZero_data();
    void nonNumericValueReadsAsZero();
    void writersReportAStoreThatCannotBeWritten();

private:
    SettingsSandbox sandbox;
};

void tst_Settings::init()
{
    QVERIFY(sandbox.isValid());
    sandbox.clear();
}

void tst_Settings::storeLivesInTheSandbox()
{
    QScopedPointer<Settings> s(SettingsSandbox::open());
    QCOMPARE(s->fileName(), sandbox.storeFile());
    QCOMPARE(s->format(), QSettings::IniFormat);
    QCOMPARE(s->scope(), QSettings::UserScope);
    QCOMPARE(s->organizationName(), QStringLiteral("Quillmar"));
    QCOMPARE(s->applicationName(), QStringLiteral("VK880"));
}

void tst_Settings::firstRunDefaults()
{
    QScopedPointer<Settings> s(SettingsSandbox::open());
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QCOMPARE(s->talkerLayout(), QStringLiteral("Normal"));
    QCOMPARE(s->listenerLayout(), QStringLiteral("Normal"));
    QCOMPARE(s->fontSize(), 15);
    QCOMPARE(s->autoSaveTime(), 5);
    QCOMPARE(s->fileSaveLocation(), documents);
    QCOMPARE(s->fileAutoSaveLocation(), documents);
    // Reading defaults stores nothing.
    QVERIFY(s->allKeys().isEmpty());
}

void tst_Settings::saveAllIsSeenByAnotherObjectAtOnce_data()
{
    QTest::addColumn<QString>("talker");
    QTest::addColumn<QString>("listener");
    QTest::addColumn<int>("fontSize");
    QTest::addColumn<int>("autoSave");

    QTest::newRow("terminations, auto-save off") << "Loopback" << "48/50-Terminations" << 12 << 0;
    QTest::newRow("splitter, ten minutes") << "NBN-Splitter (Row+Pair)" << "384/400-Terminations" << 20 << 10;
}

void tst_Settings::saveAllIsSeenByAnotherObjectAtOnce()
{
    QFETCH(QString, talker);
    QFETCH(QString, listener);
    QFETCH(int, fontSize);
    QFETCH(int, autoSave);
    QTemporaryDir dir;

    // Both objects exist before the write, as the main window's and the
    // properties dialog's do.
    QScopedPointer<Settings> writer(SettingsSandbox::open());
    QScopedPointer<Settings> reader(SettingsSandbox::open());
    QCOMPARE(reader->fontSize(), 15);

    QVERIFY(writer->saveAll(talker, listener, dir.path(), fontSize, autoSave));

    QCOMPARE(reader->talkerLayout(), talker);
    QCOMPARE(reader->listenerLayout(), listener);
    QCOMPARE(reader->fileSaveLocation(), dir.path());
    QCOMPARE(reader->fontSize(), fontSize);
    QCOMPARE(reader->autoSaveTime(), autoSave);
    // Nothing writes the auto-save location: it keeps its default.
    QCOMPARE(reader->fileAutoSaveLocation(), Settings::documentsDirectory());

    // And it is on disk, not only in this process.
    QSettings disk(sandbox.storeFile(), QSettings::IniFormat);
    QCOMPARE(disk.value("autoSaveTime").toInt(), autoSave);
    QCOMPARE(disk.value("talkerLayout").toString(), talker);
}

void tst_Settings::setFileSaveLocation_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<bool>("result");

    QTest::newRow("a directory") << QDir::tempPath() + "/jobs" << true;
    QTest::newRow("empty") << QString() << false;
}

void tst_Settings::setFileSaveLocation()
{
    QFETCH(QString, directory);
    QFETCH(bool, result);
    QScopedPointer<Settings> s(SettingsSandbox::open());
    QScopedPointer<Settings> other(SettingsSandbox::open());

    QCOMPARE(s->setFileSaveLocation(directory), result);
    // A stored empty path stays empty rather than falling back to the default.
    QCOMPARE(other->fileSaveLocation(), directory);
}

void tst_Settings::nonNumericValueReadsAsZero_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("fontSize") << "fontSize";
    QTest::newRow("autoSaveTime") << "autoSaveTime";
}

void tst_Settings::nonNumericValueReadsAsZero()
{
    QFETCH(QString, key);
    {
        QSettings raw(sandbox.storeFile(), QSettings::IniFormat);
        raw.setValue(key, "large");
    }
    QScopedPointer<Settings> s(SettingsSandbox::open());
    QCOMPARE(key == "fontSize" ? s->fontSize() : s->autoSaveTime(), 0);
}

void tst_Settings::writersReportAStoreThatCannotBeWritten()
{
    // A store under a plain file can never be created: the writers must not
    // claim success just because their own handle holds the new value.
    QTemporaryDir dir;
    QFile blocker(dir.filePath("not-a-directory"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, blocker.fileName() + "/store");

    QScopedPointer<Settings> s(SettingsSandbox::open());
    const bool saved = s->saveAll("Normal", "Normal", dir.path(), 12, 5);
    const bool located = s->setFileSaveLocation(dir.path());

    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, sandbox.path());
    QVERIFY(!saved);
    QVERIFY(!located);
}

QTEST_MAIN(tst_Settings)
#include "tst_settings.moc"
