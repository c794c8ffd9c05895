// Turns the Markdown user manual into the PDF that ships beside the mapper:
//   vk880_manual_pdf <manual.md> <out.pdf>
// Qt lays the text out and writes the PDF, so the build needs nothing else.

#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <QTextStream>

#include <cstdio>

namespace {
constexpr int pageMarginMm = 18;
constexpr int bodyPointSize = 10;
constexpr int resolutionDpi = 300;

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

    const QString target = args.at(2);
    {
        QPdfWriter writer(target);
        writer.setResolution(resolutionDpi);
        writer.setTitle(QStringLiteral("VK880 User Manual"));
        writer.setCreator(QStringLiteral("VK880"));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(pageMarginMm, pageMarginMm, pageMarginMm,
                                                   pageMarginMm),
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
