#pragma once
// A mapped job as a report sees it: the header of the job and one record per
// listener position, in plain values (no cells, files or widgets). The rules
// that turn positions into counts, fault words and a before/after comparison
// are pure functions over these records.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// How a position ended, judged only from its status.
enum class PositionResult { Ok, Faulty, Absent, Padding, NotMeasured };

// What a faulty position shows, in the words the office reads.
enum class FaultKind {
    WrongPair,      // P: the leg heard another pair
    LegsReversed,   // V: the leg heard the other leg of its pair
    WrongCableSide, // S: the leg heard the other cable side
    NoSignal,       // N: nothing arrived on the leg
    Padding,        // a pair arrived on a padding position
    Absent,         // nothing arrived on either leg
    LineCardMark,   // D: the line card marked the leg
    Flagged,        // F: the line card kept flagging the leg
};
constexpr int kFaultKindCount = int(FaultKind::Flagged) + 1;

QString faultWord(FaultKind kind);

// What one leg of a listener position heard.
struct ReportLeg {
    QString marks;     // the mark letters of the comparison, empty when clean
    int heardPair = 0; // talker pair heard, 0 for nothing
    QString heardLeg;  // "A", "B" or empty
    QString heardCable;
};

struct ReportPosition {
    QString cable;      // "X" or "C"
    int card = 0;       // line card index within the cable, from 0
    int pair = 0;       // listener pair
    bool padding = false; // a padding position of a termination layout
    QString text;       // the cell text as the window shows it
    QString status;     // the status word, which decides the colour
    ReportLeg legA;
    ReportLeg legB;
};

// Positions of one cable key, one list per line card in card order.
struct ReportCable {
    QString key;
    QList<QList<ReportPosition>> cards;
};

struct ReportJob {
    QString fileName; // shown on every page and in messages
    QString filePath; // the result file itself, never to be written over
    bool verified = false;
    QString exchange;
    QString site;
    QString role;
    QString listenerLayout;
    QString talkerLayout;
    QString latitude;
    QString longitude;
    QString gpsDate;
    QString gpsTime;
    QString savedAt;     // "yyyy-MM-dd hh:mm:ss" as the file holds it
    QString startTime;   // empty when not known (a file does not hold it)
    QString elapsedTime; // likewise
    int unreadableRows = 0;
    QList<ReportCable> cables; // "X" before "C"

    QList<ReportPosition> positions() const;
};

PositionResult positionResult(const ReportPosition& position);
bool isFaulty(const ReportPosition& position);

// The kinds a position shows; empty for a position that is not faulty.
QList<FaultKind> faultKinds(const ReportPosition& position);

struct JobSummary {
    int positions = 0;
    int ok = 0;
    int faulty = 0;         // positions counted as errors (faulty or absent)
    int quietPadding = 0;   // padding positions that heard nothing, as they should
    int notMeasured = 0;
    int byKind[kFaultKindCount] = {};

    int count(FaultKind kind) const { return byKind[int(kind)]; }
};
JobSummary summarise(const QList<ReportPosition>& positions);

// "X 17", with the row-and-pair code under the Row+Pair layout.
QString positionName(const ReportPosition& position, const QString& talkerLayout);
// The faults of a position in words, legs named: "wrong pair on both legs".
QString faultWords(const ReportPosition& position);
// What the two legs heard: "leg A heard 6A on X, leg B heard nothing".
QString heardWords(const ReportPosition& position);
// One line of the fault list.
QString faultLine(const ReportPosition& position, const QString& talkerLayout);

// A re-test after repair, position by position.
struct PositionChange {
    ReportPosition before;
    ReportPosition after;
};
struct JobComparison {
    QList<PositionChange> fixed;
    QList<PositionChange> newlyFaulty;
    QList<PositionChange> stillFaulty;
    int stillOk = 0;
};
JobComparison compareJobs(const ReportJob& before, const ReportJob& after);
// Why two jobs are not the same cable, or an empty text when they are.
QString differentCableReason(const ReportJob& before, const ReportJob& after);

// One line of the office summary, and its column header.
QString summaryHeader();
QString summaryLine(const QString& fileName, const ReportJob& job);
// A CSV field, quoted when it holds a separator, a quote or a line break.
QString csvField(const QString& value);
