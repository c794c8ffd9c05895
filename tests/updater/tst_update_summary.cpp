// The plain summary that ends an update run: card serial, card, image and
// result, for every way a run can end.

#include "updater/update_summary.h"

#include <QtTest>

// Registers UpdateResult as a metatype so that QTest::addColumn and QFETCH can carry it through
// the data table.
Q_DECLARE_METATYPE(UpdateResult)

class tst_UpdateSummary : public QObject
{
    Q_OBJECT

private slots:
    void text_data();
    void text();
};

void tst_UpdateSummary::text_data()
{
    QTest::addColumn<bool>("cardKnown");
    QTest::addColumn<QString>("image");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<UpdateResult>("result");
    QTest::addColumn<QString>("expected");

    // Rows pass the full resource path, but the expected lines show only the file name, so the
    // summary is expected to drop the directory part.
    const QString image = QStringLiteral(":/firmware/VL880_KRONE_LSA_10PAIR.txt");
    // Shared opening for every row with a known card. The serial matches the one text() sets.
    // text() gives the name with a doubled space, while this line has a single space, so the rows
    // also expect the spacing to be simplified.
    const QString card = QStringLiteral("Card serial: 100201\nCard: Krone LSA-PLUS 10 pair\n");
    QTest::newRow("installed")
        << true << image << 1 << UpdateResult::Installed
        << card + "Image installed: VL880_KRONE_LSA_10PAIR.txt\n"
                  "Result: OK - new firmware installed; the card's bootloader is up to date.";
    QTest::newRow("installed, bootloader updated")
        << true << image << 3 << UpdateResult::InstalledBootloaderUpdated
        << card + "Image installed: VL880_KRONE_LSA_10PAIR.txt\n"
                  "Result: OK - new firmware installed and the card's bootloader updated.";
    // Only this row's expected text quotes the attempt count. Rows passing 0, 1 or 3 show no
    // count. A path that was given but not installed prints as "none" followed by the file name in
    // brackets.
    QTest::newRow("install failed")
        << true << image << 5 << UpdateResult::InstallFailed
        << card + "Image installed: none (VL880_KRONE_LSA_10PAIR.txt)\n"
                  "Result: FAILED - the firmware could not be installed (5 attempts). Restart "
                  "the program and try again.";
    QTest::newRow("bootloader update failed")
        << true << image << 1 << UpdateResult::BootloaderUpdateFailed
        << card + "Image installed: VL880_KRONE_LSA_10PAIR.txt\n"
                  "Result: FAILED - the card's bootloader update failed. Return the card to "
                  "Quillmar for replacement.";
    // An empty image path gives a bare "none" with no bracketed name.
    QTest::newRow("unsupported card")
        << true << QString() << 0 << UpdateResult::UnsupportedCard
        << card + "Image installed: none\n"
                  "Result: NOT UPDATED - there is no firmware for this card's block.";
    QTest::newRow("image not read")
        << true << image << 0 << UpdateResult::ImageNotLoaded
        << card + "Image installed: none (VL880_KRONE_LSA_10PAIR.txt)\n"
                  "Result: NOT UPDATED - the firmware image could not be read.";
    QTest::newRow("controller lost")
        << true << image << 1 << UpdateResult::ControllerLost
        << card + "Image installed: none (VL880_KRONE_LSA_10PAIR.txt)\n"
                  "Result: FAILED - the controller was lost. Check the USB cable, then press "
                  "Connect to controller and Update card again.";
    // With cardKnown false the serial reads "unknown" and the "Card:" line is left out entirely.
    QTest::newRow("card never identified")
        << false << QString() << 0 << UpdateResult::CardStoppedAnswering
        << QStringLiteral("Card serial: unknown\nImage installed: none\n"
                          "Result: FAILED - the card stopped answering. Check that it is seated, "
                          "then press Update card again.");
}

void tst_UpdateSummary::text()
{
    QFETCH(bool, cardKnown);
    QFETCH(QString, image);
    QFETCH(int, attempts);
    QFETCH(UpdateResult, result);
    QFETCH(QString, expected);

    UpdateSummary summary;
    summary.cardKnown = cardKnown;
    // A card that is not known gets serial 0 and an empty name, so the last row checks that
    // neither of them is printed.
    summary.serialNumber = cardKnown ? 100201 : 0;
    summary.cardName = cardKnown ? QStringLiteral("Krone LSA-PLUS  10 pair") : QString();
    summary.imagePath = image;
    summary.attempts = attempts;
    summary.result = result;
    QCOMPARE(updateSummaryText(summary), expected);
}

QTEST_GUILESS_MAIN(tst_UpdateSummary)
#include "tst_update_summary.moc"
