#pragma once
// The state of a window's inputs (buttons, switches, fields and labels) as
// the user sees it: taken when the window is new, it is what a New Job puts
// back, so no button of the last job stays enabled, checked or coloured.

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

class QWidget;

class FormSnapshot
{
public:
    // The named inputs below root; widgets without an object name (the
    // parts of composite widgets) are left out.
    static FormSnapshot take(QWidget *root);

    // Puts every input back as it was, without running the slots that
    // react to a user's change.
    void restore() const;

    // One line per input that differs from `other` ("ListenerStartButton
    // enabled true/false"); empty when both show the same.
    QStringList differences(const FormSnapshot &other) const;

private:
    struct Input {
        QPointer<QWidget> widget;
        QString name;
        bool enabled = false;
        bool checked = false;
        bool autoExclusive = false;
        QString text;
        int value = 0; // a spin box's value
        QString styleSheet;
        bool autoFill = false;
    };
    QList<Input> m_inputs;
};
