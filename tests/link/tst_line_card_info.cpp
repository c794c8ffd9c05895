// Decoding of line card replies into the card's record.

#include "link/line_card_info.h"

#include <QtTest>

using LineCardReply::ClampEvent;
using LineCardReply::Leg;

Q_DECLARE_METATYPE(LineCardReply::Leg)
Q_DECLARE_METATYPE(LineCardReply::ClampEvent)

namespace {

// QByteArray::fromHex skips the spaces, which lets replies be written in groups.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// Record bytes for one listen record: leg A high/low/extra, leg B high/low/extra.
QByteArray listenRecord(quint8 highA, quint8 lowA, quint8 extraA, quint8 highB, quint8 lowB,
                        quint8 extraB)
{
    QByteArray r;
    // Each leg is stored low byte first, so the high byte passed first ends up second in the
    // record.
    r.append(char(lowA)).append(char(highA)).append(char(extraA));
    r.append(char(lowB)).append(char(highB)).append(char(extraB));
    return r;
}

// A normally wired pair: bit 7 clear in leg A's high byte and set in leg B's, which the decodeLeg
// rows read as A hearing A and B hearing B, so straight(12) reads as "12". Pair values here stay
// below 0x4000, so the 0x40 bit that decodeLeg treats separately is never set.
QByteArray straight(quint16 pair, quint8 extra = 0)
{
    return listenRecord(quint8(pair >> 8), quint8(pair), extra, quint8(0x80 | (pair >> 8)),
                        quint8(pair), extra);
}

// The reverse bit 7 pattern, so each leg hears the other: crossed(13) reads as "B13:A13".
QByteArray crossed(quint16 pair)
{
    return listenRecord(quint8(0x80 | (pair >> 8)), quint8(pair), 0, quint8(pair >> 8),
                        quint8(pair), 0);
}

// FF FF on both legs decodes as absent with value 0 and reads as "?:?".
QByteArray absentPair()
{
    return listenRecord(0xFF, 0xFF, 0, 0xFF, 0xFF, 0);
}

// Prepends the one-byte reply header; the apply functions are handed the whole reply, header
// included.
QByteArray listenReply(const QByteArray &records)
{
    return hex("11") + records;
}

QByteArray continuityReply(const QByteArray &records)
{
    return hex("13") + records;
}

// Flattens the decoded record to one string so a whole row is compared at once; serial and second
// word print in hex.
QString identity(const LineCardInfo &i)
{
    return QStringLiteral("addr=%1 prod=%2 plat=%3 manuf=%4 type=%5 pairs=%6 wires=%7 "
                          "i1=%8 i2=%9 i3=%10 fw=%11 serial=%12 second=%13")
        .arg(i.cardAddress).arg(i.productId).arg(i.platformId).arg(i.blockManufacturer)
        .arg(i.blockType).arg(i.blockPairCount).arg(i.wiresPerPair).arg(i.infoByte1)
        .arg(i.infoByte2).arg(i.infoByte3).arg(i.firmwareVersion).arg(i.serialNumber, 0, 16)
        .arg(i.secondWord, 0, 16);
}

QStringList texts(const QList<PairListenResult> &pairs)
{
    QStringList out;
    for (const PairListenResult &p : pairs)
        out.append(p.text);
    return out;
}

} // namespace

class tst_LineCardInfo : public QObject
{
    Q_OBJECT

private slots:
    void decodeLeg_data();
    void decodeLeg();
    void listenText_data();
    void listenText();
    void cardInformation_data();
    void cardInformation();
    void listenRecordArea_data();
    void listenRecordArea();
    void listenTwoWire();
    void listenFourWireAlternatesAndIsPresent();
    void listenTotalsCountModulo128();
    void clampState_data();
    void clampState();
    void continuity_data();
    void continuity();
    void frameRate_data();
    void frameRate();
    void flashVersion_data();
    void flashVersion();
    void reflashResult_data();
    void reflashResult();
};

void tst_LineCardInfo::decodeLeg_data()
{
    QTest::addColumn<Leg>("leg");
    QTest::addColumn<int>("high");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("extra");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("extraOut");

    // The value is the low six bits of the high byte above the low byte: 0x85,0x10 gives 0x510 =
    // 1296. Flag 0x20 marks a measured leg, 0x08 is added when bit 7 of the high byte is set, and
    // 0x04 when the leg heard the other leg, so A with bit 7 gives 0x2C and B without gives 0x24.
    QTest::newRow("A hears B") << Leg::A << 0x85 << 0x10 << 0 << 1296 << 0x2C << 0;
    QTest::newRow("A hears A") << Leg::A << 0x05 << 0x10 << 0 << 1296 << 0x20 << 0;
    QTest::newRow("B hears B") << Leg::B << 0x85 << 0x10 << 0 << 1296 << 0x28 << 0;
    QTest::newRow("B hears A") << Leg::B << 0x05 << 0x10 << 0 << 1296 << 0x24 << 0;
    // 7F FF means nothing measurable (flag 0x01, value 0) and FF FF means absent (flag 0x02). Bit
    // 7 of the extra byte becomes flag 0x40 and is stripped from it, 0x83 giving 3.
    QTest::newRow("nothing measurable") << Leg::A << 0x7F << 0xFF << 0x05 << 0 << 0x01 << 5;
    QTest::newRow("absent, extra bit 7") << Leg::B << 0xFF << 0xFF << 0x83 << 0 << 0x42 << 3;
    // With 0x40 set in the high byte, flag 0x10 appears instead of 0x20 and the bit stays out of
    // the value.
    QTest::newRow("X cable bit 14") << Leg::A << 0x40 << 0x01 << 0 << 1 << 0x10 << 0;
    QTest::newRow("X cable, B heard, extra bit 7")
        << Leg::A << 0xC0 << 0x0C << 0x85 << 12 << 0x5C << 5;
    // Only 7F FF is special: 7F FE one below it is read as 0x3FFE.
    QTest::newRow("7F FE is a value") << Leg::B << 0x7F << 0xFE << 0 << 0x3FFE << 0x14 << 0;
}

void tst_LineCardInfo::decodeLeg()
{
    QFETCH(Leg, leg);
    QFETCH(int, high);
    QFETCH(int, low);
    QFETCH(int, extra);
    QFETCH(int, value);
    QFETCH(int, flags);
    QFETCH(int, extraOut);

    const ListenLeg out = LineCardReply::decodeLeg(leg, quint8(high), quint8(low), quint8(extra));
    QCOMPARE(int(out.value), value);
    // Flags are compared as hex text, so a failure prints readable bit patterns.
    QCOMPARE(QString::number(out.flags, 16), QString::number(flags, 16));
    QCOMPARE(int(out.extra), extraOut);
}

void tst_LineCardInfo::listenText_data()
{
    QTest::addColumn<int>("valueA");
    QTest::addColumn<int>("valueB");
    QTest::addColumn<int>("flagsA");
    QTest::addColumn<int>("flagsB");
    QTest::addColumn<QString>("text");

    // The text depends on the leg bits only: adding flag 0x40 on both legs still gives "12".
    QTest::newRow("straight") << 12 << 12 << 0x20 << 0x28 << "12";
    QTest::newRow("straight, extra bits") << 12 << 12 << 0x60 << 0x68 << "12";
    // Crossed legs name what A heard first, then what B heard: A heard B, giving B12, and B heard
    // A, giving A12.
    QTest::newRow("crossed") << 12 << 12 << 0x2C << 0x24 << "B12:A12";
    // A leg with nothing measurable shows as ?, while the other leg still names what it heard.
    QTest::newRow("A silent, B hears far B") << 0 << 7 << 0x01 << 0x28 << "?:B7";
    // Straight flags with different values are not merged into one number; both legs are spelled
    // out.
    QTest::newRow("split") << 12 << 13 << 0x20 << 0x28 << "A12:B13";
    QTest::newRow("absent") << 0 << 0 << 0x02 << 0x02 << "?:?";
    // Both legs hearing A is neither straight nor crossed, so each side is written out.
    QTest::newRow("both hear A") << 5 << 5 << 0x20 << 0x24 << "A5:A5";
}

void tst_LineCardInfo::listenText()
{
    QFETCH(int, valueA);
    QFETCH(int, valueB);
    QFETCH(int, flagsA);
    QFETCH(int, flagsB);
    QFETCH(QString, text);

    QCOMPARE(LineCardReply::listenText(quint16(valueA), quint16(valueB), quint8(flagsA),
                                       quint8(flagsB)),
             text);
}

void tst_LineCardInfo::cardInformation_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("identity");

    // What a refused reply must leave behind: the preset ids kept and everything else at its
    // default.
    const QString earlier = QStringLiteral("addr=0 prod=99 plat=98 manuf=0 type=0 pairs=0 wires=0 "
                                           "i1=0 i2=0 i3=0 fw=0 serial=0 second=0");

    // Serial and second word are little-endian, so 78 56 34 12 prints as 12345678. The rows set
    // the short form at 18 bytes and the long form at 20; bytes beyond either are ignored.
    QTest::newRow("short form, 4-wire 10 pairs")
        << hex("04 03FF 01 02 8A 11 22 33 13 78563412 EFBEADDE") << true
        << "addr=3 prod=0 plat=0 manuf=1 type=2 pairs=10 wires=4 i1=17 i2=34 i3=51 fw=19 "
           "serial=12345678 second=deadbeef";
    // In the long form a pair-count byte of 00 is expected to read as 128 pairs, while 14 reads as
    // 20.
    QTest::newRow("long form, X cable address, 128 pairs")
        << hex("04 4140 07 09 02 05 00 11 22 33 14 01000000 00000080") << true
        << "addr=16385 prod=7 plat=9 manuf=2 type=5 pairs=128 wires=2 i1=17 i2=34 i3=51 fw=20 "
           "serial=1 second=80000000";
    QTest::newRow("long form with trailing bytes")
        << hex("04 FFFF 07 09 02 05 14 11 22 33 14 01000000 00000000 AABB") << true
        << "addr=0 prod=7 plat=9 manuf=2 type=5 pairs=20 wires=2 i1=17 i2=34 i3=51 fw=20 "
           "serial=1 second=0";
    // Refusal is all or nothing: the call returns false and the record still shows prod=99
    // plat=98.
    QTest::newRow("19 bytes is too short for the long form")
        << hex("04 03FF 07 09 02 05 00 11 22 33 14 01000000 000000") << false << earlier;
    QTest::newRow("17 bytes is too short for the short form")
        << hex("04 03FF 01 02 8A 11 22 33 13 78563412 EFBEAD") << false << earlier;
    QTest::newRow("header only") << hex("04") << false << earlier;
}

void tst_LineCardInfo::cardInformation()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, stored);
    QFETCH(QString, identity);

    // Ids left by an earlier long-form reply must not survive a short one.
    LineCardInfo info;
    info.productId = 99;
    info.platformId = 98;
    QCOMPARE(LineCardReply::applyCardInformation(info, reply), stored);
    // The :: selects the helper function over the fetched local variable of the same name.
    QCOMPARE(::identity(info), identity);
}

void tst_LineCardInfo::listenRecordArea_data()
{
    QTest::addColumn<int>("wires");
    QTest::addColumn<int>("areaLength");
    QTest::addColumn<int>("pairs");

    // Listen records are 6 bytes and bytes short of a whole record are dropped, so 19 bytes give 3
    // records. With 4 wires two records make one pair, so 18 bytes give 1 pair and 29 bytes give
    // 2.
    QTest::newRow("2-wire, empty") << 2 << 0 << 0;
    QTest::newRow("2-wire, partial record only") << 2 << 5 << 0;
    QTest::newRow("2-wire, one record") << 2 << 6 << 1;
    QTest::newRow("2-wire, one and a partial") << 2 << 11 << 1;
    QTest::newRow("2-wire, three records and a byte") << 2 << 19 << 3;
    QTest::newRow("4-wire, one record") << 4 << 6 << 0;
    QTest::newRow("4-wire, three records") << 4 << 18 << 1;
    QTest::newRow("4-wire, four and a partial") << 4 << 29 << 2;
    // A wiresPerPair of 0 is handled like 2.
    QTest::newRow("unknown wiring counts as 2-wire") << 0 << 12 << 2;
}

void tst_LineCardInfo::listenRecordArea()
{
    QFETCH(int, wires);
    QFETCH(int, areaLength);
    QFETCH(int, pairs);

    QByteArray area;
    while (area.size() < areaLength)
        area += straight(quint16(area.size() / 6 + 1));
    area.truncate(areaLength);

    LineCardInfo listen;
    listen.wiresPerPair = quint8(wires);
    LineCardReply::applyListenReply(listen, listenReply(area));
    QCOMPARE(listen.listen1.size(), pairs);
    QCOMPARE(listen.listen2.size(), wires == 4 ? pairs : 0);
    for (const PairListenResult &p : listen.listen1)
        QVERIFY(!p.text.isEmpty());

    // Continuity records are 4 bytes: the same rule at another size.
    LineCardInfo continuity;
    continuity.wiresPerPair = quint8(wires);
    // Scales the area to 4-byte records: 19 listen bytes become 12 continuity bytes, that is 3
    // records. Only the count of the fill bytes matters.
    const int continuityArea = areaLength * 4 / 6;
    LineCardReply::applyContinuityReply(continuity,
                                        continuityReply(QByteArray(continuityArea, '\x01')));
    const int records = continuityArea / 4;
    QCOMPARE(continuity.continuity1.size(), wires == 4 ? records / 2 : records);
}

void tst_LineCardInfo::listenTwoWire()
{
    LineCardInfo info;
    info.wiresPerPair = 2;
    // Three pairs on 2 wires, straight, crossed and absent, all going into listen1.
    LineCardReply::applyListenReply(info, listenReply(straight(12) + crossed(13) + absentPair()));

    QCOMPARE(texts(info.listen1), (QStringList{"12", "B13:A13", "?:?"}));
    QCOMPARE(int(info.listen1.at(1).valueA), 13);
    QCOMPARE(int(info.listen1.at(1).flagsA), 0x2C);
    QCOMPARE(int(info.listen1.at(1).flagsB), 0x24);
    QVERIFY(info.listen2.isEmpty());
    // One heard pair is enough for presentNow, and absentCount stays 0.
    QVERIFY(info.presentNow);
    QCOMPARE(info.absentCount, 0);

    // Same pair count: results are kept and updated in place.
    LineCardReply::applyListenReply(info, listenReply(absentPair() + absentPair() + absentPair()));
    // An all-absent reply clears presentNow and adds one to absentCount.
    QCOMPARE(texts(info.listen1), (QStringList{"?:?", "?:?", "?:?"}));
    QVERIFY(!info.presentNow);
    QCOMPARE(info.absentCount, 1);

    // A different pair count rebuilds the list.
    info.listen1[0].totalA = 77;
    // With one pair instead of three the list is rebuilt, so the 77 marked on the old first result
    // is gone.
    LineCardReply::applyListenReply(info, listenReply(straight(1)));
    QCOMPARE(texts(info.listen1), QStringList{"1"});
    QCOMPARE(info.listen1.at(0).totalA, 0u);
}

void tst_LineCardInfo::listenFourWireAlternatesAndIsPresent()
{
    LineCardInfo info;
    info.wiresPerPair = 4;
    // Pair 0: first wire pair 1, second 2. Pair 1: nothing at all.
    LineCardReply::applyListenReply(
        info, listenReply(straight(1) + straight(2) + absentPair() + absentPair()));
    // Records alternate between the lists: the first and third go to listen1, the second and
    // fourth to listen2.
    QCOMPARE(texts(info.listen1), (QStringList{"1", "?:?"}));
    QCOMPARE(texts(info.listen2), (QStringList{"2", "?:?"}));

    // With four wires presence does not depend on what was heard: four absent records leave
    // presentNow set and absentCount at 0.
    LineCardReply::applyListenReply(info, listenReply(absentPair().repeated(4)));
    QVERIFY(info.presentNow);
    QCOMPARE(info.absentCount, 0);

    // Wiring learnt after the lists were made: the second list is made too.
    LineCardInfo late;
    late.wiresPerPair = 2;
    LineCardReply::applyListenReply(late, listenReply(straight(1)));
    late.wiresPerPair = 4;
    // The pair count stays at one, so listen1 is updated in place, yet listen2 must still be
    // created.
    LineCardReply::applyListenReply(late, listenReply(straight(3) + straight(4)));
    QCOMPARE(texts(late.listen1), QStringList{"3"});
    QCOMPARE(texts(late.listen2), QStringList{"4"});
}

void tst_LineCardInfo::listenTotalsCountModulo128()
{
    LineCardInfo info;
    info.wiresPerPair = 2;
    // Each call sends one straight pair with value 5 and the given extra bytes, then returns pair
    // 0's running totals.
    const auto reply = [&info](quint8 extraA, quint8 extraB) {
        LineCardReply::applyListenReply(info, listenReply(listenRecord(0, 5, extraA, 0x80, 5, extraB)));
        return qMakePair(info.listen1.at(0).totalA, info.listen1.at(0).totalB);
    };
    QCOMPARE(reply(5, 0x80 | 100), qMakePair(5u, 100u));   // first reading taken as is
    QCOMPARE(reply(7, 0x80 | 101), qMakePair(7u, 101u));
    // From 7 to 2 is (2 - 7) mod 128 = 123, so totalA goes 7 + 123 = 130; from 101 to 3 is 30, so
    // totalB goes to 131.
    QCOMPARE(reply(2, 0x80 | 3), qMakePair(130u, 131u));   // counters wrapped at 128
    QCOMPARE(int(info.listen1.at(0).flagsB), 0x68);         // extra bit 7 flagged

    // resetCounters puts totals back to kNoCount and zeroes the last raw readings, so the next
    // reply is again taken as it is.
    LineCardReply::resetCounters(info);
    QCOMPARE(info.listen1.at(0).totalA, LineCard::kNoCount);
    QCOMPARE(int(info.listen1.at(0).lastA), 0);
    QCOMPARE(info.listen1.at(0).text, QStringLiteral("5"));   // readings stay
    QCOMPARE(reply(9, 9), qMakePair(9u, 9u));
}

void tst_LineCardInfo::clampState_data()
{
    QTest::addColumn<int>("wires");
    QTest::addColumn<QList<bool>>("presentReplies");
    QTest::addColumn<QList<ClampEvent>>("events");
    QTest::addColumn<int>("finalState");

    const ClampEvent L = ClampEvent::ListenResult;
    const ClampEvent I = ClampEvent::Inserted;
    const ClampEvent R = ClampEvent::Removed;

    // Each step sends pair, absent, pair, absent, so a present step has heard pairs and an absent
    // step has none. The first present reply gives Inserted and later ones ListenResult; the third
    // absent reply in a row gives Removed, and ListenResult follows until a present reply gives
    // Inserted again.
    QTest::newRow("inserted, removed after three absent, back again")
        << 2 << QList<bool>{true, true, false, false, false, false, true}
        << QList<ClampEvent>{I, L, L, L, R, L, I} << int(LineCard::kClampInserted);
    // A present reply after two absent ones restarts the run, so Removed is never reached.
    QTest::newRow("a present reply restarts the absent run")
        << 2 << QList<bool>{true, false, false, true, false, false}
        << QList<ClampEvent>{I, L, L, L, L, L} << int(LineCard::kClampInserted);
    // Never present: the state stays kClampNeverSeen and only ListenResult is reported.
    QTest::newRow("never present") << 2 << QList<bool>{false, false, false, false}
                                   << QList<ClampEvent>{L, L, L, L}
                                   << int(LineCard::kClampNeverSeen);
    // With four wires the first reply already gives Inserted, even though all records are absent.
    QTest::newRow("4-wire is always present") << 4 << QList<bool>{false, false, false, false}
                                              << QList<ClampEvent>{I, L, L, L}
                                              << int(LineCard::kClampInserted);
}

void tst_LineCardInfo::clampState()
{
    QFETCH(int, wires);
    QFETCH(QList<bool>, presentReplies);
    QFETCH(QList<ClampEvent>, events);
    QFETCH(int, finalState);

    LineCardInfo info;
    info.wiresPerPair = quint8(wires);
    QList<ClampEvent> got;
    for (bool present : presentReplies) {
        const QByteArray pair = present ? straight(4) : absentPair();
        LineCardReply::applyListenReply(info, listenReply(pair + absentPair() + pair + absentPair()));
        got.append(LineCardReply::updateClampState(info));
    }
    QCOMPARE(got, events);
    QCOMPARE(int(info.clampState), finalState);
}

void tst_LineCardInfo::continuity_data()
{
    QTest::addColumn<int>("wires");
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QList<quint32>>("accumulators1");   // pair 0
    QTest::addColumn<QList<quint32>>("accumulators2");   // pair 0, second wire pair

    // A continuity record is four one-byte counters, and each is added into its accumulator for
    // the pair.
    QTest::newRow("first reading taken as is")
        << 2 << QList<QByteArray>{hex("0A141E28")} << QList<quint32>{10, 20, 30, 40}
        << QList<quint32>{};
    // Later readings add their difference modulo 256: 1E to 05 adds 231, 28 to FF adds 215, and an
    // unchanged 14 adds 0.
    QTest::newRow("differences modulo 256")
        << 2 << QList<QByteArray>{hex("0A141E28"), hex("0B1405FF")}
        << QList<quint32>{11, 20, 30 + 231, 40 + 215} << QList<quint32>{};
    // The two bytes after the first record do not form a record and are ignored.
    QTest::newRow("partial record ignored")
        << 2 << QList<QByteArray>{hex("01020304 0506")} << QList<quint32>{1, 2, 3, 4}
        << QList<quint32>{};
    // With four wires consecutive records alternate, the second going into continuity2.
    QTest::newRow("4-wire alternates")
        << 4 << QList<QByteArray>{hex("01020304 05060708")} << QList<quint32>{1, 2, 3, 4}
        << QList<quint32>{5, 6, 7, 8};
}

void tst_LineCardInfo::continuity()
{
    QFETCH(int, wires);
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QList<quint32>, accumulators1);
    QFETCH(QList<quint32>, accumulators2);

    LineCardInfo info;
    info.wiresPerPair = quint8(wires);
    for (const QByteArray &records : replies)
        LineCardReply::applyContinuityReply(info, continuityReply(records));

    QCOMPARE(info.continuity1.size(), 1);
    const auto &acc1 = info.continuity1.at(0).accumulators;
    QCOMPARE((QList<quint32>{acc1[0], acc1[1], acc1[2], acc1[3]}), accumulators1);
    if (wires == 4) {
        const auto &acc2 = info.continuity2.at(0).accumulators;
        QCOMPARE((QList<quint32>{acc2[0], acc2[1], acc2[2], acc2[3]}), accumulators2);
    } else {
        QVERIFY(info.continuity2.isEmpty());
    }

    // After resetCounters the accumulators read kNoCount and the last raw bytes are zeroed, as
    // with the listen totals.
    LineCardReply::resetCounters(info);
    QCOMPARE(info.continuity1.at(0).accumulators[0], LineCard::kNoCount);
    QCOMPARE(int(info.continuity1.at(0).last[3]), 0);
}

void tst_LineCardInfo::frameRate_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("rate");

    // Fewer than two bytes after the header are refused, while bytes beyond two are ignored.
    QTest::newRow("03 F4 01") << hex("03F401") << true << 499;
    QTest::newRow("raw FF digit is 255") << hex("03FF00") << true << 255;
    QTest::newRow("longer reply") << hex("03320000") << true << 50;
    QTest::newRow("two bytes") << hex("0332") << false << -1;
    QTest::newRow("header only") << hex("03") << false << -1;
}

void tst_LineCardInfo::frameRate()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    QFETCH(int, rate);

    int got = -1;
    // The -1 preset shows that a refused reply leaves the output untouched.
    QCOMPARE(LineCardReply::frameRate(reply, &got), ok);
    QCOMPARE(got, rate);
}

void tst_LineCardInfo::flashVersion_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("differs");

    // After the three-byte header come one or two four-byte versions; only a complete second
    // version differing in any byte gives true. One to three extra bytes, or a first version cut
    // short, give false.
    QTest::newRow("one version") << hex("06FFFF01020304") << false;
    QTest::newRow("same twice") << hex("06FFFF01020304 01020304") << false;
    QTest::newRow("last byte differs") << hex("06FFFF01020304 01020305") << true;
    QTest::newRow("first byte differs") << hex("06FFFF01020304 00020304") << true;
    QTest::newRow("8 bytes") << hex("06FFFF01020304 09") << false;
    QTest::newRow("10 bytes") << hex("06FFFF01020304 090909") << false;
    QTest::newRow("first version cut short") << hex("06FFFF0102") << false;
}

void tst_LineCardInfo::flashVersion()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, differs);
    QCOMPARE(LineCardReply::flashVersionDiffers(reply), differs);
}

void tst_LineCardInfo::reflashResult_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");

    // The byte after the three-byte header decides: 01 means success, 00 failure, and a missing
    // byte also counts as failure.
    QTest::newRow("done") << hex("07FFFF01") << true;
    QTest::newRow("failed") << hex("07FFFF00") << false;
    QTest::newRow("no result byte") << hex("07FFFF") << false;
}

void tst_LineCardInfo::reflashResult()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    QCOMPARE(LineCardReply::reflashSucceeded(reply), ok);
}

QTEST_APPLESS_MAIN(tst_LineCardInfo)
#include "tst_line_card_info.moc"
