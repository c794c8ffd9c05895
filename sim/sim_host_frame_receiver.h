#pragma once
// The controller's receiver for host commands: waits for the 0x55 sync byte,
// collects the packet up to its 0x00 and two check bytes, and checks and
// decodes it. A line break starts it afresh.

#include <QByteArray>
#include <QtGlobal>

// One command as the controller understood it.
struct SimHostCommand {
    bool valid = false;       // checks and encoding right, body long enough
    quint8 opcode = 0;        // low 6 bits of the header
    quint8 flags = 0;         // high 2 bits of the header
    quint16 param = 0;
    QByteArray payload;
    QByteArray body;          // the whole decoded body
};

// Splits a decoded body into header, parameter and payload.
SimHostCommand parseHostCommandBody(const QByteArray& body);

class SimHostFrameReceiver {
public:
    // Feeds one received byte; true when it completed a frame, which is then in *command.
    bool feed(char byte, SimHostCommand* command);
    void reset();
    bool idle() const { return m_state == State::WaitSync; }

private:
    enum class State { WaitSync, Body, Checks };
    // Longer than any command: a lost delimiter must not grow the buffer forever.
    static constexpr int kMaxFrame = 300;

    State m_state = State::WaitSync;
    QByteArray m_buffer;
    int m_checksLeft = 0;
};
