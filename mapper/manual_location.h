#pragma once
// Where the user manual is: beside the program in a build tree, or in the
// documentation folder of the prefix an installed program sits in
// (bin/mapper -> share/doc/vk880/). The lookup is a pure function of the
// program's folder and a test for existence, so it is checked without files.

#include <QString>
#include <QStringList>

#include <functional>

namespace ManualLocation {

// The documentation folder as seen from the folder of an installed program,
// for example "../share/doc/vk880".
extern const char *const docDirFromProgramDir;

// The places a manual file is looked for, in order: beside the program, then
// the installed documentation folder.
QStringList candidates(const QString &programDir, const QString &fileName);

// The first candidate that exists; empty when none does.
QString find(const QString &programDir, const QString &fileName,
             const std::function<bool(const QString &)> &exists);

// find() for this program on this machine's file system.
QString findForThisProgram(const QString &fileName);

// Says on the vk880.mapper debug log where findForThisProgram() finds
// the file, or every place it looked; --verbose shows it.
void logWhereFound(const QString &fileName);

} // namespace ManualLocation
