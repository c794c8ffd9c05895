// The cell delegate paints each status in its colour with the text centred.
#include "mapper/table_cell_delegate.h"
#include "mapper/test_item.h"

#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QtTest>

namespace {

constexpr int kCellWidth = 80;
constexpr int kCellHeight = 30;
// Painted away from the origin so a stray fill outside the cell would show.
const QRect kCellRect(10, 5, kCellWidth, kCellHeight);
// Black differs from every status colour in the table below, so any pixel the delegate paints
// stands out against the canvas.
const QColor kCanvas(0, 0, 0);

// Paints one cell of the given text and status into a fresh image.
QImage paintCell(const QString &text, const QString &status, int fontPixelSize,
                 QStyle::State state = QStyle::State_Enabled, int *fontSizeAfter = nullptr)
{
    ResultCell cell(text, status);
    TestItem model({{&cell}}, 10, {{0, 1}});
    // The delegate takes its font pixel size here; textIsCentredInTheFontSize checks that the
    // painter carries this size once paint() returns.
    TableCellDelegate delegate(fontPixelSize);

    // With kCellRect(10, 5, 80, 30), right() is 89 and bottom() is 34, so the image is 100 by 40:
    // the same 10-pixel and 5-pixel margins on the far sides as on the near ones.
    QImage image(kCellRect.right() + 11, kCellRect.bottom() + 6, QImage::Format_ARGB32);
    image.fill(kCanvas);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = kCellRect;
    option.state = state;
    delegate.paint(&painter, option, model.index(0, 0));
    // Read before end(), so the check sees the font that the delegate left set on this painter.
    if (fontSizeAfter)
        *fontSizeAfter = painter.font().pixelSize();
    painter.end();
    return image;
}

// Bounding box of the pixels inside the cell that differ from its background.
QRect inkBox(const QImage &image, const QColor &background)
{
    // A null QRect unioned with a 1x1 rect becomes that rect. Ink at (20,10) and (22,14) grows the
    // box to QRect(20,10,3,5). An empty result means every pixel in the cell matches the
    // background.
    QRect box;
    // Only the cell is scanned, so the canvas around it never counts as ink.
    for (int y = kCellRect.top(); y <= kCellRect.bottom(); ++y) {
        for (int x = kCellRect.left(); x <= kCellRect.right(); ++x) {
            if (image.pixelColor(x, y) != background)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

} // namespace

class tst_TableCellDelegate : public QObject
{
    Q_OBJECT

private slots:
    void statusColours_data();
    void statusColours();
    void onlyTheCellIsPainted();
    void textIsCentredInTheFontSize();
};

void tst_TableCellDelegate::statusColours_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QColor>("colour");

    // Matches are exact and case-sensitive. "PAD", an empty string and "Success" all get the same
    // light blue.
    QTest::newRow("success") << "success" << QColor(50, 205, 50);
    QTest::newRow("success-committed") << "success-committed" << QColor(120, 211, 101);
    QTest::newRow("error") << "error" << QColor(255, 99, 71);
    QTest::newRow("error-committed") << "error-committed" << QColor(211, 104, 114);
    QTest::newRow("absent") << "absent" << QColor(240, 243, 244);
    QTest::newRow("absent-committed") << "absent-committed" << QColor(144, 148, 151);
    QTest::newRow("none") << "none" << QColor(255, 165, 0);
    QTest::newRow("PAD") << "PAD" << QColor(206, 235, 253);
    QTest::newRow("empty") << "" << QColor(206, 235, 253);
    QTest::newRow("wrong case") << "Success" << QColor(206, 235, 253);
}

void tst_TableCellDelegate::statusColours()
{
    QFETCH(QString, status);
    QFETCH(QColor, colour);

    QCOMPARE(TableCellDelegate::statusColour(status), colour);
    // Full opacity lets the fill cover the black canvas completely, so the painted pixels equal
    // the colour exactly.
    QCOMPARE(TableCellDelegate::statusColour(status).alpha(), 255);

    // An empty cell is one solid rectangle of its colour, selected and focused or not.
    for (QStyle::State state : {QStyle::State(QStyle::State_Enabled),
                                QStyle::State_Enabled | QStyle::State_Selected
                                    | QStyle::State_HasFocus}) {
        // With no text there is no glyph, so any differing pixel can only come from selection or
        // focus decoration.
        const QImage image = paintCell(QString(), status, 12, state);
        QCOMPARE(inkBox(image, colour), QRect());
    }
}

void tst_TableCellDelegate::onlyTheCellIsPainted()
{
    const QImage image = paintCell(QStringLiteral("12:P"), QStringLiteral("error"), 12);
    // QRect's right() and bottom() are inclusive. These two corners lie inside the fill, and the
    // four checks below lie one pixel outside each edge.
    QCOMPARE(image.pixelColor(kCellRect.topLeft()), QColor(255, 99, 71));
    QCOMPARE(image.pixelColor(kCellRect.bottomRight()), QColor(255, 99, 71));
    QCOMPARE(image.pixelColor(kCellRect.left() - 1, kCellRect.top()), kCanvas);
    QCOMPARE(image.pixelColor(kCellRect.right() + 1, kCellRect.bottom()), kCanvas);
    QCOMPARE(image.pixelColor(kCellRect.left(), kCellRect.top() - 1), kCanvas);
    QCOMPARE(image.pixelColor(kCellRect.right(), kCellRect.bottom() + 1), kCanvas);
}

void tst_TableCellDelegate::textIsCentredInTheFontSize()
{
    // Without any font family no glyph is drawn, and the ink checks would fail for that reason
    // alone.
    if (QFontDatabase().families().isEmpty())
        QSKIP("no fonts installed to draw text with");

    const QColor success(50, 205, 50);
    int sizeAfter = 0;
    const QImage small = paintCell(QStringLiteral("7"), QStringLiteral("success"), 10,
                                   QStyle::State_Enabled, &sizeAfter);
    QCOMPARE(sizeAfter, 10);
    const QImage large = paintCell(QStringLiteral("7"), QStringLiteral("success"), 24);

    const QRect smallInk = inkBox(small, success);
    const QRect largeInk = inkBox(large, success);
    QVERIFY(!smallInk.isEmpty());
    // The larger pixel size must give a taller glyph, which shows that the delegate's size reaches
    // the drawn text.
    QVERIFY(largeInk.height() > smallInk.height());

    // The glyph sits in the middle of the cell, give or take the font's bearings.
    const QPoint offset = largeInk.center() - kCellRect.center();
    QVERIFY2(qAbs(offset.x()) <= 3 && qAbs(offset.y()) <= 4,
             qPrintable(QStringLiteral("text centre off by %1,%2").arg(offset.x()).arg(offset.y())));
}

// Creates the application object and runs each private slot in order, calling each _data slot
// first to supply its rows.
QTEST_MAIN(tst_TableCellDelegate)
#include "tst_table_cell_delegate.moc"
