/*
 * Shows a one-message notice with a fixed title; the generated form's Text label holds the
 * message, and its push button closes the window.
 */
#include "mapper/confirm_dialog.h"

#include "ui_confirm_dialog.h"

static const char* const confirmTitle = "Done!";

ConfirmDialog::ConfirmDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::ConfirmDialog)
{
    ui->setupUi(this);
    setWindowTitle(confirmTitle);
}

ConfirmDialog::~ConfirmDialog()
{
    // The form object is owned here, created in the constructor.
    delete ui;
}

void ConfirmDialog::setMessage(const QString& text)
{
    ui->Text->setText(text);
}

QString ConfirmDialog::message() const
{
    return ui->Text->text();
}

void ConfirmDialog::on_pushButton_clicked()
{
    close();
}
