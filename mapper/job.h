#pragma once
// One mapping job as plain data: the line cards counted at each end (one
// record per card), their rows of result cells per cable key, the start
// pairs, and the cells counted as errors. The job owns its cells; the window
// and the table models only point at them. No widgets, no controller: a New
// Job is a fresh Job, Save writes one, and Open In App builds one from a file.

#include "mapper/export_csv.h"
#include "mapper/result_cell.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

// The cable keys results are filed under. "XC" is the key of a job without a
// chosen cable (a 4-wire splitter card): its rows are filed under "X" and "C".
namespace CableKey {
inline const QString X = QStringLiteral("X");
inline const QString C = QStringLiteral("C");
inline const QString XC = QStringLiteral("XC");
// The keys whose rows a listener card counted under this cable key is
// filed under: "XC" files under "X" and "C", the others under themselves.
QStringList listenerRowKeys(const QString &cableKey);
}

enum class JobRole { Listener, Talker };

// One counted line card of one end, under one cable key.
struct CountedCard
{
    JobRole role = JobRole::Listener;
    QString cableKey;
    int startPair = 0; // raw pair of the card's first cell
    int index = 0;     // its row among the cable key's rows
    int pairs = 0;     // pairs of the card (a 16-pair talker card shows 8 cells)
    int address = 0;   // identity address, X cable bit removed

    bool operator==(const CountedCard &other) const;
};

// What one end of the cable holds in a job.
struct JobEnd
{
    QMap<QString, int> startPair;              // per cable key
    QMap<QString, QList<CountedCard>> cards;   // per cable key, in counting order
    ResultRowMap rows;                         // per cable key, one row per card
    QList<int> upgradeSerials;                 // cards with outdated firmware

    int cardWithAddress(const QString &key, int address) const;
    bool hasCards(const QString &key) const { return !cards.value(key).isEmpty(); }
    QList<int> cardStarts(const QString &key) const;
    QList<int> cardPairs(const QString &key) const;
    // Card index -> start pair, as the table model takes it.
    QMap<int, int> blockStarts(const QString &key) const;
};

class Job
{
public:
    Job() = default;
    ~Job();
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;

    JobEnd listener;
    JobEnd talker;
    // Cells whose status is an error of any form: cable key -> row -> cells.
    ErrorCellMap errorCells;
    int errorCount = 0;
    // Talker texts cleaned of their leg letters, by pair (see the talker run).
    QMap<int, QString> strippedPairTexts;

    JobEnd &end(JobRole role) { return role == JobRole::Listener ? listener : talker; }
    const JobEnd &end(JobRole role) const
    {
        return role == JobRole::Listener ? listener : talker;
    }

    // A new cell owned by the job.
    ResultCell *newCell();
    // The job takes these cells over (cells it owns already are left alone).
    void adopt(const ResultRows &rows);

    // Counts a card under one cable key: its record and its row of cells,
    // which the job takes over. pairs is the card's pair count (the row's
    // length when left out).
    void addCard(JobRole role, const QString &key, int startPair, int address,
                 const ResultRow &row, int pairs = -1);
    // Takes out, under each of the keys, the cards counted from
    // fromStartPair on (all of them for 0) with their rows, except rows
    // already committed when keepCommitted. Returns how many records went.
    // Cells no row holds any more stay owned until freeLooseCells().
    int removeCards(JobRole role, const QStringList &keys, int fromStartPair, bool keepCommitted);
    // Replaces one cable key's rows and card records of one end.
    void setRows(JobRole role, const QString &key, const ResultRows &rows,
                 const QList<CountedCard> &cards);
    // The same, with one card record per row made from the rows themselves
    // and their start pairs (the address is the start pair).
    void setRows(JobRole role, const QString &key, const ResultRows &rows,
                 const QList<int> &startPairs);
    // Forgets one cable key's rows and cards of one end.
    void dropRows(JobRole role, const QString &key);

    // True when some owned cell is held by no row any more: the table models
    // showing them must let go before freeLooseCells() frees them.
    bool hasLooseCells() const;
    void freeLooseCells();

    // Recounts errorCells and errorCount from the listener rows; a cell filed
    // under two keys counts once.
    void recountErrors();

    // The job a verified result file holds: its listener rows, card records,
    // start pairs and errors. The reading's cells move into the job.
    static std::unique_ptr<Job> fromReading(ResultFileReading &reading);

private:
    QSet<ResultCell *> heldCells() const;
    QSet<ResultCell *> m_cells;
};
