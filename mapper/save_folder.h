// The folder result files go to, made when it is first needed: a new laptop
// may have no Documents folder yet, and a file dialog that cannot start in
// its folder falls back to whatever directory the program was started from.
#pragma once

#include <QString>

// The folder to save in and to open from: `location` as stored, or the
// Documents folder when none is stored; created when missing. The path is
// returned even when it could not be made, so the caller's own write or
// dialog reports the trouble.
QString preparedSaveFolder(const QString &location);
