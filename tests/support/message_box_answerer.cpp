/*
 * Answers message boxes from a 20 ms timer, so tests can get past boxes shown with exec(). Each
 * tick answers the first visible box it finds. Answers queued with queueAnswer are used in order,
 * one per box, and matched against button text with '&' mnemonics removed. Each answered box is
 * logged with its title, texts and chosen button, and sawText searches the titles and main texts
 * of that log.
 */
#include "support/message_box_answerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

// Returns the first visible message box whose title matches exactly, or null when there is none.
QMessageBox* visibleBox(const QString& title)
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget* w : widgets) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box && box->isVisible() && box->windowTitle() == title)
            return box;
    }
    return nullptr;
}

MessageBoxAnswerer::MessageBoxAnswerer(QObject* parent)
    : QObject(parent)
{
    // Polling is what works for boxes opened with exec(): the nested event
    // loop keeps running timers while the box waits.
    m_timer.setInterval(20);
    connect(&m_timer, &QTimer::timeout, this, &MessageBoxAnswerer::poll);
    m_timer.start();
}

void MessageBoxAnswerer::queueAnswer(const QString& buttonText)
{
    m_answers.append(buttonText);
}

bool MessageBoxAnswerer::sawText(const QString& fragment) const
{
    for (const Seen& s : m_seen)
        if (s.text.contains(fragment) || s.title.contains(fragment))
            return true;
    return false;
}

void MessageBoxAnswerer::poll()
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget* w : widgets) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box && box->isVisible()) {
            // Only one box is answered per tick; any others wait for later ticks.
            answer(box);
            return;
        }
    }
}

void MessageBoxAnswerer::answer(QMessageBox* box)
{
    Seen s{box->windowTitle(), box->text(), QString(), box->informativeText()};
    QAbstractButton* chosen = nullptr;
    if (!m_answers.isEmpty()) {
        // The queued answer is used up even when no button matches, so the next box receives the
        // next answer.
        const QString wanted = m_answers.takeFirst();
        const auto buttons = box->buttons();
        for (QAbstractButton* b : buttons) {
            QString plain = b->text();
            plain.remove(QLatin1Char('&'));
            QString want = wanted;
            want.remove(QLatin1Char('&'));
            if (plain == want) {
                chosen = b;
                break;
            }
        }
    }
    // Without a match, the choice falls back to the default button, then the escape button, then
    // the first button; a box with no buttons at all is rejected.
    if (!chosen)
        chosen = box->defaultButton() ? static_cast<QAbstractButton*>(box->defaultButton())
                                      : box->escapeButton();
    if (!chosen && !box->buttons().isEmpty())
        chosen = box->buttons().first();
    s.answeredWith = chosen ? chosen->text() : QString();
    m_seen.append(s);
    if (chosen)
        chosen->click();
    else
        box->reject();
}
