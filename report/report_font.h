#pragma once
// The one font of the reports. Latin text is drawn without ligatures, so
// text copied out of a PDF (or searched in it) reads as it was written.

#include <QFont>

inline QFont reportFont()
{
    QFont font;
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}
