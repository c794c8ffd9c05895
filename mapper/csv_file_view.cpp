#include "mapper/csv_file_view.h"

#include "ui_csv_file_view.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QTableWidgetItem>

static const char* const viewerTitle = "CSVFile";

namespace {

// Lines of a result file that are not rows of the table: the two signature
// lines and the "# " header lines. They are shown whole across the table, so
// a value with a comma in it is not cut into two columns.
const char* const wholeLinePrefixes[] = {"digest=", "random=", "# "};
const QColor wholeLineBackground(230, 230, 230);

bool isWholeLine(const QString& line)
{
    for (const char* prefix : wholeLinePrefixes)
        if (line.startsWith(QLatin1String(prefix)))
            return true;
    return false;
}

} // namespace

CSVFileView::CSVFileView(QWidget* parent)
    : QScrollArea(parent)
    , ui(new Ui::CSVFileView)
{
    ui->setupUi(this);
    setWindowTitle(viewerTitle);
}

CSVFileView::~CSVFileView()
{
    delete ui;
}

QTableWidget* CSVFileView::table() const
{
    return ui->csvTable;
}

void CSVFileView::load(const QString& fileName)
{
    QFile file(fileName);
    load(fileName, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
}

void CSVFileView::load(const QString& fileName, const QByteArray& data)
{
    QTableWidget* t = ui->csvTable;
    t->clearContents();
    t->clearSpans();
    t->setRowCount(shownRows);
    t->setColumnCount(shownColumns);
    // The window says which file it shows; several can be open at once.
    setWindowTitle(QLatin1String(viewerTitle) + QStringLiteral(": ")
                   + QFileInfo(fileName).fileName());

    // Nothing read (an unreadable or empty file): nothing to show.
    if (data.isEmpty())
        return;
    // A CR before the line feed ends the line with it.
    QByteArray bytes = data;
    bytes.replace("\r\n", "\n");
    const QString text = QString::fromUtf8(bytes);

    const QStringList lines = text.split(QLatin1Char('\n'));
    // A file that ends with a line feed has no line after it.
    const int lineCount = text.endsWith(QLatin1Char('\n')) ? lines.size() - 1 : lines.size();
    for (int r = 0; r < lineCount && r < shownRows; ++r) {
        const QString& line = lines.at(r);
        if (isWholeLine(line)) {
            auto* item = new QTableWidgetItem(line);
            item->setBackground(wholeLineBackground);
            item->setToolTip(line);
            t->setItem(r, 0, item);
            t->setSpan(r, 0, 1, shownColumns);
            continue;
        }
        const QStringList fields = line.split(QLatin1Char(','));
        for (int c = 0; c < fields.size() && c < shownColumns; ++c)
            t->setItem(r, c, new QTableWidgetItem(fields.at(c)));
    }
}
