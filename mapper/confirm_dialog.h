#pragma once
// A one-message notice with an OK button, for short results such as a
// finished export or a reminder of missing job details.

#include <QDialog>
#include <QString>

namespace Ui {
class ConfirmDialog;
}

class ConfirmDialog : public QDialog {
    Q_OBJECT
public:
    explicit ConfirmDialog(QWidget* parent = nullptr);
    ~ConfirmDialog() override;

    void setMessage(const QString& text);
    QString message() const;

private slots:
    void on_pushButton_clicked();

private:
    Ui::ConfirmDialog* ui;
};
