/*
 * Runs poppler's pdftotext and pdfinfo as child processes and turns what they print into text, a
 * page count or word boxes per page. Each query starts its own process through run(). On any
 * failure run() gives an empty result, which callers then see as empty text, zero pages or no
 * pages. pdfToolProblem() lets a test tell a missing tool apart from an empty document before it
 * relies on these.
 */
#include "support/pdf_text.h"

#include <QProcess>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace {

// Waits up to 60 s of wall time. A timeout, a crash or a non-zero exit all give an empty array,
// and standard error is never read.
QByteArray run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

} // namespace

QString pdfToolProblem()
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-v")});
    // Only a failed start or a timeout counts as missing; the exit code of -v is not looked at.
    if (!process.waitForFinished(60000) || process.error() == QProcess::FailedToStart)
        return QStringLiteral("pdftotext is missing: scripts/deps installs poppler-utils");
    return QString();
}

QString pdfText(const QString& path, int page)
{
    // As laid out on the page, so a key and its value read as one line.
    QStringList arguments{QStringLiteral("-layout"), QStringLiteral("-enc"), QStringLiteral("UTF-8")};
    // Page 3 gives -f 3 -l 3, with first and last page the same. Zero or a negative number leaves
    // both out, so the whole file is read.
    if (page > 0)
        arguments << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l")
                  << QString::number(page);
    // The output name "-" sends the text to standard output, where run() collects it.
    arguments << path << QStringLiteral("-");
    return QString::fromUtf8(run(QStringLiteral("pdftotext"), arguments)).simplified();
}

int pdfPageCount(const QString& path)
{
    const QString info = QString::fromUtf8(run(QStringLiteral("pdfinfo"), {path}));
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption)
            .match(info);
    // A run with no "Pages:" line, such as a failed one, gives 0.
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

QList<PdfPage> pdfWords(const QString& path)
{
    const QByteArray html = run(QStringLiteral("pdftotext"),
                                {QStringLiteral("-bbox"), path, QStringLiteral("-")});
    QList<PdfPage> pages;
    // The -bbox output is read as XML. Each page element opens a new PdfPage with its width and
    // height, and each word element joins the last page opened. Words before any page are dropped.
    QXmlStreamReader xml(html);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        if (xml.name() == QLatin1String("page")) {
            pages.append({QSizeF(a.value(QLatin1String("width")).toDouble(),
                                 a.value(QLatin1String("height")).toDouble()),
                          {}});
        } else if (xml.name() == QLatin1String("word") && !pages.isEmpty()) {
            const qreal x0 = a.value(QLatin1String("xMin")).toDouble();
            const qreal y0 = a.value(QLatin1String("yMin")).toDouble();
            const qreal x1 = a.value(QLatin1String("xMax")).toDouble();
            const qreal y1 = a.value(QLatin1String("yMax")).toDouble();
            pages.last().words.append({xml.readElementText(), QRectF(QPointF(x0, y0), QPointF(x1, y1))});
        }
    }
    return pages;
}
