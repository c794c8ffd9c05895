// Runs a fuzz target over saved inputs instead of generated ones: every file
// named on the command line, and every file in every folder named there. CTest
// runs it over the seed corpus and the inputs that once found a fault, so a
// fixed fault stays fixed under the sanitizers of the normal test build.

#include "fuzz_target.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    QStringList files;
    for (int i = 1; i < argc; ++i) {
        const QString path = QFile::decodeName(argv[i]);
        const QFileInfo info(path);
        if (info.isDir()) {
            const QDir folder(path);
            for (const QString& name : folder.entryList(QDir::Files, QDir::Name))
                files.append(folder.filePath(name));
        } else if (info.isFile()) {
            files.append(path);
        }
        // A folder that does not exist yet (no fault found so far) holds nothing.
    }

    for (const QString& path : qAsConst(files)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            return 1;
        }
        const QByteArray input = file.readAll();
        std::fprintf(stderr, "replaying %s (%d bytes)\n", qPrintable(path), int(input.size()));
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
    }
    std::printf("%d inputs replayed\n", int(files.size()));
    return 0;
}
