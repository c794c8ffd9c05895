#pragma once
// Answering the file dialogs a window opens with exec() (the static
// QFileDialog helpers do), from inside the dialog's own event loop.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class QFileDialog;

// Hands the next file dialog to `answer`, once.
void answerNextFileDialog(const std::function<void(QFileDialog*)>& answer);

// Answers every file dialog while it lives: picks `path` when one is given,
// else takes what the dialog proposes. The dialog lists its folder on another
// thread, so the name is typed again until the dialog holds it, and then
// taken without the OK button's checks against a listing that may not be
// complete yet.
class FileDialogAnswerer : public QObject {
public:
    explicit FileDialogAnswerer(const QString& path = QString());

    QStringList titles;   // window titles of the dialogs seen, in order
    QStringList directories; // the folder each dialog started in, in order
    QList<QPointer<QWidget>> parents; // the window each dialog belonged to

private:
    void poll();

    QString m_path;
    QTimer m_timer;
    QList<QPointer<QFileDialog>> m_seen;
};
