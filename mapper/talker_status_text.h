// What the status bar says at the talker end, where the table itself stays
// unheard: which cable is driven and which pairs, so the technician can see
// the cards are talking and tell the listener end what to expect.
#pragma once

#include <QList>
#include <QString>

struct DrivenPairs
{
    int first = 0; // first pair position driven; 0 when no card was counted
    int last = 0;
    int cards = 0;
};

// The positions the counted cards drive, from each card's start and pair count.
DrivenPairs drivenPairs(const QList<int> &cardStarts, const QList<int> &cardPairs);

// "Talking on cable X: pairs 1-40 from 3 line cards" while talking,
// "Talker paused on cable X: pairs 1-40" once stopped.
QString talkerStatusText(const QString &cableKey, const DrivenPairs &driven, bool talking);
