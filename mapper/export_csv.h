#pragma once
// The signed result file: ExportCSV writes a job's committed listener cells
// as comma-separated text whose first line is a keyed SHA-256 digest over the
// rest, and checks that digest again when a file is opened. readResultFile()
// rebuilds the cells, texts and statuses of a file that passed the check.

#include "mapper/result_cell.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

class QWidget;

// Result rows per cable key ("X", "C", "XC"); each holds one row of cells per
// line card, in card order.
using ResultRowMap = QMap<QString, ResultRows>;
// Cells counted as errors: cable key -> row (card) index -> cell indexes in the row.
using ErrorCellMap = QMap<QString, QMap<int, QSet<int>>>;

class ExportCSV : public QObject {
    Q_OBJECT
public:
    static const char* const columnHeader;
    static const char* const fileNameTimeFormat; // the saveTime argument
    static const char* const fileSuffix;

    // Makes the random string from the process-wide generator (std::rand),
    // which the main window seeds once at start-up with std::srand.
    explicit ExportCSV(QWidget* dialogParent = nullptr);

    // Writes the committed listener cells of "X" then "C". With automatic
    // false the user picks the file, starting at the default name; otherwise
    // the default name is used as it is. The file is replaced only once it has
    // been written whole; returns false when nothing was written, including a
    // cancelled dialog. talkerRows is accepted and not written.
    bool save(const QString& saveTime, const QString& gpsDateTime, const QString& latitude,
              const QString& longitude, const QString& exchange, const QString& site,
              const QString& listenerLayout, const QString& talkerLayout,
              const ResultRowMap& listenerRows, const ResultRowMap& talkerRows,
              const QString& directory, bool automatic);

    // How the last save ended: a cancelled dialog is the user's choice, a
    // failed write is trouble the user has to hear about.
    enum class SaveResult { Written, Cancelled, Failed };
    SaveResult lastSaveResult() const { return m_lastSaveResult; }
    // The file the last save chose (empty when the dialog was cancelled).
    QString lastSavePath() const { return m_lastSavePath; }

    // True when the file's digest line matches the rest of the file and every
    // line is one the writer could have written (isResultFileLine).
    bool verify(const QString& fileName);
    // The same check over a file's bytes.
    static bool verifyData(const QByteArray& data);
    QString lastFileName() const { return m_lastFileName; }

    QString randomString() const { return QString::fromLatin1(random); }

    // Pure pieces of the format, public so the rules are seen in one place.
    static QString defaultFilePath(const QString& directory, const QString& saveTime,
                                   const QString& exchange, const QString& site);
    static QString fileNamePart(const QString& typed);
    static QByteArray body(const QString& saveTime, const QString& gpsDateTime,
                           const QString& latitude, const QString& longitude,
                           const QString& exchange, const QString& site,
                           const QString& listenerLayout, const QString& talkerLayout,
                           const ResultRowMap& listenerRows);
    static QString dataRow(const ResultCell& cell, int block);
    // Digest line value for a file with this random string and body.
    static QByteArray digestOf(const QByteArray& randomString, const QByteArray& body);

private:
    // Removes what earlier saves to `fileName` left behind when they were
    // killed before they could finish: only the staging file named after it
    // (the target's name and ".vk880-saving"), never anything else.
    static void removeStaleStaging(const QString& fileName);

    static constexpr int randomLength = 64;
    char random[randomLength + 1];
    QWidget* dialogParent;
    QString m_lastFileName;
    SaveResult m_lastSaveResult = SaveResult::Cancelled;
    QString m_lastSavePath;
};

// What a verified result file holds, rebuilt for the main window's tables.
// The reading owns the cells it made until the rows are taken.
class ResultFileReading {
public:
    ResultFileReading() = default;
    ResultFileReading(const ResultFileReading&) = delete;
    ResultFileReading& operator=(const ResultFileReading&) = delete;
    ResultFileReading(ResultFileReading&& other) noexcept;
    ResultFileReading& operator=(ResultFileReading&& other) noexcept;
    ~ResultFileReading();

    // Header values; each flag says whether the file had that line at all.
    bool hasGpsDateTime = false;
    QString gpsDate;
    QString gpsTime;
    bool hasLatitude = false;
    QString latitude;
    bool hasLongitude = false;
    QString longitude;
    bool hasExchange = false;
    QString exchange;
    bool hasSite = false;
    QString site;
    bool hasListenerLayout = false;
    QString listenerLayout;
    bool hasTalkerLayout = false;
    QString talkerLayout;

    // Cable key of the last data row that named one; empty when none did.
    QString listenerCable;
    // Listener pair of the first data row of each cable key.
    QMap<QString, int> firstPair;
    int errorCount = 0;
    ErrorCellMap errorCells;
    int dataRowsSkipped = 0; // rows too short to hold both legs
    // The text held a line no writer writes (see isResultFileLine): nothing
    // was read from it.
    bool refused = false;

    const ResultRowMap& rows() const { return m_rows; }
    // Hands the cells of one cable key to the caller, who then owns them.
    ResultRows takeRows(const QString& cableKey);

private:
    friend ResultFileReading parseResultText(const QString& text);
    void deleteCells();
    ResultRowMap m_rows;
};

// True when `line` (one line of a result file, without its line end) is text
// the writer could have written: strict UTF-8 (no overlong form, no surrogate,
// nothing above U+10FFFF, no cut sequence) holding no control character and
// no byte-order mark. Both verify and the reader refuse every other line, so
// a file that verifies reads back exactly as it was signed: a decoder that
// stops at a NUL, drops a byte-order mark or mends a bad byte would otherwise
// read something else than what the digest covers.
bool isResultFileLine(const QByteArray& line);
bool isResultFileLine(const QString& line);
// True when every line of the file's bytes passes isResultFileLine (a carriage
// return before a line feed belongs to the line end).
bool isResultFileData(const QByteArray& data);
// `text` as a result file line can hold it: every control character (line
// ends included), byte-order mark and lone surrogate becomes U+FFFD. The
// writer passes every line through this, so whatever was typed or received
// from the GPS, the file it writes verifies and reads back line for line.
QString resultFileText(const QString& text);

// Rebuilds the cells of a result file's text (the file itself, decoded). A
// text with a line that isResultFileLine refuses gives an empty reading with
// `refused` set.
ResultFileReading parseResultText(const QString& text);
// Reads and rebuilds a result file; false when it cannot be opened or holds a
// line that isResultFileLine refuses. Check the file with ExportCSV::verify
// first: an edited file is not to be loaded.
bool readResultFile(const QString& fileName, ResultFileReading& reading);
// The same over a file's bytes: false when a line is refused.
bool readResultData(const QByteArray& data, ResultFileReading& reading);
