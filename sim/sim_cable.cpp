/*
 * Simulates what each listener leg hears across the cable. hear starts with both legs wired
 * straight to the same raw position. It then lets each configured fault that names that position
 * rewire the legs, reverse them, open them, add noise or mark them. A fault counts when it names
 * the position as its own pair, or as the partner pair for Swapped and Split. Finally hear decides
 * whether the active talker drives the position each leg ends up on. The static listenRecord and
 * continuitySteps turn that hearing into the record bytes and counter steps a line card reports.
 */
#include "sim/sim_cable.h"

#include <utility>

namespace {
constexpr quint16 kXCableBit = 0x4000;
constexpr quint16 kPositionMask = 0x3FFF;
constexpr quint8 kNothingHigh = 0xFF;
constexpr quint8 kNoiseHigh = 0x7F;
constexpr quint8 kAllLow = 0xFF;
constexpr quint8 kTalkerLegBBit = 0x80;
constexpr quint8 kMarkerBit = 0x80;
constexpr quint8 kCountMask = 0x7F;

// Where one listener leg is wired to, before asking the talker what is there.
struct Wire {
    int position = 0;
    int leg = 0;          // 0 = A, 1 = B
    // An open leg hears nothing, but it still reports its marker.
    bool open = false;
    bool noise = false;
    // Set by WrongCable; it inverts the X-cable bit of the identity heard.
    bool otherCable = false;
    bool marker = false;
};

// A fault leg below zero means the fault applies to both legs.
bool affects(const SimCableFault& f, int leg)
{
    return f.leg < 0 || f.leg == leg;
}

// Writes three bytes per leg: the low byte, the high byte, then the count with the marker in bit
// 7. Nothing gives FF FF and a count of 0, and noise only lowers the high byte to 7F. For a
// talker, the count is the number of elapsed identity periods modulo 128; at nowNs 1 300 000 000
// it is 13.
void appendLeg(QByteArray& out, const SimLegHearing& leg, qint64 nowNs)
{
    quint8 low = kAllLow, high = kNothingHigh, count = 0;
    if (leg.kind == SimLegHearing::Kind::Noise) {
        high = kNoiseHigh;
    } else if (leg.kind == SimLegHearing::Kind::Talker) {
        low = quint8(leg.identity & 0xFF);
        high = quint8((leg.identity >> 8) & 0x7F) | (leg.talkerLegB ? kTalkerLegBBit : 0);
        count = quint8((nowNs / SimCable::kIdentityPeriodNs) & kCountMask);
    }
    out.append(char(low));
    out.append(char(high));
    out.append(char(count | (leg.marker ? kMarkerBit : 0)));
}
} // namespace

SimCable::SimCable(const SimCableConfig& config) : m_config(config)
{
}

SimPairHearing SimCable::hear(int position, qint64 nowNs, int wirePair) const
{
    Wire wires[2];
    wires[0].position = wires[1].position = position;
    wires[1].leg = 1;

    // Faults apply in config order and build on each other. A later Swapped overwrites the B
    // position set by an earlier Split, and two Reversed faults cancel out.
    for (const SimCableFault& f : m_config.faults) {
        const bool mine = f.pair == position;
        // Only Swapped and Split act on the partner position as well; every other fault touches
        // only its own pair.
        const bool partner = f.with == position
                && (f.type == SimCableFaultType::Swapped || f.type == SimCableFaultType::Split);
        if (!mine && !partner)
            continue;
        const int other = mine ? f.with : f.pair;
        switch (f.type) {
        case SimCableFaultType::Swapped:
            wires[0].position = wires[1].position = other;
            break;
        case SimCableFaultType::Split:
            // The B wires of the two pairs are exchanged.
            wires[1].position = other;
            break;
        case SimCableFaultType::Reversed:
            std::swap(wires[0].leg, wires[1].leg);
            break;
        case SimCableFaultType::OpenLeg:
        // Absent opens both legs whatever its leg field says; OpenLeg opens only the legs that
        // affects selects.
        case SimCableFaultType::Absent:
            for (int leg = 0; leg < 2; ++leg)
                if (f.type == SimCableFaultType::Absent || affects(f, leg))
                    wires[leg].open = true;
            break;
        case SimCableFaultType::Noise:
            for (int leg = 0; leg < 2; ++leg)
                if (affects(f, leg))
                    wires[leg].noise = true;
            break;
        case SimCableFaultType::WrongCable:
            wires[0].otherCable = wires[1].otherCable = true;
            break;
        case SimCableFaultType::Marker:
            for (int leg = 0; leg < 2; ++leg)
                if (affects(f, leg))
                    wires[leg].marker = true;
            break;
        }
    }

    const SimTalkerConfig& talker = m_config.talker;
    // activeFromMs is in milliseconds, so it is scaled to nanoseconds before comparing with nowNs.
    const bool talking = talker.present && nowNs >= talker.activeFromMs * 1000000;
    SimPairHearing result;
    SimLegHearing* legs[2] = {&result.a, &result.b};
    for (int i = 0; i < 2; ++i) {
        const Wire& w = wires[i];
        SimLegHearing& h = *legs[i];
        h.marker = w.marker;
        if (w.open)
            continue;
        if (w.noise) {
            h.kind = SimLegHearing::Kind::Noise;
            continue;
        }
        // The talker drives the half-open range of positions from startPair; with startPair 10 and
        // pairs 4, positions 10 to 13 are heard.
        const bool driven = talking && w.position >= talker.startPair
                && w.position < talker.startPair + talker.pairs;
        if (!driven)
            continue;
        h.kind = SimLegHearing::Kind::Talker;
        h.identity = quint16(w.position & kPositionMask);
        // On a 4-wire talker, the second wire pair counts as the X cable; otherwise the talker's
        // own flag decides. A WrongCable fault then flips the result.
        const bool xCable = talker.wires == 4 ? wirePair == 1 : talker.xCable;
        if (xCable != w.otherCable)
            h.identity |= kXCableBit;
        // After Reversed, listener leg A is wired to talker leg B, so it reports the B bit.
        h.talkerLegB = w.leg == 1;
    }
    return result;
}

QByteArray SimCable::listenRecord(const SimPairHearing& hearing, qint64 nowNs)
{
    QByteArray out;
    out.reserve(6);
    appendLeg(out, hearing.a, nowNs);
    appendLeg(out, hearing.b, nowNs);
    return out;
}

// The third step compares identities only, X bit included. A reversed pair still counts there,
// while a split pair hearing two positions does not. The fourth step counts whenever either leg
// heard noise or nothing.
void SimCable::continuitySteps(const SimPairHearing& hearing, quint8 steps[4])
{
    const bool a = hearing.a.kind == SimLegHearing::Kind::Talker;
    const bool b = hearing.b.kind == SimLegHearing::Kind::Talker;
    steps[0] = a ? 1 : 0;
    steps[1] = b ? 1 : 0;
    steps[2] = a && b && hearing.a.identity == hearing.b.identity ? 1 : 0;
    steps[3] = !a || !b ? 1 : 0;
}
