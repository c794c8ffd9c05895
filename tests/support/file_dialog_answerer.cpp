/*
 * Answers file dialogs for tests by polling the top-level widgets every 20 ms, since timers keep
 * firing inside a dialog's own exec() loop. answerNextFileDialog hands the first visible dialog to
 * a callback once and then stops. FileDialogAnswerer polls for as long as it lives. For each new
 * dialog it records the title, starting folder and parent, and points the dialog at the path's
 * folder. It then types the path until the dialog reports it as selected, and only then accepts.
 */
#include "support/file_dialog_answerer.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>

void answerNextFileDialog(const std::function<void(QFileDialog*)>& answer)
{
    // The timer has no parent and deletes itself with deleteLater after its single answer. answer
    // runs after the timer has stopped, so a dialog opened from inside answer is not caught by
    // this call.
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        const auto widgets = QApplication::topLevelWidgets();
        for (QWidget* w : widgets) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (dialog && dialog->isVisible()) {
                poll->stop();
                poll->deleteLater();
                answer(dialog);
                return;
            }
        }
    });
    poll->start();
}

FileDialogAnswerer::FileDialogAnswerer(const QString& path)
    : m_path(path)
{
    m_timer.setInterval(20);
    connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
    m_timer.start();
}

void FileDialogAnswerer::poll()
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget* w : widgets) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog || !dialog->isVisible())
            continue;
        // m_seen holds the dialogs already recorded, so each dialog is logged and redirected only
        // once, however many ticks it stays open.
        if (!m_seen.contains(dialog)) {
            m_seen.append(dialog);
            titles << dialog->windowTitle();
            directories << dialog->directory().absolutePath();
            parents << dialog->parentWidget();
            if (!m_path.isEmpty())
                dialog->setDirectory(QFileInfo(m_path).absolutePath());
        }
        // Typed, as a user would: the dialog takes a name from its list only
        // once its listing holds the file, and keeps the typed name of a
        // focused name field as it is.
        if (!m_path.isEmpty() && dialog->selectedFiles().value(0) != m_path) {
            if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name->setText(m_path);
            else
                dialog->selectFile(m_path);
            // Accepting is left to a later tick, once selectedFiles reports the typed path.
            continue;
        }
        // With no path given, the dialog is accepted as soon as it proposes any selection, and
        // done() closes it directly.
        if (!dialog->selectedFiles().isEmpty())
            static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
    }
}
