/*
 * Records and puts back the user-visible state of a window's named inputs. take() walks every
 * child widget below the root and keeps each named button, line edit, spin box, label or frame
 * with its enabled and checked flags, exclusivity, text, spin value, style sheet and background
 * fill. restore() writes those values back with the widget's signals blocked. differences() pairs
 * two snapshots' inputs by object name and lists the values that differ.
 */
#include "mapper/form_snapshot.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QWidget>

namespace {

// Frames count as inputs too, so a plain frame's enabled state, style sheet and fill are kept even
// though it has no text.
bool isInput(QWidget *w)
{
    return qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w)
        || qobject_cast<QAbstractSpinBox *>(w) || qobject_cast<QLabel *>(w)
        || qobject_cast<QFrame *>(w);
}

// The first cast that matches wins; a widget that is only a frame gives an empty text.
QString textOf(QWidget *w)
{
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->text();
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    if (auto *s = qobject_cast<QAbstractSpinBox *>(w))
        return s->text();
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->text();
    return QString();
}

} // namespace

FormSnapshot FormSnapshot::take(QWidget *root)
{
    FormSnapshot snapshot;
    const QList<QWidget *> widgets = root->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        // Unnamed widgets, names starting with "qt_" and anything isInput rejects are left out of
        // the snapshot.
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))
            || !isInput(w))
            continue;
        Input input;
        input.widget = w;
        input.name = w->objectName();
        input.enabled = w->isEnabled();
        if (auto *b = qobject_cast<QAbstractButton *>(w)) {
            input.checked = b->isChecked();
            input.autoExclusive = b->autoExclusive();
        }
        input.text = textOf(w);
        // Only an integer spin box stores a value; every other spin box keeps just its text.
        if (auto *spin = qobject_cast<QSpinBox *>(w))
            input.value = spin->value();
        input.styleSheet = w->styleSheet();
        input.autoFill = w->autoFillBackground();
        snapshot.m_inputs.append(input);
    }
    return snapshot;
}

void FormSnapshot::restore() const
{
    for (const Input &input : m_inputs) {
        QWidget *w = input.widget;
        // The QPointer turns null once its widget is destroyed, so widgets deleted after take()
        // are passed over.
        if (!w)
            continue;
        // Blocking lasts until the end of this loop pass, so none of the setters below emit
        // signals that would reach the window's slots.
        const QSignalBlocker blocker(w);
        w->setEnabled(input.enabled);
        w->setStyleSheet(input.styleSheet);
        w->setAutoFillBackground(input.autoFill);
        // The else-if chain applies only the first matching kind; a spin box that is not a
        // QSpinBox gets back only its enabled state, style sheet and fill.
        if (auto *b = qobject_cast<QAbstractButton *>(w)) {
            // An exclusive switch cannot be unchecked while it is exclusive.
            b->setAutoExclusive(false);
            b->setChecked(input.checked);
            b->setAutoExclusive(input.autoExclusive);
        } else if (auto *e = qobject_cast<QLineEdit *>(w)) {
            e->setText(input.text);
        } else if (auto *s = qobject_cast<QSpinBox *>(w)) {
            // An empty box shows no number: the one behind it (the last start
            // pair, offered again when the inputs open) is left as it is.
            if (input.text.isEmpty())
                s->clear();
            else
                s->setValue(input.value);
        } else if (auto *l = qobject_cast<QLabel *>(w)) {
            // Calling setText on a label showing a pixmap would replace the pixmap, so such labels
            // keep what they show.
            if (l->pixmap(Qt::ReturnByValue).isNull())
                l->setText(input.text);
        }
    }
}

QStringList FormSnapshot::differences(const FormSnapshot &other) const
{
    QStringList lines;
    // Inputs are matched by object name, and only the first same-named input of the other snapshot
    // is compared; inputs missing from either side give no line, and the spin value is never
    // compared.
    for (const Input &mine : m_inputs) {
        for (const Input &theirs : other.m_inputs) {
            if (theirs.name != mine.name)
                continue;
            auto differs = [&](const char *what, const QString &a, const QString &b) {
                if (a != b)
                    lines << mine.name + QLatin1Char(' ') + QLatin1String(what) + QLatin1Char(' ')
                            + a + QLatin1Char('/') + b;
            };
            auto flag = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
            differs("enabled", flag(mine.enabled), flag(theirs.enabled));
            differs("checked", flag(mine.checked), flag(theirs.checked));
            differs("autoExclusive", flag(mine.autoExclusive), flag(theirs.autoExclusive));
            differs("text", mine.text, theirs.text);
            differs("styleSheet", mine.styleSheet, theirs.styleSheet);
            differs("autoFill", flag(mine.autoFill), flag(theirs.autoFill));
            break;
        }
    }
    return lines;
}
