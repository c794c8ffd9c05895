#pragma once
// The window's state colours: which run button shows as active for a role and
// test step, and the frame styles of a role's inputs when they are in use.

#include <QString>
#include <QStringList>

class QWidget;

namespace TestStatusStyle {

// Run button of the step in progress, and the idle look of the others.
extern const char *const activeRunButton;
extern const char *const idleRunButton;

// A role's input frames while its inputs are in use, and otherwise.
extern const char *const highlightedFrame;
extern const char *const plainFrame;

extern const char *const resultsHeader;

// Object names of the run buttons that turn active and idle for a role
// ("Listener" or "Talker") and a step text ("Start", "Stop", "Pause",
// "Save", anything else). An unknown role changes no button.
struct RunButtonColours
{
    QStringList active;
    QStringList idle;
};
RunButtonColours runButtonColours(const QString &mode, const QString &text);

// Gives a role frame the highlighted or the plain look.
void setFrameHighlighted(QWidget *frame, bool highlighted);

} // namespace TestStatusStyle
