/*
 * Keeps a Job's cell ownership and card records in step. Cells reach m_cells through newCell,
 * adopt, addCard and setRows; removeCards, setRows and dropRows only take cells out of rows, so
 * they stay owned but loose until freeLooseCells deletes them. Each card record points at its row
 * by index, so removing a row renumbers the records after it. fromReading moves a reading's X and
 * C rows into a new job and recounts its errors.
 */
#include "mapper/job.h"

#include "mapper/listen_rules.h"

#include <utility>

namespace CableKey {
// Any key other than "XC", an empty or unknown one included, maps to itself alone.
QStringList listenerRowKeys(const QString &cableKey)
{
    if (cableKey == XC)
        return {X, C};
    return {cableKey};
}
} // namespace CableKey

bool CountedCard::operator==(const CountedCard &other) const
{
    return role == other.role && cableKey == other.cableKey && startPair == other.startPair
        && index == other.index && pairs == other.pairs && address == other.address;
}

// Linear search by address; the first match wins, and -1 comes back when the key has no cards or
// none has that address.
int JobEnd::cardWithAddress(const QString &key, int address) const
{
    const QList<CountedCard> list = cards.value(key);
    for (int i = 0; i < list.size(); ++i)
        if (list.at(i).address == address)
            return i;
    return -1;
}

QList<int> JobEnd::cardStarts(const QString &key) const
{
    QList<int> starts;
    for (const CountedCard &card : cards.value(key))
        starts.append(card.startPair);
    return starts;
}

QList<int> JobEnd::cardPairs(const QString &key) const
{
    QList<int> pairs;
    for (const CountedCard &card : cards.value(key))
        pairs.append(card.pairs);
    return pairs;
}

// Keyed by position in the card list, not by each record's index field.
QMap<int, int> JobEnd::blockStarts(const QString &key) const
{
    QMap<int, int> starts;
    const QList<CountedCard> list = cards.value(key);
    for (int i = 0; i < list.size(); ++i)
        starts.insert(i, list.at(i).startPair);
    return starts;
}

Job::~Job()
{
    // Rows may hold cells the job was never handed (a caller filling rows
    // directly): those go too, each cell once.
    QSet<ResultCell *> cells = m_cells;
    // The union holds each cell once, so a cell that is both owned and held, or held under two
    // keys, is deleted only once.
    cells.unite(heldCells());
    qDeleteAll(cells);
}

ResultCell *Job::newCell()
{
    auto *cell = new ResultCell;
    m_cells.insert(cell);
    return cell;
}

void Job::adopt(const ResultRows &rows)
{
    for (const ResultRow &row : rows)
        for (ResultCell *cell : row)
            if (cell)
                m_cells.insert(cell);
}

void Job::addCard(JobRole role, const QString &key, int startPair, int address,
                  const ResultRow &row, int pairs)
{
    adopt({row});
    JobEnd &e = end(role);
    CountedCard card;
    card.role = role;
    card.cableKey = key;
    card.startPair = startPair;
    // The row count before the append is the new row's position: with two rows filed already the
    // card gets index 2.
    card.index = e.rows.value(key).size();
    // Only a negative count falls back to the row length; an explicit 0 stays 0.
    card.pairs = pairs < 0 ? row.size() : pairs;
    card.address = address;
    e.cards[key].append(card);
    e.rows[key].append(row);
}

int Job::removeCards(JobRole role, const QStringList &keys, int fromStartPair,
                     bool keepCommitted)
{
    JobEnd &e = end(role);
    int removed = 0;
    for (const QString &key : keys) {
        // Keys with neither cards nor rows are skipped, since the operator[] calls below would
        // insert empty entries for them.
        if (!e.cards.contains(key) && !e.rows.contains(key))
            continue;
        QList<CountedCard> &cards = e.cards[key];
        ResultRows &rows = e.rows[key];
        // Walking backwards lets removeAt(i) shift only records already visited.
        for (int i = cards.size() - 1; i >= 0; --i) {
            const CountedCard card = cards.at(i);
            if (card.startPair < fromStartPair)
                continue;
            // A record whose index points outside the rows is left in place.
            if (card.index < 0 || card.index >= rows.size())
                continue;
            const ResultRow &cells = rows.at(card.index);
            // Commitment is judged by the row's first cell alone; a row whose first cell is
            // committed stays whole.
            if (keepCommitted && !cells.isEmpty() && cells.first()->committed())
                continue;
            // The removed row's cells stay owned, so they become loose rather than leaked.
            m_cells.unite(QSet<ResultCell *>(cells.begin(), cells.end()));
            rows.removeAt(card.index);
            cards.removeAt(i);
            ++removed;
            // Rows after the removed one move up by one.
            for (CountedCard &other : cards)
                if (other.index > card.index)
                    --other.index;
        }
    }
    return removed;
}

void Job::setRows(JobRole role, const QString &key, const ResultRows &rows,
                  const QList<CountedCard> &cards)
{
    JobEnd &e = end(role);
    // The old rows' cells are adopted before being replaced, so they stay owned and loose; the
    // card records are taken as given, unchecked against the rows.
    adopt(e.rows.value(key));
    adopt(rows);
    e.rows[key] = rows;
    e.cards[key] = cards;
}

void Job::setRows(JobRole role, const QString &key, const ResultRows &rows,
                  const QList<int> &startPairs)
{
    QList<CountedCard> cards;
    for (int r = 0; r < rows.size(); ++r) {
        CountedCard card;
        card.role = role;
        card.cableKey = key;
        // value() gives 0 for a row with no matching start pair.
        card.startPair = startPairs.value(r);
        card.index = r;
        card.pairs = rows.at(r).size();
        card.address = card.startPair;
        cards.append(card);
    }
    setRows(role, key, rows, cards);
}

void Job::dropRows(JobRole role, const QString &key)
{
    JobEnd &e = end(role);
    adopt(e.rows.value(key));
    e.rows.remove(key);
    e.cards.remove(key);
}

QSet<ResultCell *> Job::heldCells() const
{
    QSet<ResultCell *> held;
    for (const JobEnd *e : {&listener, &talker})
        for (const ResultRows &rows : e->rows)
            for (const ResultRow &row : rows)
                for (ResultCell *cell : row)
                    held.insert(cell);
    return held;
}

bool Job::hasLooseCells() const
{
    const QSet<ResultCell *> held = heldCells();
    for (ResultCell *cell : m_cells)
        if (!held.contains(cell))
            return true;
    return false;
}

void Job::freeLooseCells()
{
    const QSet<ResultCell *> held = heldCells();
    // erase() returns the next element, so the iterator stays valid while loose cells are deleted.
    for (auto it = m_cells.begin(); it != m_cells.end();) {
        if (held.contains(*it)) {
            ++it;
            continue;
        }
        delete *it;
        it = m_cells.erase(it);
    }
    // Cells handed in by filling rows directly are the job's from now on.
    m_cells.unite(held);
}

void Job::recountErrors()
{
    errorCells.clear();
    QSet<const ResultCell *> counted;
    int errors = 0;
    // Only listener rows are counted; a cell filed under both "X" and "C" appears under both keys
    // in errorCells but adds one to errorCount.
    for (auto it = listener.rows.constBegin(); it != listener.rows.constEnd(); ++it) {
        for (int r = 0; r < it.value().size(); ++r) {
            const ResultRow &row = it.value().at(r);
            for (int c = 0; c < row.size(); ++c) {
                if (!ListenRules::isAnyError(row.at(c)->state()))
                    continue;
                errorCells[it.key()][r].insert(c);
                if (!counted.contains(row.at(c))) {
                    counted.insert(row.at(c));
                    ++errors;
                }
            }
        }
    }
    errorCount = errors;
}

std::unique_ptr<Job> Job::fromReading(ResultFileReading &reading)
{
    auto job = std::make_unique<Job>();
    for (const QString &key : {CableKey::X, CableKey::C}) {
        const ResultRows rows = reading.takeRows(key);
        if (rows.isEmpty())
            continue;
        QList<int> starts;
        for (const ResultRow &row : rows)
            starts.append(row.isEmpty() ? 0 : row.first()->expected().rawA);
        job->setRows(JobRole::Listener, key, rows, starts);
        // A cable key missing from firstPair gives 0, and only a pair of 1 or more becomes the
        // listener's start pair.
        const int first = reading.firstPair.value(key);
        if (first >= 1)
            job->listener.startPair.insert(key, first);
    }
    job->recountErrors();
    return job;
}
