#pragma once
// Answers the modal message boxes a window opens during a test, the way a
// technician would: by clicking one of the box's own buttons. Every box seen
// is recorded (title, text) so the test can check what the user was told.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class QMessageBox;

// The message box with this title that is showing now, or null.
QMessageBox* visibleBox(const QString& title);

class MessageBoxAnswerer : public QObject {
    Q_OBJECT
public:
    struct Seen {
        QString title;
        QString text;
        QString answeredWith;
        QString informativeText;
    };

    explicit MessageBoxAnswerer(QObject* parent = nullptr);

    // Buttons to click, in order, for the boxes still to come (by button text,
    // for example "OK", "&Yes", "Cancel"). When the queue is empty a box is
    // answered with its default (or escape) button.
    void queueAnswer(const QString& buttonText);

    const QList<Seen>& seen() const { return m_seen; }
    bool sawText(const QString& fragment) const;
    void clear() { m_seen.clear(); m_answers.clear(); }

private slots:
    void poll();

private:
    void answer(QMessageBox* box);

    QTimer m_timer;
    QStringList m_answers;
    QList<Seen> m_seen;
};
