#pragma once
// The controller's record of one line card slot, and the pure decoding of the
// card replies that fill it (card information, listen, continuity, frame
// interval, flash version, reflash). No I/O: the controller's dispatcher calls
// these with a packet's decoded body and emits the notifications.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <array>

namespace LineCard {

// Totals and accumulators hold this until their first reading.
constexpr quint32 kNoCount = 0xFFFFFFFF;

// clampState values.
constexpr quint8 kClampNeverSeen = 0;
constexpr quint8 kClampInserted = 1;
constexpr quint8 kClampRemoved = 2;

// An inserted card counts as removed after this many listen replies in a row
// without a present pair.
constexpr int kAbsentRepliesForRemoval = 3;

// Leg flag bits.
constexpr quint8 kFlagNothing = 0x01;        // leg reads 7F FF: nothing measurable
constexpr quint8 kFlagAbsent = 0x02;         // leg reads FF FF; on both legs: pair absent
constexpr quint8 kFlagOtherLeg = 0x04;       // heard the other leg letter than its own
constexpr quint8 kFlagLegB = 0x08;           // heard leg B (prefix "B", otherwise "A")
constexpr quint8 kFlagBit14Set = 0x10;       // bit 14 of the heard value (X cable)
constexpr quint8 kFlagBit14Clear = 0x20;
constexpr quint8 kFlagExtraHigh = 0x40;      // bit 7 of the leg's extra byte

} // namespace LineCard

// One pair of a card as its listen replies left it.
struct PairListenResult
{
    QString text;
    quint16 valueA = 0;
    quint16 valueB = 0;
    quint8 flagsA = 0;
    quint8 flagsB = 0;
    quint32 totalA = LineCard::kNoCount;
    quint32 totalB = LineCard::kNoCount;
    quint8 lastA = 0;
    quint8 lastB = 0;
};

// One pair's continuity readings: the last record and the running totals.
struct ContinuityCounters
{
    std::array<quint8, 4> last{};
    std::array<quint32, 4> accumulators{
        {LineCard::kNoCount, LineCard::kNoCount, LineCard::kNoCount, LineCard::kNoCount}};
};

// The record of one line card slot; lists 2 are used by 4-wire cards only.
struct LineCardInfo
{
    quint32 serialNumber = 0;
    quint32 secondWord = 0;
    quint16 cardAddress = 0;
    quint8 blockManufacturer = 0;
    quint8 blockType = 0;
    quint8 blockPairCount = 0;
    quint8 infoByte1 = 0;
    quint8 firmwareVersion = 0;   // 0x13 reads as version 1.3
    quint8 infoByte3 = 0;
    quint8 infoByte2 = 0;
    quint8 wiresPerPair = 0;
    quint8 productId = 0;
    quint8 platformId = 0;
    bool confused = false;
    QList<ContinuityCounters> continuity1;
    QList<ContinuityCounters> continuity2;
    QList<PairListenResult> listen1;
    QList<PairListenResult> listen2;
    qint32 absentCount = 0;
    bool presentNow = false;
    quint8 clampState = LineCard::kClampNeverSeen;
};

// One leg of a listen record.
struct ListenLeg
{
    quint16 value = 0;
    quint8 flags = 0;
    quint8 extra = 0;   // the extra byte without bit 7
};

// One 6-byte listen record: leg A from b0 (low), b1 (high), b2 (extra); leg B
// from b3, b4, b5.
struct ListenRecord
{
    ListenLeg a;
    ListenLeg b;
    // Present unless both legs read FF FF.
    bool present() const;
};

namespace LineCardReply {

// Decoded body sizes of the two card information forms.
constexpr int kShortInfoLength = 18;
constexpr int kLongInfoLength = 20;
constexpr int kListenRecordLength = 6;
constexpr int kContinuityRecordLength = 4;

enum class Leg { A, B };

ListenLeg decodeLeg(Leg leg, quint8 high, quint8 low, quint8 extra);

// `bytes` points at six record bytes.
ListenRecord decodeListenRecord(const char *bytes);

// "12" for a straight pair, otherwise "<A part>:<B part>" with a part "?"
// (nothing measurable) or the heard leg letter and value, as "B12:A12".
QString listenText(quint16 valueA, quint16 valueB, quint8 flagsA, quint8 flagsB);

// Card information (opcode 0x04): address from the header digits, identity
// from byte 3 (short form) or byte 5 after product and platform ids (long
// form). A reply too short for the form its length selects (under 18 bytes,
// or 19) is refused: false, and the record is left as it was. The short form
// carries no product or platform id: both become 0.
bool applyCardInformation(LineCardInfo &info, const QByteArray &decoded);

// Listen reply (opcode 0x11): whole 6-byte records from byte 1, one per pair or
// two per pair (alternating) on a 4-wire card; a trailing partial record is
// ignored. Updates values, flags, texts, totals, presentNow and absentCount.
void applyListenReply(LineCardInfo &info, const QByteArray &decoded);

// What a stored listen reply means for the card's clamp: the state moves and
// the one notification the controller sends.
enum class ClampEvent { ListenResult, Inserted, Removed };
ClampEvent updateClampState(LineCardInfo &info);

// Continuity reply (opcode 0x13): whole 4-byte records from byte 1, pairs as
// for listen; a trailing partial record is ignored.
void applyContinuityReply(LineCardInfo &info, const QByteArray &decoded);

// Frame interval reply (opcode 0x03): false when shorter than 3 bytes (the
// card's application is not answering properly); otherwise *rate is byte 1 +
// 255 x byte 2, raw bytes.
bool frameRate(const QByteArray &decoded, int *rate);

// Flash version reply (opcode 0x06): true when a second version (bytes 7-10)
// is present in full and differs from the first (bytes 3-6). A reply too
// short to hold both versions reports no difference, so nothing is reflashed
// on a malformed answer.
bool flashVersionDiffers(const QByteArray &decoded);

// Reflash action reply (opcode 0x07): byte 3 non-zero; false when missing.
bool reflashSucceeded(const QByteArray &decoded);

// Puts listen totals and continuity counters back to "no reading yet" before
// a beacon, listen or continuity command; texts, values and flags stay.
void resetCounters(LineCardInfo &info);

} // namespace LineCardReply
