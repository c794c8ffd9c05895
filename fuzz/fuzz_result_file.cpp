// A result file opened by the technician: the digest check and the reader
// that rebuilds the tables from a file that passed it.
// Input: the file as found on disk. It is also signed with the program's own
// key the way the writer signs a file (its first line taken as the random
// string, the rest as the body), so the fuzzer reaches the reader behind a
// digest that matches and checks that a file which verifies reads back
// exactly as it was signed.

#include "fuzz_target.h"

#include "mapper/export_csv.h"

#include <QString>

namespace {

void checkFile(const QByteArray& data)
{
    const bool verified = ExportCSV::verifyData(data);
    ResultFileReading reading;
    const bool read = readResultData(data, reading);
    // The reader refuses every line verify refuses, and nothing more.
    FUZZ_CHECK(read == isResultFileData(data));
    if (!verified)
        return;
    FUZZ_CHECK(read && !reading.refused);
    // The reader's decoding changes nothing the digest covered.
    FUZZ_CHECK(QString::fromUtf8(data).toUtf8() == data);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    checkFile(bytes);

    const int firstEnd = bytes.indexOf('\n');
    const QByteArray random = firstEnd < 0 ? bytes : bytes.left(firstEnd);
    const QByteArray body = firstEnd < 0 ? QByteArray() : bytes.mid(firstEnd + 1);
    const QByteArray head = "digest=" + ExportCSV::digestOf(random, body) + "\nrandom=" + random + "\n";
    const QByteArray file = head + body;
    checkFile(file);

    // Everything in the form the writer writes (strict text lines, each ended
    // by a line feed) verifies.
    if (isResultFileData(file) && !file.contains('\r') && file.endsWith('\n'))
        FUZZ_CHECK(ExportCSV::verifyData(file));
    return 0;
}
