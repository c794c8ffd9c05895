/*
 * Finds the user manual by testing two paths in order: beside the program, then in a documentation
 * folder reached by a build-time relative path. candidates() builds that list and find() returns
 * the first one its existence test accepts. findForThisProgram() runs find() with the running
 * program's folder and a regular-file test, and logWhereFound() reports the outcome.
 */
#include "mapper/manual_location.h"

#include "mapper/mapper_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifndef VK880_DOCDIR_FROM_BINDIR
// A build may define this relative path itself; this default applies otherwise.
#define VK880_DOCDIR_FROM_BINDIR "../share/doc/vk880"
#endif

namespace ManualLocation {

const char *const docDirFromProgramDir = VK880_DOCDIR_FROM_BINDIR;

QStringList candidates(const QString &programDir, const QString &fileName)
{
    const QDir program(programDir);
    return {QDir::cleanPath(program.filePath(fileName)),
            QDir::cleanPath(program.filePath(QLatin1String(docDirFromProgramDir)
                                             + QLatin1Char('/') + fileName))};
}

QString find(const QString &programDir, const QString &fileName,
             const std::function<bool(const QString &)> &exists)
{
    for (const QString &path : candidates(programDir, fileName)) {
        if (exists(path))
            return path;
    }
    return QString();
}

QString findForThisProgram(const QString &fileName)
{
    return find(QCoreApplication::applicationDirPath(), fileName,
                [](const QString &path) { return QFileInfo(path).isFile(); });
}

void logWhereFound(const QString &fileName)
{
    const QString path = findForThisProgram(fileName);
    if (path.isEmpty()) {
        qCDebug(lcMapper).noquote()
            << "user manual not found in"
            << candidates(QCoreApplication::applicationDirPath(), fileName).join(QLatin1String(", "));
    } else {
        qCDebug(lcMapper).noquote() << "user manual at" << path;
    }
}

} // namespace ManualLocation
