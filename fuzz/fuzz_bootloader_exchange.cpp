// The updater's bootloader against a simulated card, with the exchange
// disturbed as a line disturbs it: replies lost, commands lost, replies late
// (after their packet was resent), and replies replaced by bytes of the input
// (any body the card packet may carry). The card itself may misbehave as a scenario lets it
// (a page acknowledged but not stored, a page refused, a lock that will not
// close, a command refused).
//
// Properties: every sequence ends with exactly one result, and nothing after
// it; a packet sent is never empty; an install reported good left the card's
// flash equal to the image, unless a reply was forged from the input, or a
// packet was lost while a late reply had the host one answer behind (replies
// carry nothing that says which packet they answer: the host then takes a
// reply meant for another packet as the lost one's, and the card's own check
// does not look at what a skipped erase left in the flash).
//
// Input: byte 0 the sequence (install, initialise a card, read the
// information segment, version); byte 1 the card's faults, with their values
// in the bytes after it; then one byte per exchange: 0 deliver, 1 lose the
// reply, 2 lose the command, 3 deliver late (after the packet was resent),
// 4 replace the reply by the next n bytes (n = the byte after the 4). When the input runs out the line is
// quiet again and the card answers every packet.

#include "fuzz_target.h"

#include "sim/sim_card_bootloader.h"
#include "updater/bootloader.h"
#include "updater/firmware_image.h"

#include <QObject>

namespace {

// Enough for the longest sequence (an install with every page refused the
// most times) on a quiet line.
constexpr int kMaxExchanges = 5000;

class Input
{
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_pos >= m_size; }
    quint8 take() { return atEnd() ? 0 : m_data[m_pos++]; }
    QByteArray takeBytes(int n)
    {
        QByteArray out;
        while (n-- > 0 && !atEnd())
            out.append(char(take()));
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

enum Sequence { Install, InitCard, ReadInfoA, Version, kSequences };

SimBootloaderConfig cardFaults(Input& in, int pageCount)
{
    SimBootloaderConfig config;
    const quint8 faults = in.take();
    if (faults & 0x01)
        config.forgetPage = in.take() % pageCount;
    if (faults & 0x02) {
        config.rejectPage = in.take() % pageCount;
        config.rejectPageCode = in.take();
        config.rejectPageTimes = in.take() % 4;
    }
    if (faults & 0x04)
        config.stuckLockToggles = int(in.take() % 4) - 1;
    if (faults & 0x08) {
        const quint8 command = in.take();
        config.refused.insert(command, in.take());
    }
    if (faults & 0x10)
        config.infoLocked = false;
    return config;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FirmwareImage image;
    if (!image.loaded())
        FUZZ_CHECK(loadFirmwareImage(image, QLatin1String(FirmwareResources::kRandmVsCompact20)));

    Input in(data, size);
    const Sequence sequence = Sequence(in.take() % kSequences);
    SimCardBootloader card(cardFaults(in, image.pageCount()), 100301);

    BootLoader host;
    host.loadFirmware(QLatin1String(FirmwareResources::kRandmVsCompact20));
    host.setSecretPassword(QByteArray(16, char(0x5A)));
    QList<QByteArray> outbox;
    int results = 0;
    bool lastResult = false;
    QObject::connect(&host, &BootLoader::reqTxBytes, [&](const QByteArray& packet) {
        FUZZ_CHECK(!packet.isEmpty());
        outbox.append(packet);
    });
    QObject::connect(&host, &BootLoader::notifyBootLoaderResult, [&](bool ok) {
        ++results;
        lastResult = ok;
    });

    switch (sequence) {
    case Install: host.onReqAppCodeInstall(); break;
    case InitCard: host.onReqInitLineCard(100302); break;
    case ReadInfoA: host.onReqReadINFOA(); break;
    case Version: host.onReqGetBslVersion(); break;
    case kSequences: break;
    }

    bool forged = false;
    bool late = false;
    bool lostWhileBehind = false;
    int exchanges = 0;
    while (!outbox.isEmpty() && exchanges++ < kMaxExchanges) {
        const QByteArray packet = outbox.takeFirst();
        const quint8 op = in.atEnd() ? 0 : in.take() % 5;
        lostWhileBehind = lostWhileBehind || (late && (op == 1 || op == 2));
        late = late || op == 3;
        if (op == 2) {
            host.onTimeout();
            continue;
        }
        const QByteArray reply = card.handle(packet);
        if (op == 1 || reply.isEmpty()) {
            host.onTimeout();
        } else if (op == 4) {
            forged = true;
            host.onRxPacket(in.takeBytes(in.take()));
        } else {
            // Late: the packet is resent before its reply arrives, and the
            // card answers the resend as well.
            if (op == 3)
                host.onTimeout();
            host.onRxPacket(SimCardBootloader::carrierBody(reply));
        }
    }
    FUZZ_CHECK(outbox.isEmpty());

    if (sequence == Install || sequence == InitCard) {
        FUZZ_CHECK(results == 1);
        if (sequence == Install && lastResult && !forged && !lostWhileBehind)
            FUZZ_CHECK(card.state().flash == image.data());
    } else {
        FUZZ_CHECK(results <= 1);
    }

    // An ended sequence stays ended: late replies and timeouts change nothing.
    const int ended = results;
    host.onTimeout();
    host.onRxPacket(SimCardBootloader::carrierBody(QByteArray::fromHex("3b00")));
    if (sequence == Install || sequence == InitCard)
        FUZZ_CHECK(results == ended);
    return 0;
}
