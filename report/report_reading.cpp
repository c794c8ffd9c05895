/*
 * Turns one result file into a ReportJob. loadResultJob refuses folders, unreadable paths and
 * oversized files, then reads the bytes once and parses them with readResultData; it also refuses
 * data that has a foreign line or no column header. reportJobFromReading copies the header fields
 * and builds, for the cable keys X and then C, one list of positions per card row. Each position
 * comes from positionOf. The digest check runs last over the same bytes, so a file that fails it
 * still loads, with verified false.
 */
#include "report/report_reading.h"

#include "mapper/export_csv.h"

#include <QFile>
#include <QFileInfo>

namespace {

const QString kListenerRole = QStringLiteral("Listener");
const QChar kLegSeparator = QLatin1Char('/');

// The pair number and the padding flag come from the A side of the expected mapping. Each leg
// takes a part of the expected label split at '/', with leg A taking the first part and leg B the
// last, together with the raw position, leg and side actually heard. Example: the label "3a/3b"
// gives "3a" and "3b"; a label without '/' gives the whole label to both legs.
ReportPosition positionOf(const ResultCell& cell, const QString& cable, int card)
{
    const PairMapping e = cell.expected();
    const PairMapping h = cell.heard();
    ReportPosition p;
    p.cable = cable;
    p.card = card;
    p.pair = e.rawA;
    p.padding = e.isPaddingA();
    p.text = cell.text();
    p.status = cell.status();
    p.legA = {e.label.section(kLegSeparator, 0, 0), h.rawA, h.legA, h.sideA};
    p.legB = {e.label.section(kLegSeparator, -1), h.rawB, h.legB, h.sideB};
    return p;
}

} // namespace

ReportJob reportJobFromReading(const ResultFileReading& reading)
{
    ReportJob job;
    job.exchange = reading.exchange;
    job.site = reading.site;
    // The role is fixed here and is not taken from the reading.
    job.role = kListenerRole;
    job.listenerLayout = reading.listenerLayout;
    job.talkerLayout = reading.talkerLayout;
    job.latitude = reading.latitude;
    job.longitude = reading.longitude;
    job.gpsDate = reading.gpsDate;
    job.gpsTime = reading.gpsTime;
    job.savedAt = reading.testDoneTime;
    job.unreadableRows = reading.dataRowsSkipped;
    // Only these two keys are reported, in this order. A cable whose rows are empty is left out of
    // the job.
    for (const char* key : {"X", "C"}) {
        const QString cable = QLatin1String(key);
        const ResultRows rows = reading.rows().value(cable);
        if (rows.isEmpty())
            continue;
        ReportCable reportCable;
        reportCable.key = cable;
        // The card number is the row's index in the cable's rows, starting at 0. A row with no
        // cells still adds an empty card, so later card numbers keep their place.
        for (int card = 0; card < rows.size(); ++card) {
            QList<ReportPosition> positions;
            for (const ResultCell* cell : rows.at(card))
                positions.append(positionOf(*cell, cable, card));
            reportCable.cards.append(positions);
        }
        job.cables.append(reportCable);
    }
    return job;
}

bool loadResultJob(const QString& path, ReportJob* job, QString* problem)
{
    // Checked before opening, so a folder gets its own reason rather than an open error.
    if (QFileInfo(path).isDir()) {
        *problem = QStringLiteral("is a folder, not a result file");
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("cannot be read (%1)").arg(file.errorString());
        return false;
    }
    // The size is checked before readAll, so an oversized file is never loaded into memory.
    if (file.size() > kMaxResultFileBytes) {
        *problem = QStringLiteral("not a result file (larger than any job)");
        return false;
    }

    // Read once: the digest is checked over the very bytes the report is
    // made from, so a file changed meanwhile cannot be reported as intact.
    const QByteArray data = file.readAll();
    ResultFileReading reading;
    if (!readResultData(data, reading)) {
        *problem = QStringLiteral("not a result file (it holds a line no result file holds)");
        return false;
    }
    if (!reading.hasColumnHeader) {
        *problem = QStringLiteral("not a result file (it has no column header line)");
        return false;
    }
    *job = reportJobFromReading(reading);
    job->fileName = QFileInfo(path).fileName();
    job->filePath = path;
    // Any earlier failure returns false without touching *job. From here on, the only possible
    // failure is the digest, which is recorded in the job.
    job->verified = ExportCSV::verifyData(data);
    return true;
}
