#pragma once
// One simulated VL880 line card in a controller slot: its identity, the
// address identify gave it, its LED, its bootloader, and the reply it is
// sending, one byte per controller frame. Information, listen and continuity
// replies repeat back to back until the next command; the others go out once.

#include "sim/sim_cable.h"
#include "sim/sim_card_bootloader.h"
#include "sim/sim_host_frame_receiver.h"
#include "sim/sim_scenario.h"

#include <QByteArray>
#include <QVector>

// What a test can see of a line card.
struct SimLineCardState {
    quint16 address = 0;
    bool identified = false;
    quint8 ledColour = 0;       // last colour opcode (0x21 red, 0x22 green, 0x23 yellow), 0 none
    quint8 ledMode = 0;         // last mode opcode (0x28 off, 0x29 on, 0x2A slow flash), 0 none
    bool beaconing = false;     // driving its pairs for a far-end listener
    QByteArray bootloaderVersion;
    SimCardBootloaderState bootloader;   // its flash, information segment and lock
    int commands = 0;           // commands it took in, confused ones included
    int packetsSent = 0;        // complete packets put on the line
};

class SimLineCard {
public:
    explicit SimLineCard(const SimLineCardConfig& config);

    const SimLineCardConfig& config() const { return m_config; }
    SimLineCardState state() const;

    // Power-up: forgets its address, LED, reply and bootloader session; keeps
    // what its flash holds.
    void powerUp();
    // Address a card has before any identify, and the one identify gives it.
    void setAddress(quint16 address, bool identified);
    // Raw pair positions the card takes up, for the next card's address.
    int positions() const { return m_config.pairs; }

    // A command every card hears. frameInterval is the controller's interval
    // in units of 10 µs, for the frame interval reply.
    void onCommand(const SimHostCommand& command, quint16 frameInterval);
    // A frame the card could not make sense of.
    void onGarbledCommand();
    // A line break: the host is about to speak, the card stops talking.
    void stopTalking();

    bool hasBytes() const;
    // The card's byte for the next controller frame; hasBytes() must be true.
    char nextByte(const SimCable& cable, qint64 nowNs);

private:
    enum class Reply { None, Info, Listen, Continuity };

    QByteArray addressDigits() const;
    QByteArray infoBody() const;
    QByteArray listenBody(const SimCable& cable, qint64 nowNs) const;
    QByteArray continuityBody(const SimCable& cable, qint64 nowNs);
    void sendOnce(const QByteArray& body);
    void queue(const QByteArray& body);
    // Listener positions of the card's wire pairs, in record order.
    QVector<int> wirePairPositions() const;

    SimLineCardConfig m_config;
    SimLineCardState m_state;
    SimCardBootloader m_bootloader;
    int m_confusedLeft = 0;
    Reply m_repeat = Reply::None;
    QByteArray m_out;
    QVector<quint8> m_continuity;   // four counters per wire pair
};
