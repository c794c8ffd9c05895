#pragma once
// A minimal host for the simulator tests: drives one simulated controller
// through the driver interface on a manual clock, the way the link does
// (strobe, sync byte, frame, echo discarded), and takes what comes back apart
// with the simulator's own device-side codec.

#include "sim/sim_device_codec.h"
#include "sim/sim_driver.h"
#include "sim/sim_serial_line.h"

#include <QByteArray>
#include <QPair>
#include <QVector>

class SimHostProbe {
public:
    static constexpr qint64 kByteUs = (SimSerialLine::kByteNs + 999) / 1000;

    // Opens controller `index` of the last enumeration; the driver must use a manual clock.
    explicit SimHostProbe(SimDriver& driver, int index = 0) : m_driver(driver)
    {
        quint32 count = 0;
        m_driver.createDeviceInfoList(count);
        m_driver.open(index, m_handle);
    }
    ~SimHostProbe()
    {
        if (m_handle)
            m_driver.close(m_handle);
    }

    bool isOpen() const { return m_handle != nullptr; }
    FtdiHandle handle() const { return m_handle; }

    void setMasks(const QByteArray& masks)
    {
        for (char m : masks)
            m_driver.setBitMode(m_handle, quint8(m), FT_BITMODE_CBUS_BITBANG);
    }
    void selectLineCards() { setMasks(QByteArray::fromHex("221030")); }
    void selectGps() { setMasks(QByteArray::fromHex("221131")); }

    static QByteArray commandFrame(quint8 header, quint16 param, const QByteArray& payload = QByteArray())
    {
        return SimCodec::encodePacket(QByteArray(1, char(header)) + SimCodec::base255Digits(param) + payload);
    }

    // Strobe, then 0x55 and the frame; waits for the line and drops the strobe
    // byte and the echo. False when they did not come back as expected.
    bool sendFrame(const QByteArray& frame)
    {
        m_driver.purge(m_handle, FT_PURGE_RX);
        m_rx.clear();
        resetReassembly();
        m_driver.setRts(m_handle);
        m_driver.setBreakOn(m_handle);
        m_driver.advanceClock(2100);
        m_driver.clrRts(m_handle);
        m_driver.setRts(m_handle);
        m_driver.setBreakOff(m_handle);
        const QByteArray wire = QByteArray(1, 0x55) + frame;
        quint32 written = 0;
        m_driver.write(m_handle, wire.constData(), quint32(wire.size()), written);
        m_driver.advanceClock((wire.size() + 1) * kByteUs);
        const QByteArray back = readAvailable();
        const QByteArray expected = QByteArray(1, '\0') + wire;
        m_rx = back.mid(expected.size());
        return back.left(expected.size()) == expected;
    }
    bool send(quint8 header, quint16 param = 0) { return sendFrame(commandFrame(header, param)); }

    QByteArray readAvailable()
    {
        quint32 rx = 0, tx = 0, ev = 0;
        if (m_driver.getStatus(m_handle, rx, tx, ev) != FT_STATUS_OK || rx == 0)
            return QByteArray();
        QByteArray out(int(rx), '\0');
        quint32 got = 0;
        m_driver.read(m_handle, out.data(), rx, got);
        out.resize(int(got));
        return out;
    }

    // Lets the line run for the given time and keeps what arrived.
    void run(qint64 microseconds)
    {
        m_driver.advanceClock(microseconds);
        m_rx += readAvailable();
    }
    QByteArray& rx() { return m_rx; }

    // Takes every complete controller frame from what arrived; false if one is malformed.
    bool takeFrames(QVector<QByteArray>* frames)
    {
        bool ok = true;
        int end;
        while ((end = m_rx.indexOf('\0')) >= 0) {
            QByteArray decoded;
            if (SimCodec::decodeControllerFrame(m_rx.left(end + 1), &decoded))
                frames->append(decoded.left(decoded.size() - 1));
            else
                ok = false;
            m_rx.remove(0, end + 1);
        }
        return ok;
    }

    // Reassembles card packets from the slot bytes of every complete frame,
    // the way the host does: a slot buffer is a packet once it is at least 5
    // bytes long with 0x00 third from the end. Each entry is (slot, body);
    // a body that fails its checks is reported as "bad".
    QVector<QPair<int, QByteArray>> takePackets(QVector<QByteArray>* framesSeen = nullptr)
    {
        QVector<QByteArray> frames;
        m_framesOk = takeFrames(&frames) && m_framesOk;
        QVector<QPair<int, QByteArray>> packets;
        for (const QByteArray& frame : frames) {
            if (m_buffers.size() != frame.size())
                m_buffers = QVector<QByteArray>(frame.size());
            for (int i = 0; i < frame.size(); ++i) {
                QByteArray& b = m_buffers[i];
                b.append(frame.at(i));
                if (b.size() >= 5 && b.at(b.size() - 3) == 0) {
                    QByteArray body;
                    packets.append({i, SimCodec::decodePacket(b, &body) ? body : QByteArray("bad")});
                    b.clear();
                }
            }
        }
        if (framesSeen)
            *framesSeen += frames;
        return packets;
    }
    bool framesOk() const { return m_framesOk; }

    // The first packet of a slot in a run of the given length, or empty.
    QByteArray firstPacket(int slot, qint64 microseconds)
    {
        run(microseconds);
        for (const auto& p : takePackets())
            if (p.first == slot)
                return p.second;
        return QByteArray();
    }

private:
    void resetReassembly()
    {
        m_buffers.clear();
        m_framesOk = true;
    }

    SimDriver& m_driver;
    FtdiHandle m_handle = nullptr;
    QByteArray m_rx;
    QVector<QByteArray> m_buffers;
    bool m_framesOk = true;
};
