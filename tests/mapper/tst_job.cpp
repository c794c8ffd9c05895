// The job model: counting cards into records and rows, taking them out again,
// owning the cells, and a job measured with the listener's rules, saved and
// reopened, showing the same text, status and error count for every cell in
// every layout and cable key.

#include "mapper/export_csv.h"
#include "mapper/job.h"
#include "mapper/listen_rules.h"
#include "mapper/result_commit.h"

#include <QtTest>

namespace {

const QString saveTime = QStringLiteral("20261212_102030");

// Flag bits of a listen result as the controller decodes them.
constexpr int kLegB = ListenFlag::LegB;
constexpr int kDead = ListenFlag::Dead;
constexpr int kNotHeard = ListenFlag::NotHeard;

int sideBit(const QString &side)
{
    return side == CableKey::X ? ListenFlag::CableX : ListenFlag::CableC;
}

QString otherSide(const QString &side)
{
    return side == CableKey::X ? CableKey::C : CableKey::X;
}

// What one listener pair hears in the fixture cable: every card's cells 2 to
// 9 carry one fault each, the rest arrive where they should.
struct Hearing {
    int valueA = 0;
    int valueB = 0;
    int flagsA = 0;
    int flagsB = 0;
};

Hearing hearingFor(int position, int index, const QString &side)
{
    const int right = sideBit(side);
    Hearing h{position, position, right, kLegB | right};
    switch (index) {
    case 2: // leg A only: arrives on the talker's B leg
        h.flagsA = kLegB | right;
        break;
    case 3: // leg B only: arrives on the talker's A leg
        h.flagsB = right;
        break;
    case 4: // both legs reversed
        h.flagsA = kLegB | right;
        h.flagsB = right;
        break;
    case 5: // leg A only: another pair
        h.valueA = position + 1;
        break;
    case 6: // leg B only: the other cable
        h.flagsB = kLegB | sideBit(otherSide(side));
        break;
    case 7: // leg B only: the marker on every report
        h.flagsB = ListenRules::kRunMarkerFlags;
        break;
    case 8: // nothing arrives
        h = Hearing{0, 0, kNotHeard, kNotHeard};
        break;
    case 9: // leg A only: a dead leg
        h.valueA = 0;
        h.flagsA = kDead;
        break;
    default:
        break;
    }
    return h;
}

constexpr int kThreshold = 2;
constexpr int kReports = 3;
constexpr int kPairsPerCard = 20;

// Measures every cell of one card the way the listener run does, report
// after report; returns the change of the error count.
int measure(Job &job, const QString &key, const CountedCard &card, const QString &layout,
            const QString &heardSide)
{
    int errors = 0;
    const ResultRow row = job.listener.rows.value(key).at(card.index);
    for (int report = 0; report < kReports; ++report) {
        for (int i = 0; i < row.size(); ++i) {
            ResultCell *cell = row.at(i);
            const Hearing h = hearingFor(card.startPair + i, i, heardSide);
            const ListenRules::Counters counters = ListenRules::step(
                ListenRules::Counters::of(*cell), h.flagsA, h.flagsB, 0, 0, kThreshold);
            counters.storeIn(*cell);
            const ListenRules::Verdict v =
                ListenRules::judge(card.startPair + i, key, h.valueA, h.valueB, h.flagsA, h.flagsB,
                                   counters, kThreshold, layout, cell->committed(), cell->state());
            const int change = ListenRules::errorCountChange(cell->state(), v.status);
            errors += change;
            if (v.textChanges) {
                cell->setExpected(v.expected);
                cell->setHeard(v.heard);
                cell->setText(v.text);
            }
            cell->setState(v.status);
        }
    }
    return errors;
}

void countCard(Job &job, const QString &cableKey, int startPair, const QString &layout)
{
    for (const QString &key : CableKey::listenerRowKeys(cableKey)) {
        ResultRow row;
        for (int i = 0; i < kPairsPerCard; ++i) {
            ResultCell *cell = job.newCell();
            cell->setExpected(PairMapping(startPair + i, QStringLiteral("A"), startPair + i,
                                          QStringLiteral("B"), key, key, layout));
            row.append(cell);
        }
        job.addCard(JobRole::Listener, key, startPair, startPair, row);
    }
}

QStringList cellsOf(const Job &job)
{
    QStringList cells;
    for (const QString &key : {CableKey::X, CableKey::C}) {
        const ResultRows rows = job.listener.rows.value(key);
        for (int r = 0; r < rows.size(); ++r)
            for (int i = 0; i < rows.at(r).size(); ++i)
                cells << QStringLiteral("%1 card %2 cell %3: %4 | %5")
                             .arg(key)
                             .arg(r)
                             .arg(i)
                             .arg(rows.at(r).at(i)->text(), rows.at(r).at(i)->status());
    }
    return cells;
}

} // namespace

class tst_Job : public QObject
{
    Q_OBJECT

private slots:
    void countedCardsAreRecords();
    void removingCardsKeepsCommittedRows();
    void cellsAreOwnedOnce();
    void measuredSavedReopened_data();
    void measuredSavedReopened();
};

void tst_Job::countedCardsAreRecords()
{
    Job job;
    for (int start : {1, 21}) {
        ResultRow row;
        for (int i = 0; i < 10; ++i)
            row.append(job.newCell());
        job.addCard(JobRole::Listener, CableKey::X, start, start | 0, row);
    }
    const QList<CountedCard> cards = job.listener.cards.value(CableKey::X);
    QCOMPARE(cards.size(), 2);
    CountedCard second;
    second.role = JobRole::Listener;
    second.cableKey = CableKey::X;
    second.startPair = 21;
    second.index = 1;
    second.pairs = 10;
    second.address = 21;
    QCOMPARE(cards.at(1), second);
    QCOMPARE(job.listener.cardWithAddress(CableKey::X, 21), 1);
    QCOMPARE(job.listener.cardWithAddress(CableKey::C, 21), -1);
    QCOMPARE(job.listener.blockStarts(CableKey::X), (QMap<int, int>{{0, 1}, {1, 21}}));
    QVERIFY(job.talker.cards.isEmpty());
    QCOMPARE(CableKey::listenerRowKeys(CableKey::XC), (QStringList{"X", "C"}));
    QCOMPARE(CableKey::listenerRowKeys(CableKey::C), QStringList{"C"});
}

void tst_Job::removingCardsKeepsCommittedRows()
{
    Job job;
    for (int start : {1, 11, 21}) {
        ResultRow row{job.newCell(), job.newCell()};
        job.addCard(JobRole::Talker, CableKey::C, start, start, row);
    }
    // The middle card's results are committed: a recount from 1 keeps it.
    job.talker.rows[CableKey::C].at(1).first()->setCommitted(true);
    QCOMPARE(job.removeCards(JobRole::Talker, {CableKey::C}, 1, true), 2);
    const QList<CountedCard> left = job.talker.cards.value(CableKey::C);
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.first().startPair, 11);
    QCOMPARE(left.first().index, 0); // its row moved up
    QCOMPARE(job.talker.rows.value(CableKey::C).size(), 1);
    QVERIFY(job.hasLooseCells());
    job.freeLooseCells();
    QVERIFY(!job.hasLooseCells());

    // Counting from 12 on leaves the card at 11 alone.
    QCOMPARE(job.removeCards(JobRole::Talker, {CableKey::C}, 12, false), 0);
    QCOMPARE(job.removeCards(JobRole::Talker, {CableKey::C}, 0, false), 1);
    QVERIFY(!job.talker.hasCards(CableKey::C));
}

void tst_Job::cellsAreOwnedOnce()
{
    // A cell shown in both tables (the talker shows the listener's own
    // record) and rows filled directly are freed once, with the job
    // (LeakSanitizer and AddressSanitizer watch this).
    auto job = std::make_unique<Job>();
    ResultCell *shared = job->newCell();
    job->setRows(JobRole::Listener, CableKey::X, {{shared, new ResultCell}}, QList<int>{1});
    job->setRows(JobRole::Talker, CableKey::X, {{shared}}, QList<int>{1});
    job->listener.rows[CableKey::C] = {{new ResultCell}};
    job->dropRows(JobRole::Listener, CableKey::X);
    // Still shown by the talker: not loose. The listener's other cell is.
    QVERIFY(job->hasLooseCells());
    job->freeLooseCells();
    QCOMPARE(job->talker.rows.value(CableKey::X).first().first(), shared);
    job.reset();
}

void tst_Job::measuredSavedReopened_data()
{
    QTest::addColumn<QString>("talkerLayout");
    QTest::addColumn<QString>("listenerLayout");
    QTest::addColumn<QString>("cableKey");

    const QList<QPair<QString, QString>> layouts{
        {LayoutName::Normal, LayoutName::Normal},
        {LayoutName::Normal, LayoutName::Terminations48},
        {LayoutName::Normal, LayoutName::Terminations96},
        {LayoutName::Normal, LayoutName::Terminations384},
        {LayoutName::NbnDecimal, LayoutName::Normal},
        {LayoutName::NbnRowPair, LayoutName::Normal},
        {LayoutName::Loopback, LayoutName::Normal},
        {LayoutName::Loopback, LayoutName::Terminations48},
    };
    for (const auto &layout : layouts)
        for (const QString &cable : {CableKey::X, CableKey::C, CableKey::XC})
            QTest::newRow(qPrintable(effectiveLayoutName(layout.first, layout.second)
                                     + QStringLiteral(" on ") + cable))
                << layout.first << layout.second << cable;
}

void tst_Job::measuredSavedReopened()
{
    QFETCH(QString, talkerLayout);
    QFETCH(QString, listenerLayout);
    QFETCH(QString, cableKey);
    const QString layout = effectiveLayoutName(talkerLayout, listenerLayout);
    const bool loopback = layout.startsWith(LayoutName::LoopbackPrefix);

    // Measured in two blocks: cards at pairs 1 and 41, committed, then the
    // cards moved on to pair 381. Padding falls at 49-50 (48/50), 397-400
    // (96/100) and 385-400 (384/400).
    Job measured;
    int errors = 0;
    for (const QList<int> &block : {QList<int>{1, 41}, QList<int>{381}}) {
        for (int start : block)
            countCard(measured, cableKey, start, layout);
        for (const QString &key : CableKey::listenerRowKeys(cableKey)) {
            // A loopback hears its own pairs back on the other cable.
            const QString heardSide = loopback ? otherSide(key) : key;
            for (const CountedCard &card : measured.listener.cards.value(key))
                if (block.contains(card.startPair))
                    errors += measure(measured, key, card, layout, heardSide);
        }
        for (const ResultRows &rows : qAsConst(measured.listener.rows))
            commitResultRows(rows);
    }
    measured.recountErrors();
    QCOMPARE(measured.errorCount, errors);
    QVERIFY(errors > 0);

    const QByteArray body =
        ExportCSV::body(saveTime, QStringLiteral("12/12/26 10:20:30"), QStringLiteral("-33.8"),
                        QStringLiteral("151.2"), QStringLiteral("Kew"), QStringLiteral("Pit 3"),
                        listenerLayout, talkerLayout, measured.listener.rows);
    ResultFileReading reading = parseResultText(QString::fromUtf8(body));
    const std::unique_ptr<Job> reopened = Job::fromReading(reading);

    QCOMPARE(cellsOf(*reopened), cellsOf(measured));
    QCOMPARE(reopened->errorCount, measured.errorCount);
    QCOMPARE(reopened->errorCells, measured.errorCells);
    for (const QString &key : CableKey::listenerRowKeys(cableKey))
        QCOMPARE(reopened->listener.blockStarts(key), measured.listener.blockStarts(key));

    // The fixture reaches what the table names: padding where the layout
    // pads, faults on one leg and on both, markers, an absent pair.
    const QStringList all = cellsOf(measured);
    const bool pads = listenerLayout != LayoutName::Normal
        && !talkerLayout.startsWith(QLatin1String("NBN"));
    QCOMPARE(all.filter(QStringLiteral("| PAD")).isEmpty(), !pads);
    QVERIFY(!all.filter(QStringLiteral("| absent-committed")).isEmpty());
    const ResultRows rows = measured.listener.rows.value(CableKey::listenerRowKeys(cableKey).first());
    QCOMPARE(rows.first().at(3)->expected().label.section('/', 0, 0), QString());
    QVERIFY(rows.first().at(7)->expected().label.section('/', -1).contains('F'));
}

QTEST_MAIN(tst_Job)
#include "tst_job.moc"
