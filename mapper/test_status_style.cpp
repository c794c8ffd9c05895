/*
 * Keeps the style sheet strings for the run buttons, the role frames and the results header, and
 * works out which run buttons of a role should look active or idle for a step. runButtonColours
 * picks the role's group of button object names, and oneActive splits that group into the one
 * named button and the idle rest. setFrameHighlighted switches a frame between the two frame
 * styles.
 */
#include "mapper/test_status_style.h"

#include <QWidget>

namespace TestStatusStyle {

const char *const activeRunButton =
    "QPushButton { background-color: rgb(173,255,47); border: 2px solid #8f8f91; "
    "border-radius: 6px; min-width: 70px;min-height:15px;}";
const char *const idleRunButton =
    "QPushButton { border: 2px solid #8f8f91; border-radius: 6px; background-color: "
    "qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #f6f7fa, stop: 1 #dadbde);"
    "min-width: 70px;min-height:15px;}";
const char *const highlightedFrame = "border: 2px solid #8f8f91;background-color:rgb(250,250,210);";
const char *const plainFrame = "border: 2px solid #8f8f91;";
const char *const resultsHeader = "QHeaderView::section { background-color:black; color:white; }";

namespace {
const QString listenerStart = QStringLiteral("ListenerStartButton");
const QString listenerPause = QStringLiteral("ListenerPauseButton");
const QString listenerSave = QStringLiteral("ListenerSaveButton");
const QString talkerStart = QStringLiteral("TalkerStartButton");
const QString talkerStop = QStringLiteral("TalkerStopButton");

// Every button of the group is idle except the one named, if any.
RunButtonColours oneActive(const QStringList &group, const QString &active)
{
    RunButtonColours colours;
    for (const QString &name : group) {
        if (name == active)
            colours.active.append(name);
        else
            colours.idle.append(name);
    }
    return colours;
}
} // namespace

// Example: "Listener" with "Pause" gives active ListenerPauseButton and idle ListenerStartButton
// and ListenerSaveButton. Role and step are matched exactly and case-sensitively.
RunButtonColours runButtonColours(const QString &mode, const QString &text)
{
    if (mode == QLatin1String("Talker")) {
        const QStringList group{talkerStart, talkerStop};
        if (text == QLatin1String("Start"))
            return oneActive(group, talkerStart);
        if (text == QLatin1String("Stop"))
            return oneActive(group, talkerStop);
        // An unmatched step such as "Next" passes an empty name, which matches no button, so the
        // whole group is idle.
        return oneActive(group, QString());
    }
    if (mode == QLatin1String("Listener")) {
        const QStringList group{listenerStart, listenerPause, listenerSave};
        if (text == QLatin1String("Start"))
            return oneActive(group, listenerStart);
        if (text == QLatin1String("Pause"))
            return oneActive(group, listenerPause);
        if (text == QLatin1String("Save"))
            return oneActive(group, listenerSave);
        return oneActive(group, QString());
    }
    // Any other role returns both lists empty.
    return RunButtonColours();
}

void setFrameHighlighted(QWidget *frame, bool highlighted)
{
    // The style first: polishing a new style sheet resets the filling.
    frame->setStyleSheet(QLatin1String(highlighted ? highlightedFrame : plainFrame));
    // Filling stays on only while highlighted; the plain look leaves the background unfilled.
    frame->setAutoFillBackground(highlighted);
}

} // namespace TestStatusStyle
