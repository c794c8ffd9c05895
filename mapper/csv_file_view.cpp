#include "mapper/csv_file_view.h"

#include "ui_csv_file_view.h"

#include <QFile>
#include <QTableWidgetItem>

static const char* const viewerTitle = "CSVFile";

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
    QTableWidget* t = ui->csvTable;
    t->clearContents();
    t->setRowCount(shownRows);
    t->setColumnCount(shownColumns);

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    const QString text = QString::fromUtf8(file.readAll());
    file.close();

    const QStringList lines = text.split(QLatin1Char('\n'));
    // A file that ends with a line feed has no line after it.
    const int lineCount = text.endsWith(QLatin1Char('\n')) ? lines.size() - 1 : lines.size();
    for (int r = 0; r < lineCount && r < shownRows; ++r) {
        const QStringList fields = lines.at(r).split(QLatin1Char(','));
        for (int c = 0; c < fields.size() && c < shownColumns; ++c)
            t->setItem(r, c, new QTableWidgetItem(fields.at(c)));
    }
}
