// The one-message notice: its form, its message and its OK button.

#include "mapper/confirm_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

class tst_ConfirmDialog : public QObject {
    Q_OBJECT

private slots:
    void showsMessageAndClosesOnOk();
};

// The form's fixed size, geometry and style are checked first, then setMessage replacing the
// TextLabel placeholder, and finally OK hiding the dialog.
void tst_ConfirmDialog::showsMessageAndClosesOnOk()
{
    ConfirmDialog dialog;
    auto* label = dialog.findChild<QLabel*>("Text");
    auto* ok = dialog.findChild<QPushButton*>("pushButton");
    QVERIFY(label);
    QVERIFY(ok);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Done!"));
    QCOMPARE(dialog.size(), QSize(663, 146));
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QCOMPARE(ok->geometry(), QRect(550, 100, 81, 31));
    QCOMPARE(label->geometry(), QRect(10, 10, 611, 41));
    QCOMPARE(label->text(), QStringLiteral("TextLabel"));
    QCOMPARE(label->styleSheet(), QStringLiteral("color: black;font-size:20px;"));

    dialog.setMessage("Data has been exported to a csv file.");
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(label->text(), QStringLiteral("Data has been exported to a csv file."));
    // Once the window is exposed, the style sheet's 20px size and black colour are seen through
    // the label's font and palette, not just its style string.
    QCOMPARE(label->font().pixelSize(), 20);
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::black));

    QTest::mouseClick(ok, Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
}

QTEST_MAIN(tst_ConfirmDialog)
#include "tst_confirm_dialog.moc"
