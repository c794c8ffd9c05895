// The line card's information segment as read back from a card, and what the
// updater writes in its place: whatever the card held, the segment written is
// 64 bytes and carries its own checksum.
// Input: the bytes the card answered (64 for a segment; anything else is
// refused and modelled as erased).

#include "fuzz_target.h"

#include "updater/firmware_image.h"
#include "updater/info_a_segment.h"

namespace {

void checkWritten(const InfoASegment& segment)
{
    const QByteArray written = segment.serialise();
    FUZZ_CHECK(written.size() == InfoASegment::kSize);
    const quint16 stored = quint16(quint8(written.at(0)) | (quint8(written.at(1)) << 8));
    FUZZ_CHECK(stored == InfoASegment::checksum(written));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    InfoASegment segment;
    segment.parse(bytes);
    segment.rebuild();
    checkWritten(segment);

    // What the updater does with a freshly initialised card.
    const QByteArray password(InfoASegment::kPasswordSize, char(0x5A));
    segment.prepareForNewCard(0x12345678, password, FirmwareImage());
    checkWritten(segment);
    FUZZ_CHECK(segment.productPresent);
    FUZZ_CHECK(segment.serial == 0x12345678);
    FUZZ_CHECK(segment.password == password);
    segment.installPassword(QByteArray(InfoASegment::kPasswordSize, char(0xA5)));
    checkWritten(segment);

    // Reading back what was written gives the same product record.
    InfoASegment again;
    FUZZ_CHECK(again.parse(segment.serialise()));
    FUZZ_CHECK(again.checksumMatched);
    FUZZ_CHECK(again.productPresent);
    FUZZ_CHECK(again.serial == segment.serial);
    FUZZ_CHECK(again.password == segment.password);
    return 0;
}
