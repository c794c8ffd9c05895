// A firmware image file as the updater reads it, and what the install takes
// from a loaded image: its pages and addresses, the identity pattern that a
// card's reported device id is matched against.
// Input: the image text.

#include "fuzz_target.h"

#include "updater/bootloader.h"
#include "updater/firmware_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text = fuzzBytes(data, size);
    FirmwareImage image;
    if (!image.parse(text)) {
        FUZZ_CHECK(!image.loaded());
        return 0;
    }
    FUZZ_CHECK(image.loaded());
    FUZZ_CHECK(!image.data().isEmpty());
    FUZZ_CHECK(image.data().size() % FirmwareImage::kBytesPerLine == 0);
    FUZZ_CHECK(quint32(image.loadAddress()) + quint32(image.data().size()) <= FirmwareImage::kAddressSpaceEnd);

    int total = 0;
    for (int n = 0; n < image.pageCount(); ++n) {
        const QByteArray page = image.page(n);
        FUZZ_CHECK(!page.isEmpty() && page.size() <= FirmwareImage::kPageSize);
        FUZZ_CHECK(image.getPageAddress(n) == quint16(image.loadAddress() + n * FirmwareImage::kPageSize));
        total += page.size();
    }
    FUZZ_CHECK(total == image.data().size());
    FUZZ_CHECK(image.page(image.pageCount()).isEmpty());

    // The pattern comes from the file; the device id from a card. Any bytes
    // of the image stand in for the card's answer.
    BootProtocol::deviceIdMatches(image.headerValue(QStringLiteral("DEVICE_ID")), image.page(0));
    return 0;
}
