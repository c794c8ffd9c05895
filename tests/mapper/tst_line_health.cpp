// When a listening line is called quiet or noisy, and when it is fine again.

#include "mapper/line_health.h"

#include <QTest>

// Lets QTest carry LineHealth::State in a data column, which addColumn and QFETCH need.
Q_DECLARE_METATYPE(LineHealth::State)

class tst_LineHealth : public QObject
{
    Q_OBJECT

private slots:
    void state_data();
    void state();
};

void tst_LineHealth::state_data()
{
    // events: "what@ms" separated by blanks; start, stop, good, bad (a rejected frame).
    QTest::addColumn<QString>("events");
    QTest::addColumn<qint64>("askAtMs");
    QTest::addColumn<LineHealth::State>("expected");

    using S = LineHealth::State;
    // Rows ask at the limit and one millisecond before it, which pins the boundary: start@1000
    // asked at 1000 + limit - 1 is still Fine, while at 1000 + limit it is Quiet, or Noisy when a
    // rejected frame came after the start.
    const qint64 limit = LineHealth::kQuietLimitMs;
    // Without a start, rejected frames never make the line anything but Fine.
    QTest::newRow("never listened") << "bad@100 bad@200" << 60000LL << S::Fine;
    QTest::newRow("just under the limit") << "start@1000 bad@1500" << 1000 + limit - 1 << S::Fine;
    QTest::newRow("silent for the limit") << "start@1000" << 1000 + limit << S::Quiet;
    QTest::newRow("rejected frames for the limit") << "start@1000 bad@1500" << 1000 + limit << S::Noisy;
    QTest::newRow("a good result restarts the wait")
        << "start@0 bad@500 good@2000" << 2000 + limit - 1 << S::Fine;
    QTest::newRow("rejections before the last good result do not count")
        << "start@0 bad@500 good@2000" << 2000 + limit << S::Quiet;
    QTest::newRow("noise after the last good result") << "start@0 good@2000 bad@2500" << 2000 + limit << S::Noisy;
    QTest::newRow("results back") << "start@0 bad@100 bad@9000 good@9500" << 9600LL << S::Fine;
    QTest::newRow("paused") << "start@0 bad@100 stop@200" << 60000LL << S::Fine;
    QTest::newRow("rejections while paused do not count")
        << "start@0 stop@100 bad@200 start@1000" << 1000 + limit << S::Quiet;
    QTest::newRow("listening again starts a fresh wait") << "start@0 bad@100 stop@200 start@5000" << 5000LL << S::Fine;
}

void tst_LineHealth::state()
{
    QFETCH(QString, events);
    QFETCH(qint64, askAtMs);
    QFETCH(LineHealth::State, expected);

    LineHealth health;
    // Events are replayed in their written order; only start and good pass their time on, so the
    // time written after stop and bad has no effect.
    for (const QString &event : events.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = event.split(QLatin1Char('@'));
        // A token without exactly one @ fails the row instead of being skipped.
        QCOMPARE(parts.size(), 2);
        const qint64 at = parts.at(1).toLongLong();
        if (parts.at(0) == QLatin1String("start"))
            health.startListening(at);
        else if (parts.at(0) == QLatin1String("stop"))
            health.stopListening();
        else if (parts.at(0) == QLatin1String("good"))
            health.goodResult(at);
        else if (parts.at(0) == QLatin1String("bad"))
            health.rejectedFrame();
        else
            QFAIL(qPrintable(event));
    }
    // The state is asked for once, after every event, at the row's own time.
    QCOMPARE(health.state(askAtMs), expected);
}

QTEST_APPLESS_MAIN(tst_LineHealth)
#include "tst_line_health.moc"
