// Where the mapper finds its user manual: beside the program in a build tree,
// in the documentation folder of an installed prefix, or nowhere.
#include "mapper/manual_location.h"

#include <QSet>
#include <QtTest>

class tst_ManualLocation : public QObject
{
    Q_OBJECT

private slots:
    void find_data();
    void find();
};

void tst_ManualLocation::find_data()
{
    QTest::addColumn<QString>("programDir");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("found");

    // The expected paths are built from docDirFromProgramDir itself, so these rows follow whatever
    // relative folder the header defines. Passing them through cleanPath folds any ".." in it, so
    // they take the same form as the paths find is compared against.
    const QString installedDir = QStringLiteral("/usr/bin/")
        + QLatin1String(ManualLocation::docDirFromProgramDir);
    const QString installed = QDir::cleanPath(installedDir + QStringLiteral("/VK880.pdf"));
    const QString unpacked = QDir::cleanPath(QStringLiteral("/tmp/root/usr/bin/")
        + QLatin1String(ManualLocation::docDirFromProgramDir) + QStringLiteral("/VK880.pdf"));
    // A build tree keeps the manual in the program's own folder, with no documentation subfolder.
    const QString beside = QStringLiteral("/work/build/mapper/VK880.pdf");

    QTest::newRow("build tree: beside the program")
        << "/work/build/mapper" << QStringList{beside} << beside;
    QTest::newRow("installed: the documentation folder")
        << "/usr/bin" << QStringList{installed} << installed;
    // Both the unpacked copy and the /usr copy exist here. The expected result is still the
    // unpacked one, because the documentation folder is always taken relative to programDir and
    // never from a fixed prefix.
    QTest::newRow("unpacked anywhere: relative to the program")
        << "/tmp/root/usr/bin" << QStringList{unpacked, installed} << unpacked;
    // The manual beside the program wins over the one in the documentation folder, so the beside
    // path comes first among the candidates.
    QTest::newRow("both: the one beside the program")
        << "/usr/bin" << QStringList{installed, QStringLiteral("/usr/bin/VK880.pdf")}
        << "/usr/bin/VK880.pdf";
    // The expected path has a single slash, so a trailing slash on programDir must not change the
    // joined result.
    QTest::newRow("trailing slash on the folder")
        << "/work/build/mapper/" << QStringList{beside} << beside;
    QTest::newRow("nowhere") << "/usr/bin" << QStringList{} << QString();
    // Only the two candidate paths are probed. A manual with the same name anywhere else is never
    // found.
    QTest::newRow("another program's manual is not ours")
        << "/usr/bin" << QStringList{QStringLiteral("/usr/share/doc/other/VK880.pdf")} << QString();
}

void tst_ManualLocation::find()
{
    QFETCH(QString, programDir);
    QFETCH(QStringList, existing);
    QFETCH(QString, found);

    // Records every path the callback is asked about, in the order find asks.
    QStringList asked;
    // Each row's existing files become a set, so the callback answers by plain membership.
    const QSet<QString> files(existing.cbegin(), existing.cend());
    const QString result = ManualLocation::find(programDir, QStringLiteral("VK880.pdf"),
                                                [&](const QString &path) {
                                                    asked << path;
                                                    return files.contains(path);
                                                });
    QCOMPARE(result, found);
    // Every place asked about is one the user is told of when none has it.
    const QStringList candidates = ManualLocation::candidates(programDir, QStringLiteral("VK880.pdf"));
    // Every row yields exactly two candidates: beside the program and in its documentation folder.
    QCOMPARE(candidates.size(), 2);
    // What find asked must be a leading part of candidates, in the same order. For example, in the
    // "nowhere" row it asks both paths, which equal candidates.mid(0, 2). Any probe outside the
    // list, or out of order, fails this.
    QVERIFY(candidates.mid(0, asked.size()) == asked);
}

QTEST_GUILESS_MAIN(tst_ManualLocation)
#include "tst_manual_location.moc"
