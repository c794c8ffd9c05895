// The line card side of the receive road, as the controller runs it: serial
// chunks into the frame splitter, controller frames into the packet getter,
// checked card packets into the card record decoders.
// Input: byte 0 picks the chunk size the serial reads deliver; the rest is
// the stream from the controller.

#include "fuzz_target.h"

#include "link/frame.h"
#include "link/line_card_info.h"

#include <QList>

#include <memory>

namespace {

constexpr quint8 kOpcodeMask = 0x3F;
constexpr int kMaxChunk = 64;

void dispatch(QList<LineCardInfo>& cards, int slotCount, const RawPacket& packet)
{
    const QByteArray& d = packet.decoded;
    if (d.isEmpty())
        return;
    if (cards.size() != slotCount) {
        cards.clear();
        for (int i = 0; i < slotCount; ++i)
            cards.append(LineCardInfo());
    }
    FUZZ_CHECK(packet.card >= 0 && packet.card < cards.size());
    LineCardInfo& info = cards[packet.card];
    int rate = 0;
    switch (quint8(d.at(0)) & kOpcodeMask) {
    case 0x04:
        if (LineCardReply::applyCardInformation(info, d)) {
            FUZZ_CHECK(info.blockPairCount >= 1 && info.blockPairCount <= 128);
            FUZZ_CHECK(info.wiresPerPair == 2 || info.wiresPerPair == 4);
        }
        break;
    case 0x11:
        LineCardReply::applyListenReply(info, d);
        LineCardReply::updateClampState(info);
        for (const PairListenResult& pair : qAsConst(info.listen1))
            FUZZ_CHECK(!pair.text.isEmpty());
        break;
    case 0x13:
        LineCardReply::applyContinuityReply(info, d);
        break;
    case 0x03:
        if (LineCardReply::frameRate(d, &rate))
            FUZZ_CHECK(rate >= 0 && rate <= 255 + 255 * 255);
        break;
    case 0x06:
        LineCardReply::flashVersionDiffers(d);
        break;
    case 0x07:
        LineCardReply::reflashSucceeded(d);
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int chunk = 1 + data[0] % kMaxChunk;
    const QByteArray stream = fuzzBytes(data + 1, size - 1);

    FrameSplitter splitter;
    RawPacketGetter getter;
    QList<LineCardInfo> cards;
    for (int pos = 0; pos < stream.size(); pos += chunk) {
        if (!splitter.addBytes(stream.mid(pos, chunk)))
            continue;
        while (splitter.hasFrame()) {
            const int queued = splitter.queuedBytes();
            const QByteArray frame = splitter.takeFrame();
            FUZZ_CHECK(splitter.queuedBytes() < queued); // every take makes progress
            if (!getter.addFrame(frame))
                continue;
            FUZZ_CHECK(getter.slotCount() == frame.size() - 1);
            const QList<RawPacket*> packets = getter.getAllCompletePackets();
            FUZZ_CHECK(packets.size() <= getter.slotCount());
            for (RawPacket* raw : packets) {
                std::unique_ptr<RawPacket> packet(raw);
                FUZZ_CHECK(packet->raw.size() == packet->rawLength);
                // Only what an encoder could have sent is accepted, and the
                // decoding undoes exactly that encoding.
                FUZZ_CHECK(Frame::zeroSubstitute(packet->decoded)
                           == packet->raw.left(packet->raw.size() - 3));
                dispatch(cards, getter.slotCount(), *packet);
            }
        }
    }
    return 0;
}
