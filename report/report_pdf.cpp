/*
 * Writes the job report and the before/after comparison as PDF. A report's content is a lambda
 * calling ReportBuilder, which measures each text, table row, legend or map row into a Block of
 * fixed height with a paint closure and hands it to PageFlow. PageFlow paginates every block
 * first, honouring keep-with-next chains and repeated map headers, and only then paints, so each
 * page's banners and footer can show "Page n of m". writePdf sets up the QPdfWriter before
 * PageFlow reads the page rectangle, paints into a memory buffer, and only then writes the file
 * through QSaveFile.
 */
#include "report/report_pdf.h"

#include "mapper/result_cell.h"
#include "mapper/table_cell_delegate.h"
#include "report/report_font.h"
#include "report/report_map.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QLocale>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QSet>

#include <functional>
#include <memory>

// The verified line is printed once in green under the title. The banner is drawn on every page
// for a job that is not verified.
const char* const kVerifiedLine = "Verified: unchanged since saved";
const char* const kNotVerifiedBanner = "NOT VERIFIED: this file was changed after it was saved";

namespace {

// All page measures below are pixels at this resolution.
constexpr int kResolutionDpi = 300;
constexpr qreal kMarginMm = 15.0;
constexpr qreal kBodyPoints = 9.5;
constexpr qreal kTitlePoints = 15.0;
constexpr qreal kHeadingPoints = 11.5;
constexpr qreal kSmallPoints = 8.0;
// A map row is 5.5 mm, about 65 pixels at 300 dpi (5.5 / 25.4 × 300).
constexpr qreal kMapRowMm = 5.5;
const QColor kBannerColour(200, 0, 0);
const QString kNotRecorded = QStringLiteral("not recorded in the file");

// One piece of a page: how tall it is and how to paint it at a point of the
// left margin. A block that keeps with the next one moves to a new page with
// it; a block with a repeat header gets that header again at the top of a
// new page (a map's column labels).
struct Block {
    // Height in page pixels, fixed when the block is built; pagination relies on this alone.
    qreal height = 0;
    // Paints at the left edge of the page area and at the y that pagination chose.
    std::function<void(QPainter&, QPointF)> paint;
    bool keepWithNext = false;
    // Shared, so every row of one map points at the same column-label block.
    std::shared_ptr<Block> repeatHeader;
};

// Lays blocks out page by page, then paints them with the page furniture,
// knowing the page count.
class PageFlow {
public:
    PageFlow(QPdfWriter& writer, const QStringList& banners, const QString& footerLeft)
        : writer(writer), banners(banners), footerLeft(footerLeft)
    {
        // The paintable rectangle at the writer's resolution, moved to the origin so positions are
        // counted from its own corner. This needs the resolution set before the flow is built.
        page = writer.pageLayout().paintRectPixels(writer.resolution());
        page.moveTo(0, 0);
    }

    qreal width() const { return page.width(); }
    QPaintDevice* device() const { return paintDevice; }

    // A plain block is copied into a new shared block. A shared one is added as it is, so the same
    // block can also serve as a repeatHeader.
    void add(const Block& block) { blocks.append(std::make_shared<Block>(block)); }
    void add(const std::shared_ptr<Block>& block) { blocks.append(block); }

    // Paginates everything first so the total page count is known, then paints page by page. The
    // first page needs no newPage; each later one does. Returns false with error set when painting
    // cannot start or a page cannot be added.
    bool finish(QString* error)
    {
        const QList<QList<Placed>> pages = paginate();
        QPainter painter;
        if (!painter.begin(&writer)) {
            *error = QStringLiteral("the PDF could not be started");
            return false;
        }
        for (int i = 0; i < pages.size(); ++i) {
            if (i > 0 && !writer.newPage()) {
                *error = QStringLiteral("a new page could not be started");
                return false;
            }
            paintFurniture(painter, i + 1, pages.size());
            for (const Placed& placed : pages.at(i))
                placed.block->paint(painter, QPointF(page.left(), placed.y));
        }
        return painter.end();
    }

private:
    // A block with the y it was given on its page.
    struct Placed {
        std::shared_ptr<Block> block;
        qreal y;
    };

    qreal bannerHeight() const
    {
        // Each banner takes 1.6 banner lines, the same step paintFurniture uses, so content starts
        // just below the last banner.
        return banners.isEmpty() ? 0 : banners.size() * lineHeight(bannerFont()) * 1.6;
    }
    // Two footer lines are reserved; the footer text sits in the lower one, leaving a line of
    // space above it.
    qreal footerHeight() const { return lineHeight(footerFont()) * 2; }
    qreal top() const { return page.top() + bannerHeight(); }
    qreal bottom() const { return page.bottom() - footerHeight(); }

    QFont bannerFont() const
    {
        QFont f = reportFont();
        f.setPointSizeF(kHeadingPoints);
        f.setBold(true);
        return f;
    }
    QFont footerFont() const
    {
        QFont f = reportFont();
        f.setPointSizeF(kSmallPoints);
        return f;
    }
    qreal lineHeight(const QFont& font) const
    {
        // Measured against the writer, so line heights are in page pixels rather than screen
        // pixels.
        return QFontMetricsF(font, paintDevice).lineSpacing();
    }

    QList<QList<Placed>> paginate() const
    {
        // Starts with one empty page so pages.last() is always valid.
        QList<QList<Placed>> pages{{}};
        qreal y = top();
        const auto newPage = [&] {
            pages.append(QList<Placed>());
            y = top();
        };
        for (int i = 0; i < blocks.size(); ++i) {
            const std::shared_ptr<Block>& block = blocks.at(i);
            qreal needed = block->height;
            // A heading goes with what follows it.
            for (int j = i; j + 1 < blocks.size() && blocks.at(j)->keepWithNext; ++j)
                needed += blocks.at(j + 1)->height;
            // Breaks only when the block and the blocks chained to it by keepWithNext do not fit
            // and the page already holds something. A map heading, its column labels and the first
            // row are measured together, so the heading never ends a page alone. A block taller
            // than a page is placed on the empty page anyway.
            if (y + needed > bottom() && !pages.last().isEmpty()) {
                newPage();
                // A map row moved to a new page gets its column labels first, and the row is
                // pushed down by the header's height.
                if (block->repeatHeader) {
                    pages.last().append({block->repeatHeader, y});
                    y += block->repeatHeader->height;
                }
            }
            pages.last().append({block, y});
            y += block->height;
        }
        return pages;
    }

    // Banners are red bars 0.9 of their line step high, with white centred text. The footer's last
    // line holds the given text on the left and the page count on the right.
    void paintFurniture(QPainter& painter, int number, int count)
    {
        painter.save();
        qreal y = page.top();
        const qreal bannerLine = lineHeight(bannerFont()) * 1.6;
        for (const QString& banner : banners) {
            const QRectF rect(page.left(), y, page.width(), bannerLine * 0.9);
            painter.fillRect(rect, kBannerColour);
            painter.setPen(Qt::white);
            painter.setFont(bannerFont());
            painter.drawText(rect, Qt::AlignCenter, banner);
            y += bannerLine;
        }
        painter.setPen(Qt::black);
        painter.setFont(footerFont());
        const QRectF footer(page.left(), page.bottom() - lineHeight(footerFont()), page.width(),
                            lineHeight(footerFont()));
        painter.drawText(footer, Qt::AlignLeft | Qt::AlignVCenter, footerLeft);
        painter.drawText(footer, Qt::AlignRight | Qt::AlignVCenter,
                         QStringLiteral("Page %1 of %2").arg(number).arg(count));
        painter.restore();
    }

    QPdfWriter& writer;
    // Initialised from writer, which is declared earlier and so already bound.
    QPaintDevice* paintDevice = &writer; // for measuring text in the writer's units
    QStringList banners;
    QString footerLeft;
    QRectF page;
    QList<std::shared_ptr<Block>> blocks;
};

// Builds the blocks of a report: text in a few styles, key-value tables,
// colour maps.
class ReportBuilder {
public:
    // Holds the flow by reference, so the flow must outlive the builder. Each method appends
    // blocks in call order.
    explicit ReportBuilder(PageFlow& flow) : flow(flow) {}

    QFont font(qreal points, bool bold = false) const
    {
        QFont f = reportFont();
        f.setPointSizeF(points);
        f.setBold(bold);
        return f;
    }

    void text(const QString& text, const QFont& f, const QColor& colour = Qt::black,
              bool keepWithNext = false, qreal spaceAfter = 0)
    {
        // Wraps the text at the page width inside a box of practically unlimited height to learn
        // its wrapped height. spaceAfter is added to the block height but not to the painted box.
        const QFontMetricsF metrics(f, flow.device());
        const qreal width = flow.width();
        const QRectF bounds =
            metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, text);
        Block block;
        block.height = bounds.height() + spaceAfter;
        block.keepWithNext = keepWithNext;
        // Copies text, font, colour and measures into the closure, because painting happens after
        // this call has returned.
        block.paint = [=](QPainter& painter, QPointF at) {
            painter.setFont(f);
            painter.setPen(colour);
            painter.drawText(QRectF(at.x(), at.y(), width, bounds.height()),
                             Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
        };
        flow.add(block);
    }

    // Titles and headings keep with the next block, so they move to a new page together with what
    // follows them.
    void title(const QString& t) { text(t, font(kTitlePoints, true), Qt::black, true, gap()); }
    void heading(const QString& t) { text(t, font(kHeadingPoints, true), Qt::black, true, gap() / 2); }
    void line(const QString& t) { text(t, font(kBodyPoints)); }
    void space() { spacer(gap()); }

    // 0.8 of a body line in page pixels: the space after titles, half of it after headings, and
    // the height of a spacer.
    qreal gap() const { return QFontMetricsF(font(kBodyPoints), flow.device()).lineSpacing() * 0.8; }

    void spacer(qreal height)
    {
        Block block;
        block.height = height;
        block.paint = [](QPainter&, QPointF) {};
        flow.add(block);
    }

    // Rows of "key" and "value", the keys in bold in one column.
    void table(const QList<QPair<QString, QString>>& rows)
    {
        const QFont keyFont = font(kBodyPoints, true);
        const QFont valueFont = font(kBodyPoints);
        const QFontMetricsF keyMetrics(keyFont, flow.device());
        qreal keyWidth = 0;
        for (const auto& row : rows)
            keyWidth = qMax(keyWidth, keyMetrics.horizontalAdvance(row.first));
        // Two average characters of room separate the key column from the values.
        keyWidth += keyMetrics.averageCharWidth() * 2;
        const qreal height = QFontMetricsF(valueFont, flow.device()).lineSpacing();
        const qreal valueWidth = flow.width() - keyWidth;
        // Each row is its own block of one line, so a long table can break between rows; values
        // are not wrapped.
        for (const auto& row : rows) {
            Block block;
            block.height = height;
            block.paint = [=](QPainter& painter, QPointF at) {
                painter.setPen(Qt::black);
                painter.setFont(keyFont);
                painter.drawText(QRectF(at.x(), at.y(), keyWidth, height),
                                 Qt::AlignLeft | Qt::AlignVCenter, row.first);
                painter.setFont(valueFont);
                painter.drawText(QRectF(at.x() + keyWidth, at.y(), valueWidth, height),
                                 Qt::AlignLeft | Qt::AlignVCenter, row.second);
            };
            flow.add(block);
        }
    }

    // One colour swatch and its meaning per status a map may show.
    void legend()
    {
        const QFont f = font(kSmallPoints);
        // The legend is 1.3 lines tall; each swatch is 70 per cent of that, offset by 15 per cent
        // so it sits centred.
        const qreal height = QFontMetricsF(f, flow.device()).lineSpacing() * 1.3;
        const QList<QPair<QString, QString>> entries{
            {CellStatus::SuccessCommitted, QStringLiteral("OK")},
            {CellStatus::ErrorCommitted, QStringLiteral("fault")},
            {CellStatus::AbsentCommitted, QStringLiteral("absent")},
            {CellStatus::Pad, QStringLiteral("padding")},
            {CellStatus::None, QStringLiteral("not measured")},
        };
        const qreal width = flow.width();
        Block block;
        block.height = height;
        block.paint = [=](QPainter& painter, QPointF at) {
            painter.setFont(f);
            // The five entries share the width equally, each swatch at the start of its share and
            // coloured by the same statusColour as the map cells.
            const qreal step = width / entries.size();
            for (int i = 0; i < entries.size(); ++i) {
                const QRectF swatch(at.x() + i * step, at.y() + height * 0.15, height * 0.7,
                                    height * 0.7);
                painter.fillRect(swatch, TableCellDelegate::statusColour(entries.at(i).first));
                painter.setPen(QPen(Qt::gray, 0));
                painter.drawRect(swatch);
                painter.setPen(Qt::black);
                painter.drawText(QRectF(swatch.right() + height * 0.3, at.y(), step, height),
                                 Qt::AlignLeft | Qt::AlignVCenter, entries.at(i).second);
            }
        };
        flow.add(block);
    }

    void map(const ReportCable& cable)
    {
        // The grid is shared with the paint closures so it lives as long as the blocks do.
        const auto grid = std::make_shared<MapGrid>(mapGrid(cable));
        const qreal rowHeight = kMapRowMm / 25.4 * kResolutionDpi;
        const MapGeometry geometry = fitMapGeometry(*grid, flow.width(), rowHeight);
        heading(QStringLiteral("Cable %1 map").arg(cable.key));
        // The column-label block is added once with keepWithNext so it stays with the first row.
        // The same block is then set as repeatHeader of every row, for rows that start a later
        // page.
        auto header = std::make_shared<Block>();
        header->height = rowHeight;
        header->paint = [grid, geometry](QPainter& painter, QPointF at) {
            paintMapColumnLabels(painter, *grid, geometry, at);
        };
        header->keepWithNext = true;
        flow.add(header);
        // One block per display row lets a map break between rows.
        for (int r = 0; r < grid->rows.size(); ++r) {
            Block block;
            block.height = rowHeight;
            block.paint = [grid, geometry, r](QPainter& painter, QPointF at) {
                paintMapRows(painter, *grid, geometry, at, r, 1);
            };
            block.repeatHeader = header;
            flow.add(block);
        }
        space();
    }

private:
    PageFlow& flow;
};

QString orNotRecorded(const QString& value)
{
    // A whitespace-only value counts as missing too.
    return value.trimmed().isEmpty() ? kNotRecorded : value;
}

QString position(const ReportJob& job)
{
    // Reports the position missing only when both coordinates are blank; otherwise both are
    // printed as they stand.
    if (job.latitude.trimmed().isEmpty() && job.longitude.trimmed().isEmpty())
        return QStringLiteral("no GPS position recorded");
    return job.latitude + QStringLiteral(", ") + job.longitude;
}

QString gpsTime(const ReportJob& job)
{
    const QString t = (job.gpsDate + QLatin1Char(' ') + job.gpsTime).trimmed();
    return t.isEmpty() ? QStringLiteral("no GPS time recorded") : t;
}

QList<QPair<QString, QString>> headerRows(const ReportJob& job)
{
    // savedAt is split at its first space: the part before it is the date and everything after it
    // the time. Without a space, the time row reads as not recorded.
    return {
        {QStringLiteral("Exchange"), job.exchange},
        {QStringLiteral("Site"), job.site},
        {QStringLiteral("Role"), job.role},
        {QStringLiteral("Listener layout"), job.listenerLayout},
        {QStringLiteral("Talker layout"), job.talkerLayout},
        {QStringLiteral("GPS position"), position(job)},
        {QStringLiteral("GPS date and time"), gpsTime(job)},
        {QStringLiteral("Date"), orNotRecorded(job.savedAt.section(QLatin1Char(' '), 0, 0))},
        {QStringLiteral("Saved at"), orNotRecorded(job.savedAt.section(QLatin1Char(' '), 1))},
        {QStringLiteral("Start time"), orNotRecorded(job.startTime)},
        {QStringLiteral("Elapsed time"), orNotRecorded(job.elapsedTime)},
    };
}

// The words of the summary, in the order the office reads them.
const FaultKind kSummaryKinds[] = {
    FaultKind::WrongPair, FaultKind::LegsReversed, FaultKind::WrongCableSide,
    FaultKind::NoSignal,  FaultKind::Padding,      FaultKind::Absent,
};

QList<QPair<QString, QString>> summaryRows(const JobSummary& s)
{
    // The six kinds of kSummaryKinds are listed even at zero. Line card marks and flags, quiet
    // padding and not-measured counts appear only when above zero.
    QList<QPair<QString, QString>> rows{
        {QStringLiteral("Positions tested"), QString::number(s.positions)},
        {QStringLiteral("Pairs OK"), QString::number(s.ok)},
        {QStringLiteral("Faulty positions"), QString::number(s.faulty)},
    };
    for (FaultKind kind : kSummaryKinds)
        rows.append({faultWord(kind), QString::number(s.count(kind))});
    // Marks of the line card itself are listed when there are any.
    for (FaultKind kind : {FaultKind::LineCardMark, FaultKind::Flagged})
        if (s.count(kind) > 0)
            rows.append({faultWord(kind), QString::number(s.count(kind))});
    if (s.quietPadding > 0)
        rows.append({QStringLiteral("Padding positions (quiet)"), QString::number(s.quietPadding)});
    if (s.notMeasured > 0)
        rows.append({QStringLiteral("Not measured"), QString::number(s.notMeasured)});
    return rows;
}

bool startWriter(QPdfWriter& writer, const ReportOptions& options, const QString& title)
{
    // The resolution is set here, before PageFlow reads paintRectPixels at it. The setPageLayout
    // result is returned, false when the margins do not fit the chosen paper.
    writer.setResolution(kResolutionDpi);
    writer.setTitle(title);
    writer.setCreator(options.creator);
    return writer.setPageLayout(QPageLayout(options.pageSize, QPageLayout::Portrait,
                                            QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm),
                                            QPageLayout::Millimeter));
}

// Lays out and paints a report into memory, then puts it in place whole: a
// full disk or a crash never leaves half a PDF, and a report never goes over
// the result file it reports on.
bool writePdf(const QString& pdfPath, const QList<const ReportJob*>& jobs, const QString& title,
              const ReportOptions& options, const QStringList& banners, const QString& footer,
              const std::function<void(ReportBuilder&)>& content, QString* error)
{
    // Refuses when the PDF path names the same file as any job's result file, before anything is
    // opened.
    for (const ReportJob* job : jobs)
        if (!job->filePath.isEmpty() && QFileInfo(pdfPath) == QFileInfo(job->filePath)) {
            *error = QStringLiteral("would overwrite the result file %1").arg(job->fileName);
            return false;
        }
    // The save file is opened before any layout, so an unwritable path fails early. On every early
    // return below it is never committed.
    QSaveFile file(pdfPath);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot be written (%1)").arg(file.errorString());
        return false;
    }
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    {
        // The writer and flow live only inside these braces, which end before the buffer's bytes
        // are copied to the file.
        QPdfWriter writer(&pdf);
        if (!startWriter(writer, options, title)) {
            *error = QStringLiteral("the page layout does not fit the paper");
            return false;
        }
        PageFlow flow(writer, banners, footer);
        ReportBuilder builder(flow);
        // content only adds blocks; all painting happens in finish.
        content(builder);
        if (!flow.finish(error))
            return false;
    }
    // A short write and a failed commit both report the save file's error text.
    if (file.write(pdf.data()) != pdf.data().size() || !file.commit()) {
        *error = QStringLiteral("cannot be written (%1)").arg(file.errorString());
        return false;
    }
    return true;
}

} // namespace

bool writeJobReport(const ReportJob& job, const QString& pdfPath, const ReportOptions& options,
                    QString* error)
{
    // A job that is not verified carries the red banner on every page; a verified one gets the
    // green line once under the title instead.
    const QStringList banners =
        job.verified ? QStringList() : QStringList{QString::fromLatin1(kNotVerifiedBanner)};
    const auto content = [&job](ReportBuilder& b) {
        b.title(QStringLiteral("Cable mapping report"));
        if (job.verified)
            b.text(QString::fromLatin1(kVerifiedLine), b.font(kBodyPoints, true), QColor(0, 110, 0));
        b.line(QStringLiteral("File: ") + job.fileName);
        b.space();
        b.heading(QStringLiteral("Job"));
        b.table(headerRows(job));
        b.space();

        // The fault list follows positions() order and uses the same isFaulty test as
        // summary.faulty, so the heading count matches the lines below it.
        const QList<ReportPosition> positions = job.positions();
        const JobSummary summary = summarise(positions);
        b.heading(QStringLiteral("Summary"));
        b.table(summaryRows(summary));
        // Unreadable rows are stated in the banner colour, since they are absent from the maps and
        // the fault list.
        if (job.unreadableRows > 0)
            b.text(QStringLiteral("%1 rows of the file could not be read and are not shown.")
                       .arg(job.unreadableRows),
                   b.font(kBodyPoints, true), kBannerColour);
        b.space();

        if (job.cables.isEmpty())
            b.line(QStringLiteral("The file holds no listener results."));
        for (const ReportCable& cable : job.cables)
            b.map(cable);
        if (!job.cables.isEmpty())
            b.legend();
        b.space();

        b.heading(QStringLiteral("Faulty positions (%1)").arg(summary.faulty));
        if (summary.faulty == 0)
            b.line(QStringLiteral("None: every position tested is OK."));
        for (const ReportPosition& p : positions)
            if (isFaulty(p))
                b.line(faultLine(p, job.talkerLayout));
    };
    // The job's file name becomes part of the PDF title and the left footer of every page.
    return writePdf(pdfPath, {&job}, QStringLiteral("Cable mapping report: %1").arg(job.fileName),
                    options, banners, job.fileName, content, error);
}

bool writeComparisonReport(const ReportJob& before, const ReportJob& after,
                           const QString& pdfPath, const ReportOptions& options, QString* error)
{
    // One banner per job that is not verified, each naming its file, so a reader sees which of the
    // two was changed.
    QStringList banners;
    for (const ReportJob* job : {&before, &after})
        if (!job->verified)
            banners << QString::fromLatin1(kNotVerifiedBanner) + QStringLiteral(" (") + job->fileName
                    + QLatin1Char(')');
    const auto content = [&before, &after](ReportBuilder& b) {
        b.title(QStringLiteral("Re-test after repair"));
        // Exchange and site are taken from the later job.
        b.table({
            {QStringLiteral("Exchange"), after.exchange},
            {QStringLiteral("Site"), after.site},
            {QStringLiteral("Before"), before.fileName + QStringLiteral(", saved ")
                                          + orNotRecorded(before.savedAt)},
            {QStringLiteral("After"), after.fileName + QStringLiteral(", saved ")
                                         + orNotRecorded(after.savedAt)},
        });
        for (const ReportJob* job : {&before, &after})
            if (job->verified)
                b.text(job->fileName + QStringLiteral(": ") + QString::fromLatin1(kVerifiedLine),
                       b.font(kBodyPoints, true), QColor(0, 110, 0));
        b.space();

        const JobComparison c = compareJobs(before, after);
        b.heading(QStringLiteral("Summary"));
        // Positions tested counts every position of the later job, including ones with no match in
        // the earlier one, so it can exceed the sum of the four groups.
        b.table({
            {QStringLiteral("Positions tested"), QString::number(after.positions().size())},
            {QStringLiteral("Fixed"), QString::number(c.fixed.size())},
            {QStringLiteral("Newly faulty"), QString::number(c.newlyFaulty.size())},
            {QStringLiteral("Still faulty"), QString::number(c.stillFaulty.size())},
            {QStringLiteral("OK both times"), QString::number(c.stillOk)},
        });
        b.space();

        // Each group gets a heading with its count, then one line per change in the later job's
        // order, or "None.".
        const auto group = [&](const QString& name, const QList<PositionChange>& changes,
                               const std::function<QString(const PositionChange&)>& words) {
            b.heading(QStringLiteral("%1 (%2)").arg(name).arg(changes.size()));
            if (changes.isEmpty())
                b.line(QStringLiteral("None."));
            for (const PositionChange& change : changes)
                b.line(words(change));
            b.space();
    };
    // Position names on both sides use the later job's talker layout.
    const QString layout = after.talkerLayout;
    group(QStringLiteral("Fixed"), c.fixed, [&](const PositionChange& ch) {
        return positionName(ch.after, layout) + QStringLiteral(": now OK, was ")
            + faultWords(ch.before) + QStringLiteral(" (") + heardWords(ch.before) + QLatin1Char(')');
    });
    group(QStringLiteral("Newly faulty"), c.newlyFaulty, [&](const PositionChange& ch) {
        return faultLine(ch.after, layout) + QStringLiteral(", was OK");
    });
    // Compares fault words as text: equal words read "unchanged"; otherwise the earlier words are
    // appended.
    group(QStringLiteral("Still faulty"), c.stillFaulty, [&](const PositionChange& ch) {
        const QString now = faultWords(ch.after);
        const QString was = faultWords(ch.before);
        return faultLine(ch.after, layout)
            + (now == was ? QStringLiteral(", unchanged") : QStringLiteral(", was ") + was);
    });
    };
    // The footer names both files, with an arrow from the earlier to the later.
    return writePdf(pdfPath, {&before, &after},
                    QStringLiteral("Re-test after repair: %1, %2").arg(before.fileName, after.fileName),
                    options, banners, before.fileName + QStringLiteral(" → ") + after.fileName,
                    content, error);
}

QPageSize::PageSizeId paperForLocale(const QString& localeName)
{
    static const QSet<int> letterCountries{
        QLocale::UnitedStates, QLocale::Canada,     QLocale::Mexico,     QLocale::Chile,
        QLocale::Colombia,     QLocale::Venezuela,  QLocale::Philippines, QLocale::CostaRica,
        QLocale::Guatemala,    QLocale::Panama,     QLocale::PuertoRico, QLocale::DominicanRepublic,
        QLocale::ElSalvador,   QLocale::Nicaragua,
    };
    // Cuts the codeset and modifier off a POSIX locale name before asking QLocale for its country.
    // en_US.UTF-8 becomes en_US, the United States, so Letter; de_DE@euro becomes de_DE, so A4.
    const QString name = localeName.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    // Empty, C and POSIX give A4, as does any country outside the set.
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX"))
        return QPageSize::A4;
    return letterCountries.contains(QLocale(name).country()) ? QPageSize::Letter : QPageSize::A4;
}

QString paperLocaleName()
{
    // Checks LC_ALL, then LC_PAPER, then LANG, and returns the first non-empty value. With none
    // set, the empty result makes paperForLocale choose A4.
    for (const char* variable : {"LC_ALL", "LC_PAPER", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return value;
    }
    return QString();
}
