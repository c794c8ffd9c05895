// The simulated controller on the line-card path: commands in, COBS frames with
// one slot byte per card out, and what each card answers.

#include "sim_host_probe.h"

#include <QtTest>

namespace {

// Microseconds in one second; host.run takes its spans in microseconds, so 100 * 1000 is 100 ms
// and 500 * 1000 is half a second.
constexpr qint64 kSecondUs = 1000 * 1000;

// Wraps the given controller object in a one-entry controllers array. On a rejected scenario it
// logs the reason and returns null, so each test QVERIFYs the driver before using it. The manual
// clock lets the tests advance simulated time themselves through host.run.
std::unique_ptr<SimDriver> makeDriver(const QByteArray& controllerJson)
{
    QString error;
    auto driver = SimDriver::fromScenarioJson("{\"controllers\": [" + controllerJson + "]}", &error);
    if (!driver) {
        qWarning() << "scenario rejected:" << error;
        return nullptr;
    }
    driver->setManualClock(true);
    return driver;
}

// Two cards with every identity field set to something recognisable.
const QByteArray kTwoCards = R"({
    "lineCards": [
        {"serial": 16909060, "secondWord": 168496141, "blockManufacturer": 6, "blockType": 11,
         "pairs": 16, "wires": 4, "firmwareVersion": 20, "infoByte1": 33, "infoByte2": 34,
         "infoByte3": 35, "productId": 7, "platformId": 9,
         "bootloaderVersion": "01020000", "bundledBootloaderVersion": "01030000"},
        {"serial": 100202, "blockManufacturer": 5, "blockType": 1, "pairs": 20,
         "firmwareVersion": 18, "infoForm": "short"}
    ]})";

// Two 10-pair listener cards on a cable whose talker drives X pairs 1 to 18.
const QByteArray kListenerOnFaultyCable = R"({
    "lineCards": [ {"pairs": 10}, {"pairs": 10} ],
    "cable": {
        "talker": {"startPair": 1, "pairs": 18, "cable": "X"},
        "faults": [
            {"type": "reversed", "pair": 2},
            {"type": "marker", "pair": 3, "leg": "A"},
            {"type": "swapped", "pair": 5, "with": 6},
            {"type": "split", "pair": 8, "with": 9},
            {"type": "openLeg", "pair": 11, "leg": "B"},
            {"type": "absent", "pair": 12},
            {"type": "noise", "pair": 13, "leg": "A"},
            {"type": "wrongCable", "pair": 14}
        ]
    }})";

// Keeps, in arrival order, the bodies of the packets whose first member equals slot, which are the
// replies of one card. A slot with no packets gives an empty vector.
QVector<QByteArray> bodiesOf(const QVector<QPair<int, QByteArray>>& packets, int slot)
{
    QVector<QByteArray> out;
    for (const auto& p : packets)
        if (p.first == slot)
            out.append(p.second);
    return out;
}

} // namespace

class tst_SimLineCards : public QObject {
    Q_OBJECT

private slots:
    void cardInformationInBothFormsRepeats();
    void identifyHandsOutAddresses_data();
    void identifyHandsOutAddresses();
    void framesOnlyWhileACardHasBytes();
    void frameIntervalIsHonoured_data();
    void frameIntervalIsHonoured();
    void oneShotReplies_data();
    void oneShotReplies();
    void listenRecordsFollowTheCable_data();
    void listenRecordsFollowTheCable();
    void listenRecordOfAReversedCPair();
    void listenRepeatsWithGrowingCounts();
    void fourWireCardReportsBothWirePairs();
    void continuityCountersGrow();
    void confusedCardThenAnswers();
    void garbledFrameGetsConfusedReplies();
    void silentCardKeepsItsSlot();
    void newCommandStopsTheRepeatingReply();
    void commandsNeedTheLineCardPath();
    void wrongBaudIsNotUnderstood();
    void lineFaults_data();
    void lineFaults();
};

void tst_SimLineCards::cardInformationInBothFormsRepeats()
{
    auto driver = makeDriver(kTwoCards);
    QVERIFY(driver);
    SimHostProbe host(*driver);
    QVERIFY(host.isOpen());
    host.selectLineCards();
    // Opcode 0x04 asks every card for its information. The reply repeats, so three seconds give
    // each card several copies.
    QVERIFY(host.send(0x04));
    host.run(3 * kSecondUs);
    QVector<QByteArray> frames;
    const auto packets = host.takePackets(&frames);
    QVERIFY(host.framesOk());
    QVERIFY(!frames.isEmpty());
    // There are two cards, so every decoded frame carries exactly two slot bytes.
    for (const QByteArray& f : frames)
        QCOMPARE(f.size(), 2);

    // Long form: address 1, product 7, platform 9, block 6/11, 16 pairs 4-wire,
    // info bytes, firmware 0x14, serial and second word little-endian.
    const QByteArray longForm = QByteArray::fromHex("0401ff0709060b9021222314040302010d0c0b0a");
    // Short form: address 17 (after 16 pairs), no product and platform.
    const QByteArray shortForm = QByteArray::fromHex("0411ff05011400000012" "6a870100" "00000000");
    const QVector<QByteArray> card0 = bodiesOf(packets, 0);
    const QVector<QByteArray> card1 = bodiesOf(packets, 1);
    // At least three copies per card shows that the reply repeats rather than arriving once.
    QVERIFY2(card0.size() >= 3, QByteArray::number(card0.size()));
    QVERIFY2(card1.size() >= 3, QByteArray::number(card1.size()));
    for (const QByteArray& body : card0)
        QCOMPARE(body.toHex(), longForm.toHex());
    for (const QByteArray& body : card1)
        QCOMPARE(body.toHex(), shortForm.toHex());
    QCOMPARE(driver->state(0).lineCards.size(), 2);
    // The information request alone leaves a card unidentified; identifyHandsOutAddresses shows
    // that opcode 0x84 sets the flag.
    QVERIFY(!driver->state(0).lineCards[0].identified);
}

void tst_SimLineCards::identifyHandsOutAddresses_data()
{
    QTest::addColumn<QByteArray>("cards");
    QTest::addColumn<int>("start");
    QTest::addColumn<QVector<int>>("addresses");

    // Each row sends 0x84 with a start address, and each card takes the address that follows the
    // previous card's pairs. From 3 with 10, 20 and 10 pairs this gives 3, 3 + 10 = 13 and 13 + 20
    // = 33. From 0x4001 it gives 0x400B and then 0x401F. From 0x40FF the sums carry into the next
    // byte: 0x4109, then 0x411D.
    const QByteArray tenAndTwenty = R"({"lineCards": [{"pairs": 10}, {"pairs": 20}, {"pairs": 10}]})";
    QTest::newRow("C cable from 3") << tenAndTwenty << 3 << QVector<int>{3, 13, 33};
    QTest::newRow("X cable from 1") << tenAndTwenty << 0x4001 << QVector<int>{0x4001, 0x400B, 0x401F};
    QTest::newRow("X cable from 255") << tenAndTwenty << 0x40FF << QVector<int>{0x40FF, 0x4109, 0x411D};
    // The 8-pair 4-wire card moves the next address on by its pair count only: 97 + 8 = 105.
    QTest::newRow("4-wire card spans its pair count")
            << QByteArray(R"({"lineCards": [{"pairs": 8, "wires": 4}, {"pairs": 10}]})") << 97
            << QVector<int>{97, 105};
}

void tst_SimLineCards::identifyHandsOutAddresses()
{
    QFETCH(QByteArray, cards);
    QFETCH(int, start);
    QFETCH(QVector<int>, addresses);
    auto driver = makeDriver(cards);
    QVERIFY(driver);
    SimHostProbe host(*driver);
    host.selectLineCards();
    QVERIFY(host.send(0x84, quint16(start)));
    host.run(2 * kSecondUs);
    const auto packets = host.takePackets();
    const SimControllerState s = driver->state(0);
    for (int i = 0; i < addresses.size(); ++i) {
        QCOMPARE(int(s.lineCards[i].address), addresses[i]);
        QVERIFY(s.lineCards[i].identified);
        const QVector<QByteArray> replies = bodiesOf(packets, i);
        QVERIFY(!replies.isEmpty());
        // Bytes 1 and 2 of each card's first reply carry its new address, encoded as
        // SimCodec::base255Digits encodes it.
        QCOMPARE(replies.first().mid(1, 2).toHex(), SimCodec::base255Digits(quint16(addresses[i])).toHex());
    }
}

void tst_SimLineCards::framesOnlyWhileACardHasBytes()
{
    auto driver = makeDriver(R"({"lineCards": [{"pairs": 10}, {"pairs": 20}]})");
    QVERIFY(driver);
    SimHostProbe host(*driver);
    host.selectLineCards();
    host.run(kSecondUs);
    // Before any command arrives, the controller sends no frames at all.
    QCOMPARE(host.rx(), QByteArray());  // nobody has anything to say

    QVERIFY(host.send(0x22));          // LED green: one short reply per card
    QCOMPARE(host.rx(), QByteArray()); // the controller takes a moment to answer
    host.run(kSecondUs);
    const auto packets = host.takePackets();
    QCOMPARE(bodiesOf(packets, 0), QVector<QByteArray>{QByteArray::fromHex("2201ff")});
    // The second card's reply differs from the first only in its address bytes, because it sits
    // after the first card's 10 pairs.
    QCOMPARE(bodiesOf(packets, 1), QVector<QByteArray>{QByteArray::fromHex("220bff")});
    // Once the one-shot replies are out, the frames stop again.
    host.run(2 * kSecondUs);
    QCOMPARE(host.rx(), QByteArray());
    QCOMPARE(driver->state(0).lineCards[1].ledColour, quint8(0x22));
}

void tst_SimLineCards::frameIntervalIsHonoured_data()
{
    // Going by the row names, param counts 10 us steps. 1000 is 10 ms, which gives 100 frames a
    // second, and 499 is 4.99 ms, which gives about 200. Both 458 (4.58 ms) and 50 lie below the
    // 4.583 ms that a two-slot frame needs on the line, so both are capped at 218.
    QTest::addColumn<int>("param");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("framesPerSecond");

    // Two slots: a frame is 4 bytes on the line, 4.583 ms, so at most 218 a second.
    QTest::newRow("10 ms") << 1000 << QByteArray::fromHex("03eb03") << 100;
    QTest::newRow("20 ms") << 2000 << QByteArray::fromHex("03d707") << 50;
    QTest::newRow("fast frames for two slots") << 458 << QByteArray::fromHex("03cb01") << 218;
    QTest::newRow("500 us: line-limited") << 50 << QByteArray::fromHex("033200") << 218;
    QTest::newRow("4990 us") << 499 << QByteArray::fromHex("03f401") << 200;
}

void tst_SimLineCards::frameIntervalIsHonoured()
{
    QFETCH(int, param);
    QFETCH(QByteArray, reply);
    QFETCH(int, framesPerSecond);
    auto driver = makeDriver(R"({"lineCards": [{"pairs": 10}, {"pairs": 10}]})");
    QVERIFY(driver);
    SimHostProbe host(*driver);
    host.selectLineCards();
    // Opcode 0x03 sets the interval. Card 0's one-shot reply is checked exactly, and the stored
    // interval must equal param even where the line cannot keep up with it.
    QVERIFY(host.send(0x03, quint16(param)));
    host.run(kSecondUs);
    const auto packets = host.takePackets();
    QCOMPARE(bodiesOf(packets, 0), QVector<QByteArray>{reply});
    QCOMPARE(int(driver->state(0).frameInterval), param);

    // Listen keeps both cards talking; count the frames of one second.
    QVERIFY(host.send(0x11));
    // The first 100 ms of listening is thrown away, so the count starts with both cards already
    // talking.
    host.run(100 * 1000);
    host.takePackets();
    QVector<QByteArray> frames;
    host.run(kSecondUs);
    host.takePackets(&frames);
    // Two frames of slack absorb where the one-second window happens to start and end against the
    // frame timing.
    QVERIFY2(qAbs(frames.size() - framesPerSecond) <= 2, QByteArray::number(frames.size()));
}

void tst_SimLineCards::oneShotReplies_data()
{
    QTest::addColumn<int>("opcode");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("LED red") << 0x21 << QByteArray::fromHex("2101ff");
    QTest::newRow("LED yellow") << 0x23 << QByteArray::fromHex("2301ff");
    QTest::newRow("LED off") << 0x28 << QByteArray::fromHex("2801ff");
    QTest::newRow("LED on") << 0x29 << QByteArray::fromHex("2901ff");
    QTest::newRow("LED slow flash") << 0x2A << QByteArray::fromHex("2a01ff");
    QTest::newRow("beacon") << 0x10 << QByteArray::fromHex("1001ff");
    QTest::newRow("clamp") << 0x12 << QByteArray::fromHex("1201ff01");
    QTest::newRow("flash version, update pending") << 0x06 << QByteArray::fromHex("0601ff0102000001030000");
    QTest::newRow("reflash") << 0x07 << QByteArray::fromHex("0701ff01");
    // An opcode without a handler is still answered once, but with opcode byte 0 in place of its
    // own.
    QTest::newRow("unknown opcode 0x05") << 0x05 << QByteArray::fromHex("0001ff");
    QTest::newRow("unknown opcode 0x3F") << 0x3F << QByteArray::fromHex("0001ff");
}

void tst_SimLineCards::oneShotReplies()
{
    QFETCH(int, opcode);
    QFETCH(QByteArray, body);
    auto driver = makeDriver(kTwoCards);
    QVERIFY(driver);
    SimHostProbe host(*driver);
    host.selectLineCards();
    QVERIFY(host.send(quint8(opcode)));
    host.run(3 * kSecondUs);
    QCOMPARE(bodiesOf(host.takePackets(), 0), QVector<QByteArray>{body});

    const SimLineCardState card = driver->state(0).lineCards[0];
    // Only opcodes 0x21 to 0x23 set ledColour and only 0x28 to 0x2A set ledMode; beaconing must be
    // set by 0x10 and by nothing else.
    if (opcode >= 0x21 && opcode <= 0x23)
        QCOMPARE(int(card.ledColour), opcode);
    if (opcode >= 0x28 && opcode <= 0x2A)
        QCOMPARE(int(card.ledMode), opcode);
    QCOMPARE(card.beaconing, opcode == 0x10);
    // A reflash installs the bootloader the application carries.
    QCOMPARE(card.bootloaderVersion.toHex(), QByteArray(opcode == 0x07 ? "01030000" : "01020000"));
}

void tst_SimLineCards::listenRecordsFollowTheCable_data()
{
    // Each row names one pair of kListenerOnFaultyCable's talker and what each leg of that pair
    // should hear. markerA expects bit 7 of leg A's count byte to be set.
    QTest::addColumn<int>("pair");
    QTest::addColumn<QByteArray>("legs");     // low, high of leg A, then of leg B
    QTest::addColumn<bool>("markerA");

    QTest::newRow("straight") << 1 << QByteArray::fromHex("0140" "01c0") << false;
    QTest::newRow("reversed") << 2 << QByteArray::fromHex("02c0" "0240") << false;
    QTest::newRow("marker on leg A") << 3 << QByteArray::fromHex("0340" "03c0") << true;
    QTest::newRow("swapped, first") << 5 << QByteArray::fromHex("0640" "06c0") << false;
    QTest::newRow("swapped, second") << 6 << QByteArray::fromHex("0540" "05c0") << false;
    QTest::newRow("split, first") << 8 << QByteArray::fromHex("0840" "09c0") << false;
    QTest::newRow("split, second") << 9 << QByteArray::fromHex("0940" "08c0") << false;
    QTest::newRow("open leg B") << 11 << QByteArray::fromHex("0b40" "ffff") << false;
    QTest::newRow("absent") << 12 << QByteArray::fromHex("ffff" "ffff") << false;
    QTest::newRow("noise on leg A") << 13 << QByteArray::fromHex("ff7f" "0dc0") << false;
    QTest::newRow("wrong cable") << 14 << QByteArray::fromHex("0e00" "0e80") << false;
    // Pair 19 lies past the talker's 18 pairs, so both of its legs hear nothing.
    QTest::newRow("beyond the talker") << 19 << QByteArray::fromHex("ffff" "ffff") << false;
}

void tst_SimLineCards::listenRecordsFollowTheCable()
{
    QFETCH(int, pair);
    QFETCH(QByteArray, legs);
    QFETCH(bool, markerA);
    auto driver = makeDriver(kListenerOnFaultyCable);
    QVERIFY(driver);
    SimHostProbe host(*driver);
    host.selectLineCards();
    // Identifying from address 1 gives card 0 pairs 1 to 10 and card 1 pairs 11 to 20, matching
    // the talker's numbering.
    QVERIFY(host.send(0x04 | 0x80, 1));
    host.run(kSecondUs);
    QVERIFY(host.send(0x11));
    host.run(3 * kSecondUs);
    // Pair 14, for example, lands in slot (14 - 1) / 10 = 1 as record (14 - 1) % 10 = 3, at body
    // offset 1 + 6 * 3 = 19.
    const QVector<QByteArray> replies = bodiesOf(host.takePackets(), (pair - 1) / 10);
    QVERIFY(!replies.isEmpty());
    const QByteArray body = replies.first();
    QCOMPARE(body.size(), 1 + 10 * 6);
    QCOMPARE(body.at(0), char(0x11));

    const QByteArray record = body.mid(1 + 6 * ((pair - 1) % 10), 6);
    // A record holds leg A's two value bytes and its count byte, then the same three bytes for leg
    // B. Bit 7 of a count byte is the marker, and its low 7 bits are the count.
    QCOMPARE((record.mid(0, 2) + record.mid(3, 2)).toHex(), legs.toHex());
    QCOMPARE(bool(record.at(2) & 0x80), markerA);
    QVERIFY(!(record.at(5) & 0x80));
    // A leg that hears nothing counts nothing.
    if (legs.mid(0, 2) == QByteArray::fromHex("ffff"))
        QCOMPARE(int(record.at(2) & 0x7F), 0);
    if (legs.mid(2, 2) == QByteArray::fromHex("ffff"))
        QCOMPARE(int(record.at(5) & 0x7F), 0);
}

void tst_SimLineCards::listenRecordOfAReversedCPair()
{
    // Pair 1296 of the C cable heard the wrong way round: leg A hears the
    // talker's B leg, which the host reads as 0x85 0x10 -> 1296.
    auto driver = makeDriver(R"({
        "lineCards": [ {"pairs": 10} ],
        "cable": { "talker": {"startPair": 1290, "pairs": 10, "cable": "C"},
                   "faults": [ {"type": "reversed", "pair": 1296} ] }})");
    QVERIFY(driver);
    SimHostProbe host(*driver);
    host.selectLineCards();
    // Starting from 1291, the card covers pairs 1291 to 1300, so pair 1296 is record 5, at offset
    // 1 + 6 * 5.
    QVERIFY(host.send(0x84, 1291));
    host.run(kSecondUs);
    QVERIFY(host.send(0x11));
    host.run(3 * kSecondUs);
    const QVector<QByteArray> replies = bodiesOf(host.takePackets(), 0);
    QVERIFY(!replies.isEmpty());
    const QByteArray record = replies.first().mid(1 + 6 * 5, 6);
    QCOMPARE((record.mid(0, 2) + record.mid(3, 2)).toHex(), QByteArray("10851005"));
}

void tst_SimLineCards::listenRepeatsWithGrowingCounts()
{
    auto driver = makeDriver(kListenerOnFaultyCable);
    QVERIFY(driver);
    SimHostProbe host(*driver);
    host.selectLineCards();
    QVERIFY(host.send(0x11));
    host.run(5 * kSecondUs);
    const QVector<QByteArray> replies = bodiesOf(host.takePackets(), 0);
    // 64 bytes a reply at 10 ms a frame: about 7 replies in 5 s.
    QVERIFY2(replies.size() >= 5, QByteArray::number(replies.size()));
    for (int i = 1; i < replies.size(); ++i) {
        // Byte 3 is leg A's count byte in pair 1's record: it follows the opcode byte and the two
        // value bytes.
        const int before = replies[i - 1].at(3) & 0x7F;
        const int after = replies[i].at(3) & 0x7F;
        // Counts wrap at 128, so adding 128 before the modulo keeps the growth positive across a
        // wrap: 125 to 3 gives (3 - 125 + 128) % 128 = 6.
        const int grown = (after - before + 128) % 128;
        QVERIFY2(grown >= 5 && grown <= 8, QByteArray::number(grown));
    }
}

void tst_SimLineCards::fourWireCardReportsBothWirePairs()
{
    auto driver = makeDriver(R"({"lineCards": [ {"pairs": 4, "wires": 4} ],
                                 "cable": {"talker": {"startPair": 1, "pairs": 10, "cable": "C"},
                                           "faults": [ {"type": "absent", "pair": 3} ]}})");
    QVERIFY(driver);
    SimHostProbe host(*driver);
    host.selectLineCards();
    QVERIFY(host.send(0x04));
    const QByteArray info = host.firstPacket(0, kSecondUs);
    // Byte 7 of the information reply holds the pair count with bit 7 set for a 4-wire card: 0x84
    // for these 4 pairs, as 0x90 is for the 16 pairs in kTwoCards' long form.
    QCOMPARE(quint8(info.at(7)), quint8(0x84));
    QVERIFY(host.send(0x11));
    host.run(3 * kSecondUs);
    const QVector<QByteArray> replies = bodiesOf(host.takePackets(), 0);
    QVERIFY(!replies.isEmpty());
    const QByteArray body = replies.first();
    // A 4-wire card sends two records per pair, so its 4 pairs give 8 records.
    QCOMPARE(body.size(), 1 + 8 * 6);
    for (int k = 0; k < 4; ++k) {
        const QByteArray first = body.mid(1 + 12 * k, 6);
        const QByteArray second = body.mid(1 + 12 * k + 6, 6);
        // Both records of pair k + 1 hear C-cable pair k + 1, as a low byte of k + 1 and a zero
        // high byte. Pair 3, which the scenario makes absent, gives 0xFFFF in both.
        const QByteArray expectedA = k == 2 ? QByteArray::fromHex("ffff") : QByteArray(1, char(k + 1)) + '\0';
        QCOMPARE(first.left(2).toHex(), expectedA.toHex());
        QCOMPARE(second.left(2).toHex(), expectedA.toHex());
    }
}

void tst_SimLineCards::continuityCountersGrow()
{
    auto driver = makeDriver(kListenerOnFaultyCable);
    QVERIFY(driver);
    SimHostProbe host(*driver);
    host.selectLineCards();
    // Opcode 0x13 repeats its reply. Slot 1 is the second card, which follows the first card's 10
    // pairs and so covers pairs 11 to 20.
    QVERIFY(host.send(0x13));
    host.run(4 * kSecondUs);
    const QVector<QByteArray> replies = bodiesOf(host.takePackets(), 1);
    QVERIFY(replies.size() >= 2);
    // The reply is one opcode byte followed by a 4-byte record per pair.
    QCOMPARE(replies[0].size(), 1 + 10 * 4);
    QCOMPARE(replies[0].at(0), char(0x13));
    // Reply n carries n checks: pair 11 (open leg B) reaches the talker on A only.
    for (int n = 1; n <= 2; ++n) {
        const QByteArray pair11 = replies[n - 1].mid(1, 4);
        QCOMPARE(pair11, QByteArray(1, char(n)) + QByteArray(2, '\0') + QByteArray(1, char(n)));
        // Pair 15 has no fault. Its record, at offset 1 + 4 * 4, shows n in its first three bytes
        // and zero in the last.
        const QByteArray pair15 = replies[n - 1].mid(1 + 4 * 4, 4);
        QCOMPARE(pair15, QByteArray(1, char(n)) + QByteArray(1, char(n)) + QByteArray(1, char(n)) + '\0');
    }
}

void tst_SimLineCards::confusedCardThenAnswers()
{
    // With confusedReplies set to 1, the second card answers its first command once with opcode 0.
    // Card 0 meanwhile keeps repeating the information reply.
    auto driver = makeDriver(R"({"lineCards": [ {"pairs": 10}, {"pairs": 10, "confusedReplies": 1} ]})");
    QVERIFY(driver);
    SimHostProbe host(*driver);
    host.selectLineCards();
    QVERIFY(host.send(0x04));
    host.run(2 * kSecondUs);
    auto packets = host.takePackets();
    QCOMPARE(bodiesOf(packets, 1), QVector<QByteArray>{QByteArray::fromHex("000bff")});
    QVERIFY(bodiesOf(packets, 0).size() >= 2);

    // The same request sent again now gets the real reply, starting with opcode 0x04 and the
    // card's address.
    QVERIFY(host.send(0x04));
    host.run(2 * kSecondUs);
    packets = host.takePackets();
    QVERIFY(!bodiesOf(packets, 1).isEmpty());
    QCOMPARE(bodiesOf(packets, 1).first().left(3).toHex(), QByteArray("040bff"));
}

void tst_SimLineCards::garbledFrameGetsConfusedReplies()
{
    auto driver = makeDriver(R"({"lineCards": [ {"pairs": 10}, {"pairs": 10} ]})");
    QVERIFY(driver);
    SimHostProbe host(*driver);
    host.selectLineCards();
    QByteArray frame = SimHostProbe::commandFrame(0x04, 0);
    // Flipping the low bit of the last byte spoils the frame. Each card then answers once with
    // opcode 0, the controller counts a bad frame, and no command is counted.
    frame[frame.size() - 1] = char(frame.at(frame.size() - 1) ^ 0x01);
    QVERIFY(host.sendFrame(frame));
    host.run(kSecondUs);
    const auto packets = host.takePackets();
    QCOMPARE(bodiesOf(packets, 0), QVector<QByteArray>{QByteArray::fromHex("0001ff")});
    QCOMPARE(bodiesOf(packets, 1), QVector<QByteArray>{QByteArray::fromHex("000bff")});
    QCOMPARE(driver->state(0).badFrames, 1);
    QCOMPARE(driver->state(0).commands, 0);
}

void tst_SimLineCards::silentCardKeepsItsSlot()
{
    auto driver = makeDriver(R"({"lineCards": [ {"pairs": 10}, {"pairs": 10, "silent": true} ]})");
    QVERIFY(driver);
    SimHostProbe host(*driver);
    host.selectLineCards();
    QVERIFY(host.send(0x04));
    host.run(2 * kSecondUs);
    QVector<QByteArray> frames;
    const auto packets = host.takePackets(&frames);
    QVERIFY(!frames.isEmpty());
    // The silent card still takes part in every frame: its slot byte is 0xFF filler, so frames
    // stay two bytes long and slot 1 yields no body.
    for (const QByteArray& f : frames) {
        QCOMPARE(f.size(), 2);
        QCOMPARE(f.at(1), char(0xFF));
    }
    QVERIFY(bodiesOf(packets, 1).isEmpty());
    QVERIFY(!bodiesOf(packets, 0).isEmpty());
}

void tst_SimLineCards::newCommandStopsTheRepeatingReply()
{
    auto driver = makeDriver(R"({"lineCards": [ {"pairs": 10} ]})");
    QVERIFY(driver);
    SimHostProbe host(*driver);
    host.selectLineCards();
    QVERIFY(host.send(0x04));
    // Half a second in, the repeating information reply is mid-stream; everything received up to
    // this point is discarded before the new command is sent.
    host.run(500 * 1000);
    host.takePackets();
    QVERIFY(host.send(0x21));
    host.run(2 * kSecondUs);
    // Nothing of the information reply comes after the break, and no filler
    // came before the LED reply: it reassembles whole.
    QCOMPARE(bodiesOf(host.takePackets(), 0), QVector<QByteArray>{QByteArray::fromHex("2101ff")});
    QVERIFY(host.framesOk());
}

void tst_SimLineCards::commandsNeedTheLineCardPath()
{
    auto driver = makeDriver(R"({"lineCards": [ {"pairs": 10} ], "gps": {"present": false}})");
    QVERIFY(driver);
    SimHostProbe host(*driver);
    // These masks leave the line-card path unselected. The controller counts the command, but no
    // card receives it and nothing comes back.
    host.setMasks(QByteArray::fromHex("2232"));  // idle
    QVERIFY(host.send(0x04));
    host.run(2 * kSecondUs);
    QCOMPARE(host.rx(), QByteArray());
    QCOMPARE(driver->state(0).commands, 1);
    QCOMPARE(driver->state(0).lineCards[0].commands, 0);
}

void tst_SimLineCards::wrongBaudIsNotUnderstood()
{
    auto driver = makeDriver(R"({"lineCards": [ {"pairs": 10} ]})");
    QVERIFY(driver);
    SimHostProbe host(*driver);
    host.selectLineCards();
    // With the host's port at 38400 baud, the controller decodes nothing. rx() holds only the
    // controller's bytes, so the returning echo leaves it empty.
    driver->setBaudRate(host.handle(), 38400);
    QVERIFY(host.send(0x04));  // the echo is the host's own signal and comes back
    host.run(2 * kSecondUs);
    QCOMPARE(host.rx(), QByteArray());
    QCOMPARE(driver->state(0).commands, 0);

    // Back at 9600 baud, the same command is understood and card 0 answers within a second.
    driver->setBaudRate(host.handle(), 9600);
    QVERIFY(host.send(0x04));
    QVERIFY(!host.firstPacket(0, kSecondUs).isEmpty());
}

void tst_SimLineCards::lineFaults_data()
{
    QTest::addColumn<QByteArray>("fault");
    // lost is how many bytes the faulty stream is short of the clean one; changed is how many
    // same-position bytes differ between the two streams.
    QTest::addColumn<int>("lost");
    QTest::addColumn<int>("changed");
    // For a noise window: one byte in this many of the controller's own bytes
    // is hit; 0 for the other rows.
    QTest::addColumn<int>("every");

    QTest::newRow("two dropped") << QByteArray(R"({"atMs": 0, "kind": "drop", "count": 2})") << 2 << 0 << 0;
    QTest::newRow("three corrupted") << QByteArray(R"({"atMs": 0, "kind": "corrupt", "count": 3})") << 0 << 3 << 0;
    // A fault at 60 s falls after the one-second run, so the two streams match.
    QTest::newRow("too late to matter") << QByteArray(R"({"atMs": 60000, "kind": "drop"})") << 0 << 0 << 0;
    QTest::newRow("noise all along")
        << QByteArray(R"({"atMs": 0, "untilMs": 60000, "kind": "corrupt", "every": 7})") << 0 << 0 << 7;
    // A window that ends at 1 ms closes before the controller's reply starts, so no byte is hit.
    QTest::newRow("noise gone before the reply")
        << QByteArray(R"({"atMs": 0, "untilMs": 1, "kind": "corrupt", "every": 1})") << 0 << 0 << 0;
}

void tst_SimLineCards::lineFaults()
{
    QFETCH(QByteArray, fault);
    QFETCH(int, lost);
    QFETCH(int, changed);
    QFETCH(int, every);
    const QByteArray cards = R"("lineCards": [ {"pairs": 10} ])";
    // The two drivers share the scenario apart from the faults, so the clean run gives the
    // reference stream.
    auto clean = makeDriver("{" + cards + "}");
    auto faulty = makeDriver("{" + cards + ", \"lineFaults\": [" + fault + "]}");
    QVERIFY(clean && faulty);
    QByteArray streams[2];
    SimDriver* drivers[2] = {clean.get(), faulty.get()};
    for (int i = 0; i < 2; ++i) {
        SimHostProbe host(*drivers[i]);
        host.selectLineCards();
        QVERIFY(host.send(0x04));
        host.run(kSecondUs);
        streams[i] = host.rx();
    }
    if (every > 0) {
        // The probe keeps only the controller's own bytes, all sent inside the window.
        QVERIFY(streams[1].size() > 100);
        // The expected count follows from the stream length: 140 bytes with every set to 7 means
        // 140 / 7 = 20 changed bytes.
        changed = streams[1].size() / every;
    }
    QCOMPARE(streams[0].size() - streams[1].size(), lost);
    // Bytes can only be compared position by position when the lengths match; a dropped byte would
    // shift every byte after it.
    if (lost == 0) {
        int differing = 0;
        for (int i = 0; i < streams[0].size(); ++i)
            differing += streams[0].at(i) != streams[1].at(i) ? 1 : 0;
        QCOMPARE(differing, changed);
    }
}

QTEST_GUILESS_MAIN(tst_SimLineCards)
#include "tst_sim_line_cards.moc"
