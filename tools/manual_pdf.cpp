// Turns the Markdown user manual into the PDF that ships beside the mapper:
//   vk880_manual_pdf <manual.md> <out.pdf>
// Qt lays the text out and writes the PDF, so the build needs nothing else.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>

#include <cstdio>

namespace {
// print() keeps a margin of its own on every side of the page.
constexpr qreal printMarginMm = 20.0;
constexpr qreal a4WidthMm = 210.0;
constexpr qreal mmPerInch = 25.4;
// Text layout units: pixels of a 96 dpi screen, scaled to the page on printing.
constexpr qreal layoutDpi = 96.0;
constexpr int bodyPointSize = 10;
constexpr int resolutionDpi = 300;

qreal textWidthUnits()
{
    return (a4WidthMm - 2 * printMarginMm) / mmPerInch * layoutDpi;
}

// Pictures are named by their full path, since print() works on a copy of
// the document that does not know where the manual lies, and are drawn at
// most as wide as the text, keeping their shape.
void placeImages(QTextDocument &document, const QDir &manualDir, qreal textWidth)
{
    struct Picture
    {
        int position;
        int length;
        QTextImageFormat format;
    };
    QList<Picture> pictures;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextImageFormat format = fragment.charFormat().toImageFormat();
            if (format.isValid())
                pictures.append({fragment.position(), fragment.length(), format});
        }
    }
    // Formats change only after the walk, which they would otherwise upset.
    for (Picture &picture : pictures) {
        const QString path = manualDir.absoluteFilePath(picture.format.name());
        const QImage image(path);
        if (image.isNull())
            continue;
        picture.format.setName(path);
        if (image.width() > textWidth) {
            picture.format.setWidth(textWidth);
            picture.format.setHeight(textWidth * image.height() / image.width());
        }
        QTextCursor cursor(&document);
        cursor.setPosition(picture.position);
        cursor.setPosition(picture.position + picture.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(picture.format);
    }
}

int fail(const QString &why)
{
    std::fprintf(stderr, "vk880_manual_pdf: %s\n", qPrintable(why));
    return 1;
}
} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3)
        return fail(QStringLiteral("usage: vk880_manual_pdf <manual.md> <out.pdf>"));

    QFile source(args.at(1));
    if (!source.open(QIODevice::ReadOnly | QIODevice::Text))
        return fail(QStringLiteral("cannot read %1").arg(args.at(1)));
    const QString markdown = QString::fromUtf8(source.readAll());
    if (markdown.trimmed().isEmpty())
        return fail(QStringLiteral("%1 is empty").arg(args.at(1)));

    QTextDocument document;
    QFont font = document.defaultFont();
    font.setPointSize(bodyPointSize);
    document.setDefaultFont(font);
    document.setMarkdown(markdown);
    // Pictures named in the manual sit beside it.
    placeImages(document, QFileInfo(args.at(1)).absoluteDir(), textWidthUnits());

    const QString target = args.at(2);
    {
        QPdfWriter writer(target);
        writer.setResolution(resolutionDpi);
        writer.setTitle(QStringLiteral("VK880 User Manual"));
        writer.setCreator(QStringLiteral("VK880"));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0),
                                         QPageLayout::Millimeter));
        document.print(&writer);
    }

    // A missing or empty file must fail the build, not ship.
    QFile written(target);
    if (!written.exists() || written.size() == 0) {
        written.remove();
        return fail(QStringLiteral("nothing written to %1").arg(target));
    }
    return 0;
}
