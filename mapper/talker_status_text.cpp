/*
 * Reduces a talker's line cards to one span of driven pair positions, then phrases that span for
 * the status bar. drivenPairs keeps the lowest first position and highest last position over the
 * cards with at least one pair, and counts those cards. talkerStatusText names the cable and adds
 * the span whenever a card was counted. The card count is added only while talking.
 */
#include "mapper/talker_status_text.h"

#include <QtGlobal>

DrivenPairs drivenPairs(const QList<int> &cardStarts, const QList<int> &cardPairs)
{
    DrivenPairs driven;
    // Entries beyond the shorter list are ignored.
    for (int i = 0; i < cardStarts.size() && i < cardPairs.size(); ++i) {
        // A card with zero or negative pairs is neither counted nor allowed to widen the span.
        if (cardPairs.at(i) < 1)
            continue;
        const int first = cardStarts.at(i);
        const int last = first + cardPairs.at(i) - 1;
        // The first counted card sets both ends. For starts {1, 21} and pairs {20, 20}, the result
        // is pairs 1-40 from 2 cards; any gap between cards is covered by the span.
        driven.first = driven.cards == 0 ? first : qMin(driven.first, first);
        driven.last = driven.cards == 0 ? last : qMax(driven.last, last);
        ++driven.cards;
    }
    return driven;
}

QString talkerStatusText(const QString &cableKey, const DrivenPairs &driven, bool talking)
{
    // The key "XC" stands for two cables and is phrased as such.
    const QString cable = cableKey == QLatin1String("XC")
        ? QStringLiteral("cables X and C")
        : QStringLiteral("cable ") + cableKey;
    QString text = (talking ? QStringLiteral("Talking on ") : QStringLiteral("Talker paused on "))
        + cable;
    // With no counted card the text stops after the cable name.
    if (driven.cards == 0)
        return text;
    text += QStringLiteral(": pairs %1-%2").arg(driven.first).arg(driven.last);
    if (talking)
        text += driven.cards == 1 ? QStringLiteral(" from 1 line card")
                                  : QStringLiteral(" from %1 line cards").arg(driven.cards);
    return text;
}
