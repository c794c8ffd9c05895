// Pair layouts and numbering: turns raw pair positions into the pair numbers a
// technician reads on the connection hardware, and back from typed start texts.
#pragma once

#include <QString>

// Layout names as the two drop-downs offer them. Compared exactly.
namespace LayoutName {
inline const QString Normal = QStringLiteral("Normal");
inline const QString Terminations48 = QStringLiteral("48/50-Terminations");
inline const QString Terminations96 = QStringLiteral("96/100-Terminations");
inline const QString Terminations384 = QStringLiteral("384/400-Terminations");
inline const QString NbnDecimal = QStringLiteral("NBN-Splitter (Decimal)");
inline const QString NbnRowPair = QStringLiteral("NBN-Splitter (Row+Pair)");
inline const QString Loopback = QStringLiteral("Loopback");
// Prefix of every effective layout name that comes from the Loopback talker choice.
inline const QString LoopbackPrefix = QStringLiteral("Loopback-");
}

// Text given to a padding position in place of its side letter.
inline const QString kPaddingText = QStringLiteral("PAD");

// Bits of a listen-result flag byte.
namespace ListenFlag {
constexpr int Dead = 0x01;     // "D": the leg carries a fault mark
constexpr int NotHeard = 0x02; // "N": nothing arrived on the leg
constexpr int LegB = 0x08;
constexpr int CableX = 0x10;
constexpr int CableC = 0x20;
}

// Bit of the identify parameter that selects the X cable; the start pair sits below it.
constexpr int kIdentifyXCableBit = 0x4000;
// Largest start pair that still fits below the X cable bit.
constexpr int kMaxStartPair = kIdentifyXCableBit - 1;

// How one pair's two legs map from raw positions to shown numbers under a layout,
// plus the marker or comparison label of a listen result. Plain data, no I/O.
struct PairMapping
{
    int rawA = 0;
    QString legA;
    int rawB = 0;
    QString legB;
    QString sideA;
    QString sideB;
    int shownA = 0;
    QString legAShown;
    int shownB = 0;
    QString legBShown;
    QString sideAShown;
    QString sideBShown;
    QString layout;
    int flagsA = 0;
    int flagsB = 0;
    QString label;

    PairMapping() = default;
    // Fills the shown fields from the raw ones under the effective layout name.
    PairMapping(int rawA, const QString &legA, int rawB, const QString &legB,
                const QString &sideA, const QString &sideB, const QString &layout);

    bool isPaddingA() const { return sideAShown == kPaddingText; }
    bool isPaddingB() const { return sideBShown == kPaddingText; }

    // Marker label "<a>/<b>": "F" when a leg's count reached a non-zero threshold or
    // the leg is forced, then the mark letter of its flag byte. Stores flags and label.
    QString buildLabel(int flagsA, int flagsB, int countA, int countB, int threshold,
                       bool forceA, bool forceB);

    // Compares this (expected) mapping with what was heard and returns "<a>/<b>",
    // each leg's marks followed by P (other pair), V (other leg) and S (other cable,
    // or in a Loopback layout the same cable). A leg already marked N or D gets no
    // further letters; a padding position loses its N. Stores the result as label.
    QString compareWith(const QString &marksA, const QString &marksB, int heardShownA,
                        int heardShownB, const QString &heardLegA, const QString &heardLegB,
                        const QString &heardSideA, const QString &heardSideB,
                        const QString &layout);

    bool operator==(const PairMapping &other) const;
    bool operator!=(const PairMapping &other) const { return !(*this == other); }
};

// Shown pair number and side text of one leg under an effective layout name.
struct ShownLeg
{
    int shown = 0;
    QString side;
};
ShownLeg shownLeg(int raw, const QString &side, const QString &layout);

// Folds the talker and listener drop-down choices into the effective layout name.
QString effectiveLayoutName(const QString &talkerChoice, const QString &listenerChoice);

// Raw start pair from the talker start field under the talker layout choice;
// 0 when the text names no usable start pair.
int startPairFromText(const QString &text, const QString &talkerLayout);

// Parameter of the identify request: the start pair, with the X cable bit for the X cable.
int identifyAddress(int startPair, bool xCable);

// Row-and-pair code ("0316", "0101A") of a shown pair number text; "?" for no pair.
QString rowPairText(const QString &shownText);

QString sideLetter(int flags);
QString legLetter(int flags);
QString markLetter(int flags);

// How the talker start field is labelled and what it accepts under a talker layout.
// An integer range applies when maximum > 0; otherwise the pattern must match whole.
struct StartFieldRule
{
    QString label;
    QString pattern;
    int minimum = 0;
    int maximum = 0;

    bool hasRange() const { return maximum > 0; }
    bool accepts(const QString &text) const;
};
StartFieldRule startFieldRule(const QString &talkerLayout);
