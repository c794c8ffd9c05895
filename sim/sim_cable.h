#pragma once
// The cable between the listener's line cards and the far-end talker: which
// talker pair and leg each listener leg hears, after the wiring faults, and
// how a line card reports that in its listen and continuity records.

#include "sim/sim_scenario.h"

#include <QByteArray>

// What one leg of a listener pair hears.
struct SimLegHearing {
    enum class Kind { Nothing, Noise, Talker };
    Kind kind = Kind::Nothing;
    quint16 identity = 0;    // talker pair position, bit 14 set for the X cable
    bool talkerLegB = false;
    bool marker = false;
};

struct SimPairHearing {
    SimLegHearing a;
    SimLegHearing b;
};

class SimCable {
public:
    explicit SimCable(const SimCableConfig& config = SimCableConfig());

    const SimCableConfig& config() const { return m_config; }

    // What the listener pair at raw position `position` hears at nowNs, on
    // its first wire pair (0) or, on a 4-wire card, its second (1).
    SimPairHearing hear(int position, qint64 nowNs, int wirePair = 0) const;

    // The 6-byte listen record of one wire pair: per leg the heard value (low,
    // high; high bit 7 for the talker's B leg) and a count of identities heard.
    static QByteArray listenRecord(const SimPairHearing& hearing, qint64 nowNs);
    // How much each of the four continuity counters of a wire pair grows per
    // check: leg A reached a talker, leg B did, both reached the same talker
    // pair, a leg reached nothing.
    static void continuitySteps(const SimPairHearing& hearing, quint8 steps[4]);

    // A live leg hears this many talker identities per second (7-bit counter).
    static constexpr qint64 kIdentityPeriodNs = 100 * 1000 * 1000;

private:
    SimCableConfig m_config;
};
