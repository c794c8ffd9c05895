/*
 * Decodes line card reply bodies into a LineCardInfo. Card information fills the identity fields.
 * Listen and continuity replies first size the per-pair lists to the number of whole records, two
 * records per pair on a 4-wire card. They then update each pair's latest readings and running
 * totals, treating the card's 7-bit listen and 8-bit continuity counters as wrapping.
 * updateClampState reads the presentNow and absentCount that applyListenReply leaves, and
 * resetCounters returns totals to kNoCount so the next reply seeds them afresh.
 */
#include "link/line_card_info.h"

using namespace LineCard;

namespace {

constexpr int kDigitBase = 255;
constexpr quint8 kZeroDigit = 0xFF;          // a base-255 digit of 0 arrives as this
constexpr int kRecordsStart = 1;             // listen and continuity records follow the header
constexpr int kIdentityStartShort = 3;
constexpr int kIdentityStartLong = 5;
constexpr quint8 kFourWireBit = 0x80;
constexpr quint8 kPairCountMask = 0x7F;
constexpr int kPairCountZeroMeans = 128;
constexpr quint8 kLegHighBit = 0x80;
constexpr quint8 kLegHighNothing = 0x7F;
constexpr quint8 kLegHighAbsent = 0xFF;
constexpr quint8 kLegLowMarker = 0xFF;
constexpr quint16 kValueBit14 = 0x4000;
constexpr quint16 kValueMask = 0x3FFF;
constexpr quint8 kExtraHighBit = 0x80;
constexpr quint8 kTextFlagMask = kFlagNothing | kFlagAbsent | kFlagOtherLeg;
constexpr quint32 kListenCounterModulus = 128;   // the extra bytes count in 7 bits
constexpr quint32 kContinuityCounterModulus = 256;

constexpr int kFrameRateMinLength = 3;
constexpr int kFlashFirstVersion = 3;
constexpr int kFlashSecondVersion = 7;
constexpr int kFlashVersionLength = 4;
constexpr int kReflashResultByte = 3;

quint8 byteAt(const QByteArray &data, int i)
{
    return quint8(data.at(i));
}

// 0xFF reads as 0 and every other byte as itself, so both 0xFF and 0x00 give 0.
int digitValue(quint8 d)
{
    return d == kZeroDigit ? 0 : d;
}

// Least significant byte first: bytes 01 02 03 04 give 0x04030201.
quint32 littleEndian32(const QByteArray &data, int at)
{
    return quint32(byteAt(data, at)) | (quint32(byteAt(data, at + 1)) << 8)
           | (quint32(byteAt(data, at + 2)) << 16) | (quint32(byteAt(data, at + 3)) << 24);
}

bool isFourWire(const LineCardInfo &info)
{
    return info.wiresPerPair == 4;
}

// Whole records in the area after the header; a trailing partial record is
// not a reading and is left out.
int wholeRecords(const QByteArray &decoded, int recordLength)
{
    // Byte 0 is the header: a 14-byte listen body has 13 record bytes, giving 2 whole 6-byte
    // records, and the last byte is dropped.
    const int area = decoded.size() - kRecordsStart;
    return area > 0 ? area / recordLength : 0;
}

// Pairs measured by `records`, and which record serves pair k on which list.
int pairCount(const LineCardInfo &info, int records)
{
    // On a 4-wire card records alternate between a pair's two lists, so 5 records give 2 pairs and
    // the fifth is unused.
    return isFourWire(info) ? records / 2 : records;
}

int recordIndex(const LineCardInfo &info, int pair, int wire)
{
    // Pair 1 of a 4-wire card uses records 2 (wire 0) and 3 (wire 1); a 2-wire card uses record k
    // for pair k.
    return isFourWire(info) ? 2 * pair + wire : pair;
}

// While both list sizes already match, the lists stay untouched, so totals carry across replies.
// Any mismatch replaces both with default entries, losing the totals, and leaves list 2 empty on a
// 2-wire card.
template <typename T>
void rebuildIfNeeded(const LineCardInfo &info, QList<T> &first, QList<T> &second, int pairs)
{
    // A 4-wire card also needs its second list, even when the first is right.
    const bool secondOk = !isFourWire(info) || second.size() == pairs;
    if (first.size() == pairs && secondOk)
        return;
    first.clear();
    second.clear();
    for (int k = 0; k < pairs; ++k) {
        first.append(T());
        if (isFourWire(info))
            second.append(T());
    }
}

void storeListen(PairListenResult &pair, const ListenRecord &record)
{
    pair.valueA = record.a.value;
    pair.valueB = record.b.value;
    pair.flagsA = record.a.flags;
    pair.flagsB = record.b.flags;
    pair.text = LineCardReply::listenText(pair.valueA, pair.valueB, pair.flagsA, pair.flagsB);
    // The first reading after a reset seeds the total with the counter itself. Later ones add the
    // forward distance modulo 128, so a counter going from 120 to 5 adds (5 + 128 - 120) % 128 =
    // 13.
    if (pair.totalA == kNoCount) {
        pair.totalA = record.a.extra;
        pair.totalB = record.b.extra;
    } else {
        pair.totalA += (record.a.extra + kListenCounterModulus - pair.lastA) % kListenCounterModulus;
        pair.totalB += (record.b.extra + kListenCounterModulus - pair.lastB) % kListenCounterModulus;
    }
    pair.lastA = record.a.extra;
    pair.lastB = record.b.extra;
}

void storeContinuity(ContinuityCounters &pair, const QByteArray &decoded, int at)
{
    // Accumulator 0 stands for all four, since they are seeded and reset together.
    const bool first = pair.accumulators[0] == kNoCount;
    for (int k = 0; k < 4; ++k) {
        const quint8 c = byteAt(decoded, at + k);
        // Same wrap rule as listen but modulo 256: a counter going from 250 to 4 adds 10.
        if (first)
            pair.accumulators[k] = c;
        else
            pair.accumulators[k] +=
                (c + kContinuityCounterModulus - pair.last[k]) % kContinuityCounterModulus;
        pair.last[k] = c;
    }
}

QString legPart(quint16 value, quint8 flags)
{
    // Either flag means the leg has no value to show.
    if (flags & (kFlagNothing | kFlagAbsent))
        return QStringLiteral("?");
    return QLatin1String((flags & kFlagLegB) ? "B" : "A") + QString::number(value);
}

} // namespace

bool ListenRecord::present() const
{
    // A leg that reads nothing measurable still counts as present; only two absent legs make the
    // record absent.
    return !((a.flags & kFlagAbsent) && (b.flags & kFlagAbsent));
}

namespace LineCardReply {

ListenLeg decodeLeg(Leg leg, quint8 high, quint8 low, quint8 extra)
{
    ListenLeg out;
    // Bit 7 is reported separately as kFlagExtraHigh and cleared from the stored extra.
    out.extra = extra & ~kExtraHighBit;
    // 7F FF and FF FF are markers, not readings: they set no leg or bit-14 flags and leave value
    // at 0.
    if (high == kLegHighNothing && low == kLegLowMarker) {
        out.flags = kFlagNothing;
    } else if (high == kLegHighAbsent && low == kLegLowMarker) {
        out.flags = kFlagAbsent;
    } else {
        // Bit 7 of the high byte names the heard leg and is removed. For example, high 0xC0 and
        // low 0x05 give 0x4005: heard leg B, bit 14 set, value 5.
        quint16 value = quint16((high & ~kLegHighBit) * 256 + low);
        const bool heardB = high & kLegHighBit;
        // kFlagOtherLeg marks a leg that heard the letter other than its own, meaning leg A
        // hearing B or leg B hearing A.
        if (leg == Leg::A)
            out.flags = heardB ? (kFlagLegB | kFlagOtherLeg) : 0;
        else
            out.flags = heardB ? kFlagLegB : kFlagOtherLeg;
        out.flags |= (value & kValueBit14) ? kFlagBit14Set : kFlagBit14Clear;
        out.value = value & kValueMask;
    }
    if (extra & kExtraHighBit)
        out.flags |= kFlagExtraHigh;
    return out;
}

ListenRecord decodeListenRecord(const char *bytes)
{
    // Each leg's bytes come low, high, extra, hence b(1) is passed as high before b(0).
    const auto b = [bytes](int i) { return quint8(bytes[i]); };
    ListenRecord record;
    record.a = decodeLeg(Leg::A, b(1), b(0), b(2));
    record.b = decodeLeg(Leg::B, b(4), b(3), b(5));
    return record;
}

QString listenText(quint16 valueA, quint16 valueB, quint8 flagsA, quint8 flagsB)
{
    // A single number is given only when both values agree and neither leg is flagged nothing,
    // absent or crossed. A swapped pair, leg A hearing B12 and leg B hearing A12, falls through to
    // "B12:A12".
    if (valueA == valueB && !(flagsA & kTextFlagMask) && !(flagsB & kTextFlagMask))
        return QString::number(valueA);
    return legPart(valueA, flagsA) + QLatin1Char(':') + legPart(valueB, flagsB);
}

bool applyCardInformation(LineCardInfo &info, const QByteArray &decoded)
{
    // Length picks the form: exactly 18 is short, anything longer is long and must reach 20, so a
    // 19-byte body is refused.
    const bool longForm = decoded.size() > kShortInfoLength;
    if (decoded.size() < (longForm ? kLongInfoLength : kShortInfoLength))
        return false;

    // Two base-255 digits, low first: bytes 0x05 and 0x02 give 5 + 255 x 2 = 515.
    info.cardAddress = quint16(digitValue(byteAt(decoded, 1))
                               + kDigitBase * digitValue(byteAt(decoded, 2)));
    int i = kIdentityStartShort;
    if (longForm) {
        info.productId = byteAt(decoded, 3);
        info.platformId = byteAt(decoded, 4);
        i = kIdentityStartLong;
    } else {
        info.productId = 0;
        info.platformId = 0;
    }
    info.blockManufacturer = byteAt(decoded, i);
    info.blockType = byteAt(decoded, i + 1);
    const quint8 pairs = byteAt(decoded, i + 2);
    // The low seven bits count pairs, with 0 meaning 128, and bit 7 marks a 4-wire card: 0x88
    // gives 8 pairs of 4 wires.
    info.blockPairCount = (pairs & kPairCountMask) ? (pairs & kPairCountMask) : kPairCountZeroMeans;
    info.wiresPerPair = (pairs & kFourWireBit) ? 4 : 2;
    info.infoByte1 = byteAt(decoded, i + 3);
    info.infoByte2 = byteAt(decoded, i + 4);
    info.infoByte3 = byteAt(decoded, i + 5);
    info.firmwareVersion = byteAt(decoded, i + 6);
    // The two words reach byte 17 of a short body or byte 19 of a long one, the last byte each
    // form's minimum length guarantees.
    info.serialNumber = littleEndian32(decoded, i + 7);
    info.secondWord = littleEndian32(decoded, i + 11);
    return true;
}

void applyListenReply(LineCardInfo &info, const QByteArray &decoded)
{
    const int records = wholeRecords(decoded, kListenRecordLength);
    const int pairs = pairCount(info, records);
    rebuildIfNeeded(info, info.listen1, info.listen2, pairs);

    // All records are decoded before any pair is stored, so presence is judged from the whole
    // reply.
    QList<ListenRecord> decodedRecords;
    decodedRecords.reserve(records);
    for (int r = 0; r < records; ++r)
        decodedRecords.append(
            decodeListenRecord(decoded.constData() + kRecordsStart + r * kListenRecordLength));

    // A 4-wire card always counts as present.
    bool present = isFourWire(info);
    // The loop stops at the first present pair. With no whole records, a 2-wire card counts as
    // absent.
    for (int k = 0; k < pairs && !present; ++k)
        present = decodedRecords.at(k).present();
    info.presentNow = present;
    // Absent replies in a row accumulate, and any present reply sets the count back to 0.
    info.absentCount = present ? 0 : info.absentCount + 1;

    for (int k = 0; k < pairs; ++k) {
        storeListen(info.listen1[k], decodedRecords.at(recordIndex(info, k, 0)));
        if (isFourWire(info))
            storeListen(info.listen2[k], decodedRecords.at(recordIndex(info, k, 1)));
    }
}

ClampEvent updateClampState(LineCardInfo &info)
{
    // Only an inserted card can be reported removed, and only after kAbsentRepliesForRemoval
    // absent replies in a row, so one missed reply does not unplug it.
    if (info.clampState == kClampInserted && info.absentCount >= kAbsentRepliesForRemoval) {
        info.clampState = kClampRemoved;
        return ClampEvent::Removed;
    }
    // This covers both a never-seen and a removed card; an inserted card that stays present yields
    // ListenResult.
    if (info.clampState != kClampInserted && info.presentNow) {
        info.clampState = kClampInserted;
        return ClampEvent::Inserted;
    }
    return ClampEvent::ListenResult;
}

void applyContinuityReply(LineCardInfo &info, const QByteArray &decoded)
{
    const int records = wholeRecords(decoded, kContinuityRecordLength);
    const int pairs = pairCount(info, records);
    rebuildIfNeeded(info, info.continuity1, info.continuity2, pairs);

    // Record r starts at byte 1 + 4r.
    const auto recordAt = [](int r) { return kRecordsStart + r * kContinuityRecordLength; };
    for (int k = 0; k < pairs; ++k) {
        storeContinuity(info.continuity1[k], decoded, recordAt(recordIndex(info, k, 0)));
        if (isFourWire(info))
            storeContinuity(info.continuity2[k], decoded, recordAt(recordIndex(info, k, 1)));
    }
}

bool frameRate(const QByteArray &decoded, int *rate)
{
    if (decoded.size() < kFrameRateMinLength)
        return false;
    *rate = byteAt(decoded, 1) + kDigitBase * byteAt(decoded, 2);
    return true;
}

bool flashVersionDiffers(const QByteArray &decoded)
{
    // Needs bytes 3 through 10, so at least 11 bytes.
    if (decoded.size() < kFlashSecondVersion + kFlashVersionLength)
        return false;
    return decoded.mid(kFlashFirstVersion, kFlashVersionLength)
           != decoded.mid(kFlashSecondVersion, kFlashVersionLength);
}

bool reflashSucceeded(const QByteArray &decoded)
{
    // The length must exceed 3 for byte 3 to exist.
    return decoded.size() > kReflashResultByte && byteAt(decoded, kReflashResultByte) != 0;
}

void resetCounters(LineCardInfo &info)
{
    // Continuity entries go back to their defaults: accumulators kNoCount and last bytes zero.
    for (QList<ContinuityCounters> *list : {&info.continuity1, &info.continuity2}) {
        for (ContinuityCounters &c : *list)
            c = ContinuityCounters();
    }
    for (QList<PairListenResult> *list : {&info.listen1, &info.listen2}) {
        for (PairListenResult &p : *list) {
            p.totalA = kNoCount;
            p.totalB = kNoCount;
            p.lastA = 0;
            p.lastB = 0;
        }
    }
}

} // namespace LineCardReply
