#include "mapper/export_csv.h"
#include "mapper/mapper_log.h"

#include "mapper/listen_rules.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <unistd.h>

const char* const ExportCSV::columnHeader =
    "ListenerPair,ListenerSide,Status,TalkerPair,TalkerSide,"
    "ListenerPair,ListenerSide,Status,TalkerPair,TalkerSide,"
    "Linecard Block Number,Linecard A Leg Flag,Linecard B Leg Flag";
const char* const ExportCSV::fileNameTimeFormat = "yyyyMMdd_hhmmss";
const char* const ExportCSV::fileSuffix = ".csv";

namespace {

const char* const hexWordsFormat = "%016llx%016llx%016llx%016llx";
constexpr int keyWords = 4;
constexpr int hexTextLength = 64;
constexpr int randomRounds = 5;
constexpr int randomShift = 15;
constexpr unsigned randomMask = 0x7FFF;

// A save writes here first, beside the target, and renames it over the target
// once the whole file is on disk.
const char* const stagingSuffix = ".vk880-saving";

const char* const headerTimeFormat = "yyyy-MM-dd hh:mm:ss";
const char* const fileNameUnsafe = "%/@-:";
const QChar fieldSeparator = QLatin1Char(',');
const QChar legSeparator = QLatin1Char('/');
const char* const noHeard = "?";
const char* const noMark = "-";
// Flag words of a row written before the flags were saved.
constexpr int missingFlags = 2147483647;
// A data row holds both legs in its first ten columns; block and flags follow.
constexpr int legColumns = 10;
constexpr int fullColumns = 13;

// Overwrites memory that held key material before it is given back.
void wipe(void* data, size_t size)
{
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (size--)
        *p++ = 0;
}

// The signing key is assembled only while a file is signed or checked, so it
// never sits in the program's data as a ready string.
QByteArray buildSigningKey()
{
    auto* words = new quint64[keyWords];
    words[0] = 0x6b3f1d9a2c7e5048ULL;
    words[1] = 0xd41e8b7f03a6c295ULL;
    words[2] = 0x58c2e0f71b9d436aULL;
    words[3] = 0x0f9a7c3e61d2b584ULL;
    char text[hexTextLength + 1];
    std::snprintf(text, sizeof text, hexWordsFormat,
                  static_cast<unsigned long long>(words[0]), static_cast<unsigned long long>(words[1]),
                  static_cast<unsigned long long>(words[2]), static_cast<unsigned long long>(words[3]));
    wipe(words, keyWords * sizeof(quint64));
    delete[] words;
    QByteArray key(text, hexTextLength);
    wipe(text, sizeof text);
    return key;
}

void releaseKey(QByteArray& key)
{
    wipe(key.data(), size_t(key.size()));
    key.clear();
}

// The first line of every signed message, built in one buffer that the
// caller wipes with releaseKey() once it has been hashed.
QByteArray secretLine()
{
    QByteArray key = buildSigningKey();
    QByteArray line;
    line.reserve(key.size() + 8);
    line += "secret=";
    line += key;
    line += '\n';
    releaseKey(key);
    return line;
}

QString beforeFirstSlash(const QString& label)
{
    const QString part = label.section(legSeparator, 0, 0);
    return part.isEmpty() ? QString::fromLatin1(noMark) : part;
}

QString afterLastSlash(const QString& label)
{
    const QString part = label.section(legSeparator, -1);
    return part.isEmpty() ? QString::fromLatin1(noMark) : part;
}

QString talkerPairText(bool padding, int heardRaw)
{
    if (padding)
        return kPaddingText;
    if (heardRaw == 0)
        return QString::fromLatin1(noHeard);
    return QString::number(heardRaw);
}

// Lines of a file without their line ends; a final line feed ends the last
// line and does not start another one.
QList<QByteArray> splitLines(const QByteArray& data)
{
    QList<QByteArray> lines = data.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    return lines;
}

bool allResultFileLines(const QList<QByteArray>& lines)
{
    for (const QByteArray& line : lines)
        if (!isResultFileLine(line))
            return false;
    return true;
}

} // namespace

ExportCSV::ExportCSV(QWidget* dialogParent)
    : QObject(nullptr)
    , dialogParent(dialogParent)
{
    // Four 64-bit numbers of 15-bit draws from the process-wide generator that
    // the main window seeds at start-up; bits pushed out at the top are lost.
    quint64 numbers[keyWords];
    for (quint64& v : numbers) {
        v = 0;
        for (int round = 0; round < randomRounds; ++round)
            v = (v << randomShift) | (quint64(std::rand()) & randomMask);
    }
    std::snprintf(random, sizeof random, hexWordsFormat,
                  static_cast<unsigned long long>(numbers[0]), static_cast<unsigned long long>(numbers[1]),
                  static_cast<unsigned long long>(numbers[2]), static_cast<unsigned long long>(numbers[3]));
}

QString ExportCSV::fileNamePart(const QString& typed)
{
    QString part = typed;
    for (const char* c = fileNameUnsafe; *c; ++c)
        part.replace(QLatin1Char(*c), QLatin1Char('_'));
    return part;
}

QString ExportCSV::defaultFilePath(const QString& directory, const QString& saveTime,
                                   const QString& exchange, const QString& site)
{
    return directory + QLatin1Char('/') + saveTime + QLatin1Char('_') + fileNamePart(exchange)
        + QLatin1Char('_') + fileNamePart(site) + QLatin1String(fileSuffix);
}

QString ExportCSV::dataRow(const ResultCell& cell, int block)
{
    const PairMapping e = cell.expected();
    const PairMapping h = cell.heard();
    const QStringList columns{
        QString::number(e.rawA),
        e.legA + e.sideA,
        beforeFirstSlash(e.label),
        talkerPairText(e.sideAShown == kPaddingText, h.rawA),
        h.legA + h.sideA,
        QString::number(e.rawB),
        e.legB + e.sideB,
        afterLastSlash(e.label),
        talkerPairText(e.sideBShown == kPaddingText, h.rawB),
        h.legB + h.sideB,
        QString::number(block),
        QString::number(e.flagsA),
        QString::number(e.flagsB),
    };
    return columns.join(fieldSeparator);
}

QByteArray ExportCSV::body(const QString& saveTime, const QString& gpsDateTime,
                           const QString& latitude, const QString& longitude,
                           const QString& exchange, const QString& site,
                           const QString& listenerLayout, const QString& talkerLayout,
                           const ResultRowMap& listenerRows)
{
    const QString doneTime = QDateTime::fromString(saveTime, QLatin1String(fileNameTimeFormat))
                                 .toString(QLatin1String(headerTimeFormat));
    QStringList lines{
        QStringLiteral("# DateTime Test Done:") + doneTime,
        QStringLiteral("# DateTime GPS:") + gpsDateTime,
        QStringLiteral("# Latitude:") + latitude,
        QStringLiteral("# Longitude:") + longitude,
        QStringLiteral("# Listener Exchange:") + exchange,
        QStringLiteral("# Listener Site:") + site,
        QStringLiteral("# Listener Layout:") + listenerLayout,
        QStringLiteral("# Talker Layout:") + talkerLayout,
        QString(),
        QString::fromLatin1(columnHeader),
    };
    for (const char* key : {"X", "C"}) {
        const ResultRows rows = listenerRows.value(QLatin1String(key));
        for (int block = 0; block < rows.size(); ++block)
            for (const ResultCell* cell : rows.at(block))
                if (cell && cell->committed())
                    lines.append(dataRow(*cell, block));
    }
    QByteArray out;
    for (const QString& line : qAsConst(lines)) {
        out += resultFileText(line).toUtf8();
        out += '\n';
    }
    return out;
}

QByteArray ExportCSV::digestOf(const QByteArray& randomString, const QByteArray& body)
{
    QByteArray secret = secretLine();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(secret);
    releaseKey(secret);
    hash.addData("random=" + randomString + "\n");
    hash.addData(body);
    return hash.result().toHex();
}

bool ExportCSV::save(const QString& saveTime, const QString& gpsDateTime, const QString& latitude,
                     const QString& longitude, const QString& exchange, const QString& site,
                     const QString& listenerLayout, const QString& talkerLayout,
                     const ResultRowMap& listenerRows, const ResultRowMap& talkerRows,
                     const QString& directory, bool automatic)
{
    Q_UNUSED(talkerRows)
    const QString defaultPath = defaultFilePath(directory, saveTime, exchange, site);
    const QString fileName = automatic
        ? defaultPath
        : QFileDialog::getSaveFileName(dialogParent, tr("Save file"), defaultPath,
                                       tr("CSV files (*.csv)"));
    m_lastSavePath = fileName;
    m_lastSaveResult = SaveResult::Cancelled;
    if (fileName.isEmpty())
        return false;
    m_lastSaveResult = SaveResult::Failed;

    qCDebug(lcMapper) << "dateTimeDup: "
                 << QDateTime::fromString(saveTime, QLatin1String(fileNameTimeFormat))
                        .toString(QLatin1String(headerTimeFormat));

    const QByteArray fileBody = body(saveTime, gpsDateTime, latitude, longitude, exchange, site,
                                     listenerLayout, talkerLayout, listenerRows);
    const QByteArray randomText(random, randomLength);
    const QByteArray head = "digest=" + digestOf(randomText, fileBody) + "\n"
        + "random=" + randomText + "\n";

    // Written aside and renamed over the target only when complete, so a full
    // disk or a crash never leaves a cut-off file in place of a good one. What
    // a save killed midway leaves aside is removed by the next save of the
    // same file.
    removeStaleStaging(fileName);
    const QString stagingName = fileName + QLatin1String(stagingSuffix);
    QFile file(stagingName);
    // NewOnly: never write through anything already standing at that name.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const bool written = file.write(head) == head.size() && file.write(fileBody) == fileBody.size()
        && file.flush() && ::fsync(file.handle()) == 0 && file.error() == QFileDevice::NoError;
    file.close();
    // rename() replaces the target in one step: readers see the old file or
    // the new one, never a mixture or nothing.
    if (!written || file.error() != QFileDevice::NoError
        || ::rename(QFile::encodeName(stagingName).constData(), QFile::encodeName(fileName).constData()) != 0) {
        QFile::remove(stagingName);
        return false;
    }
    if (QFileInfo(fileName).size() != head.size() + fileBody.size())
        return false;
    m_lastSaveResult = SaveResult::Written;
    return true;
}

void ExportCSV::removeStaleStaging(const QString& fileName)
{
    const QFileInfo staging(fileName + QLatin1String(stagingSuffix));
    if (staging.isFile() && !staging.isSymLink())
        QFile::remove(staging.filePath());
}

bool ExportCSV::verify(const QString& fileName)
{
    m_lastFileName = fileName;
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) && verifyData(file.readAll());
}

bool ExportCSV::verifyData(const QByteArray& data)
{
    const QList<QByteArray> lines = splitLines(data);
    if (lines.isEmpty())
        return false;
    // Checked before hashing: every line is then hashed exactly as the
    // reader will decode it. This also refuses a length extension of the
    // digest, whose glue padding (0x80, NUL bytes) is no text at all.
    if (!allResultFileLines(lines))
        return false;

    QByteArray stored = lines.first();
    stored.replace("digest=", "");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray secret = secretLine();
    hash.addData(secret);
    releaseKey(secret);
    for (int i = 1; i < lines.size(); ++i) {
        hash.addData(lines.at(i));
        hash.addData("\n", 1);
    }
    return !stored.isEmpty() && stored == hash.result().toHex();
}

// ---- what a line of a result file may hold ----

namespace {

constexpr char32_t kByteOrderMark = 0xFEFF;
constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr char32_t kFirstSurrogate = 0xD800;
constexpr char32_t kLastSurrogate = 0xDFFF;

// Control characters (C0, DEL, C1) and the byte-order mark: nothing the
// writer puts in a line, and things decoders treat each their own way.
bool allowedInLine(char32_t c)
{
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    return !control && c != kByteOrderMark;
}

} // namespace

bool isResultFileLine(const QByteArray& line)
{
    const auto* p = reinterpret_cast<const unsigned char*>(line.constData());
    const auto* const end = p + line.size();
    while (p < end) {
        const unsigned char lead = *p++;
        char32_t c = 0;
        int continuation = 0;
        char32_t smallest = 0; // anything below needs fewer bytes: an overlong form
        if (lead < 0x80) {
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            c = lead & 0x1F;
            continuation = 1;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            c = lead & 0x0F;
            continuation = 2;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            c = lead & 0x07;
            continuation = 3;
            smallest = 0x10000;
        } else {
            return false; // a continuation byte without a lead, or 0xF8..0xFF
        }
        if (end - p < continuation)
            return false;
        for (int i = 0; i < continuation; ++i) {
            const unsigned char b = *p++;
            if ((b & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (b & 0x3F);
        }
        if (c < smallest || c > kLastCodePoint || (c >= kFirstSurrogate && c <= kLastSurrogate)
            || !allowedInLine(c))
            return false;
    }
    return true;
}

bool isResultFileLine(const QString& line)
{
    for (int i = 0; i < line.size(); ++i) {
        const QChar ch = line.at(i);
        if (ch.isHighSurrogate() && i + 1 < line.size() && line.at(i + 1).isLowSurrogate()) {
            ++i; // a pair: a code point above U+FFFF, never a control character
            continue;
        }
        if (ch.isSurrogate() || !allowedInLine(ch.unicode()))
            return false;
    }
    return true;
}

bool isResultFileData(const QByteArray& data)
{
    return allResultFileLines(splitLines(data));
}

QString resultFileText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += ch;
            out += text.at(++i);
        } else if (ch.isSurrogate() || !allowedInLine(ch.unicode())) {
            out += QChar(ushort(kReplacementCharacter));
        } else {
            out += ch;
        }
    }
    return out;
}

// ---- reading a verified file back into result rows ----

ResultFileReading::ResultFileReading(ResultFileReading&& other) noexcept
{
    *this = std::move(other);
}

ResultFileReading& ResultFileReading::operator=(ResultFileReading&& other) noexcept
{
    if (this != &other) {
        deleteCells();
        hasGpsDateTime = other.hasGpsDateTime;
        gpsDate = std::move(other.gpsDate);
        gpsTime = std::move(other.gpsTime);
        hasLatitude = other.hasLatitude;
        latitude = std::move(other.latitude);
        hasLongitude = other.hasLongitude;
        longitude = std::move(other.longitude);
        hasExchange = other.hasExchange;
        exchange = std::move(other.exchange);
        hasSite = other.hasSite;
        site = std::move(other.site);
        hasListenerLayout = other.hasListenerLayout;
        listenerLayout = std::move(other.listenerLayout);
        hasTalkerLayout = other.hasTalkerLayout;
        talkerLayout = std::move(other.talkerLayout);
        listenerCable = std::move(other.listenerCable);
        firstPair = std::move(other.firstPair);
        errorCount = other.errorCount;
        errorCells = std::move(other.errorCells);
        dataRowsSkipped = other.dataRowsSkipped;
        refused = other.refused;
        m_rows = std::exchange(other.m_rows, ResultRowMap());
    }
    return *this;
}

ResultFileReading::~ResultFileReading()
{
    deleteCells();
}

void ResultFileReading::deleteCells()
{
    for (const ResultRows& rows : qAsConst(m_rows))
        for (const ResultRow& row : rows)
            qDeleteAll(row);
    m_rows.clear();
}

ResultRows ResultFileReading::takeRows(const QString& cableKey)
{
    return m_rows.take(cableKey);
}

namespace {

struct HeardLeg {
    QString leg;
    QString cable;
};

// A talker side text is the leg letter followed by the cable letter.
HeardLeg heardLeg(QString side)
{
    HeardLeg h;
    if (side.contains(QLatin1Char('X'))) {
        side.remove(QLatin1Char('X'));
        h.cable = QStringLiteral("X");
    }
    if (side.contains(QLatin1Char('C'))) {
        side.remove(QLatin1Char('C'));
        h.cable = QStringLiteral("C");
    }
    h.leg = side;
    return h;
}

QString markFromColumn(const QString& column)
{
    return column == QLatin1String(noMark) ? QString() : column;
}

// The value of a "# Key:value" header line. The key holds no colon, but
// values may (a latitude such as 3748.1234:S, a site typed as 12:30), so the
// value is everything after the first colon.
QString headerValue(const QString& line)
{
    return line.section(QLatin1Char(':'), 1);
}

// Rebuilds one cell from a data row (split into columns, at least the ten of
// both legs) and files it in the reading.
struct RowRebuilder {
    ResultFileReading& reading;
    ResultRowMap& rows;
    QMap<QString, QMap<QString, int>> blockRows; // cable key -> block text -> row index

    void add(const QStringList& c)
    {
        auto col = [&c](int n) { return c.at(n - 1); };

        QString cable;
        if (col(2).contains(QLatin1Char('X')))
            cable = QStringLiteral("X");
        else if (col(7).contains(QLatin1Char('C')))
            cable = QStringLiteral("C");
        if (!cable.isEmpty())
            reading.listenerCable = cable;
        const int pair = cable.isEmpty() ? 0 : col(1).toInt();

        const HeardLeg heardA = heardLeg(col(5));
        const HeardLeg heardB = heardLeg(col(10));

        const bool hasBlock = c.size() > legColumns;
        const QString block = hasBlock ? col(11) : QString();
        const int flagsA = c.size() >= 12 ? col(12).toInt() : missingFlags;
        const int flagsB = c.size() >= fullColumns ? col(13).toInt() : missingFlags;

        auto* cell = new ResultCell(QString(), CellStatus::None, 0, 0, 0, 0, 0, false, false, false);
        PairMapping expected(pair, QStringLiteral("A"), pair, QStringLiteral("B"), cable, cable,
                             reading.listenerLayout);
        expected.label = markFromColumn(col(3)) + QLatin1Char('/') + markFromColumn(col(8));
        expected.flagsA = flagsA;
        expected.flagsB = flagsB;
        cell->setExpected(expected);
        cell->setHeard(PairMapping(col(4).toInt(), heardA.leg, col(9).toInt(), heardB.leg,
                                   heardA.cable, heardB.cable, reading.talkerLayout));

        // Text and status as the listener run gave them when the cell was
        // measured: the comparison is both Status columns (a fault on leg B
        // alone is a fault), padding stays padding, and under the row-and-pair
        // layout the text is in row-and-pair codes.
        const QString comparison = expected.label;
        const QString layout = effectiveLayoutName(reading.talkerLayout, reading.listenerLayout);
        PairMapping judged(pair, QStringLiteral("A"), pair, QStringLiteral("B"), cable, cable,
                           layout);
        judged.label = comparison;
        QString text = ListenRules::heardText(judged, cell->heard());
        CellState status;
        if (comparison == QLatin1String("/"))
            status = judged.isPaddingA() || judged.isPaddingB() ? CellState::Pad
                                                                : CellState::SuccessCommitted;
        else if (comparison == QLatin1String("N/N"))
            status = CellState::AbsentCommitted;
        else
            status = CellState::ErrorCommitted;
        if (layout == LayoutName::NbnRowPair && status != CellState::AbsentCommitted
            && text != kPaddingText)
            text = ListenRules::rowPairCellText(
                text, status == CellState::ErrorCommitted ? CellState::Error : status, comparison);
        cell->setText(text);
        cell->setState(status);
        const bool isError = ListenRules::isAnyError(status);
        cell->setCommitted(true);

        ResultRows& cableRows = rows[cable];
        QMap<QString, int>& seen = blockRows[cable];
        auto it = seen.find(block);
        if (it == seen.end()) {
            it = seen.insert(block, cableRows.size());
            cableRows.append(ResultRow());
        }
        ResultRow& row = cableRows[it.value()];
        if (isError) {
            ++reading.errorCount;
            reading.errorCells[cable][it.value()].insert(row.size());
        }
        if (!reading.firstPair.contains(cable))
            reading.firstPair.insert(cable, pair);
        row.append(cell);
    }
};

} // namespace

ResultFileReading parseResultText(const QString& text)
{
    ResultFileReading reading;
    RowRebuilder rebuilder{reading, reading.m_rows, {}};
    bool inData = false;

    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!isResultFileLine(line)) {
            ResultFileReading none;
            none.refused = true;
            return none;
        }
    }
    for (const QString& line : qAsConst(lines)) {
        if (inData) {
            const QStringList columns = line.split(fieldSeparator);
            // Too short to hold both legs (an empty last line, a cut row):
            // nothing sound can be rebuilt from it.
            if (columns.size() < legColumns) {
                if (!line.isEmpty())
                    ++reading.dataRowsSkipped;
                continue;
            }
            rebuilder.add(columns);
            continue;
        }

        QString key;
        if (line.contains(QLatin1Char(':')))
            key = line.section(QLatin1Char(':'), 0, 0).remove(QStringLiteral("# "));
        else if (line.contains(fieldSeparator))
            key = line.section(fieldSeparator, 0, 0);

        if (key == QLatin1String("DateTime GPS")) {
            const QString value = headerValue(line);
            reading.hasGpsDateTime = true;
            reading.gpsDate = value.section(QLatin1Char(' '), 0, 0);
            reading.gpsTime = value.section(QLatin1Char(' '), -1);
        } else if (key == QLatin1String("Latitude")) {
            reading.hasLatitude = true;
            reading.latitude = headerValue(line);
        } else if (key == QLatin1String("Longitude")) {
            reading.hasLongitude = true;
            reading.longitude = headerValue(line);
        } else if (key == QLatin1String("Listener Exchange")) {
            reading.hasExchange = true;
            reading.exchange = headerValue(line);
        } else if (key == QLatin1String("Listener Site")) {
            reading.hasSite = true;
            reading.site = headerValue(line);
        } else if (key == QLatin1String("Listener Layout")) {
            reading.hasListenerLayout = true;
            reading.listenerLayout = headerValue(line);
        } else if (key == QLatin1String("Talker Layout")) {
            reading.hasTalkerLayout = true;
            reading.talkerLayout = headerValue(line);
        } else if (key == QLatin1String("ListenerPair")) {
            inData = true;
        }
    }
    return reading;
}

bool readResultFile(const QString& fileName, ResultFileReading& reading)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return readResultData(file.readAll(), reading);
}

bool readResultData(const QByteArray& data, ResultFileReading& reading)
{
    // Bytes that are no strict text would be mended or cut by the decoding
    // below; the text check in parseResultText would not see them then.
    if (!isResultFileData(data))
        return false;
    reading = parseResultText(QString::fromUtf8(data));
    return !reading.refused;
}
