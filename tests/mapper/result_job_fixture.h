#pragma once
// A small mapping job for the result file tests: listener cells as the
// listener run leaves them, owned here and freed with the job.

#include "mapper/export_csv.h"
#include "mapper/pair_mapping.h"
#include "mapper/result_cell.h"

#include <QString>

struct HeardLegs {
    int pairA = 0;
    QString legA;
    QString sideA;
    int pairB = 0;
    QString legB;
    QString sideB;
};

class ResultJob {
public:
    QString listenerLayout = QStringLiteral("Normal");
    QString talkerLayout = QStringLiteral("Normal");
    ResultRowMap listenerRows;
    ResultRowMap talkerRows;

    ResultJob() = default;
    ResultJob(const ResultJob&) = delete;
    ResultJob& operator=(const ResultJob&) = delete;
    ~ResultJob()
    {
        for (ResultRowMap* map : {&listenerRows, &talkerRows})
            for (const ResultRows& rows : qAsConst(*map))
                for (const ResultRow& row : rows)
                    qDeleteAll(row);
    }

    // A new line card row for the cable key; returns its index.
    int addCard(const QString& cable)
    {
        listenerRows[cable].append(ResultRow());
        return listenerRows[cable].size() - 1;
    }

    // One listener pair of the card, heard as given, with its label and the
    // text and status that the window showed.
    ResultCell* addCell(const QString& cable, int card, int pair, const HeardLegs& heard,
                        const QString& label, const QString& text, const QString& status,
                        bool committed = true, int flagsA = 0, int flagsB = 0)
    {
        auto* cell = new ResultCell(text, status);
        PairMapping expected(pair, QStringLiteral("A"), pair, QStringLiteral("B"), cable, cable,
                             listenerLayout);
        expected.label = label;
        expected.flagsA = flagsA;
        expected.flagsB = flagsB;
        cell->setExpected(expected);
        cell->setHeard(PairMapping(heard.pairA, heard.legA, heard.pairB, heard.legB, heard.sideA,
                                   heard.sideB, talkerLayout));
        cell->setCommitted(committed);
        listenerRows[cable][card].append(cell);
        return cell;
    }

    // A pair heard exactly where it should be.
    ResultCell* addSuccess(const QString& cable, int card, int pair)
    {
        return addCell(cable, card, pair, {pair, "A", cable, pair, "B", cable}, "/",
                       QString::number(pair), "success-committed");
    }

    // A new card whose pairs 1 to `pairs` were all heard where they should be.
    int addCardOfSuccesses(const QString& cable, int pairs)
    {
        const int card = addCard(cable);
        for (int pair = 1; pair <= pairs; ++pair)
            addSuccess(cable, card, pair);
        return card;
    }

    bool saveAutomatic(ExportCSV& writer, const QString& directory, const QString& saveTime,
                       const QString& exchange = QStringLiteral("Exchange"),
                       const QString& site = QStringLiteral("Site"),
                       const QString& latitude = QStringLiteral("3748.1234:S"))
    {
        return writer.save(saveTime, QStringLiteral("12/12/26 10:20:30"), latitude,
                           QStringLiteral("14457.5678:E"), exchange, site, listenerLayout,
                           talkerLayout, listenerRows, talkerRows, directory, true);
    }
};
