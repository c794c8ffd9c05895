#pragma once
// Read-only look at any result file exactly as stored: one table row per
// line, one column per comma-separated field, nothing interpreted. The
// signature and "# " header lines are shown whole across the table.

#include <QScrollArea>
#include <QString>

class QTableWidget;

namespace Ui {
class CSVFileView;
}

class CSVFileView : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int shownRows = 500;
    static constexpr int shownColumns = 13;

    explicit CSVFileView(QWidget* parent = nullptr);
    ~CSVFileView() override;

    // Fills the table from the file and names it in the title; the table keeps
    // its fixed size, so lines and fields beyond it are not shown. An
    // unreadable file leaves it empty.
    void load(const QString& fileName);
    // The same over the file's bytes, read already (so that what is shown is
    // what was checked); fileName only names it.
    void load(const QString& fileName, const QByteArray& data);

    QTableWidget* table() const;

private:
    Ui::CSVFileView* ui;
};
