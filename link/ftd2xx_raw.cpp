/*
 * Drives one FTDI serial device for the controller link through a pluggable driver object,
 * covering enumeration, open and close, line setup, framed writes, reads, CBUS pin selection of
 * the GPS or the line cards, and EEPROM access. getDeviceList() fills m_deviceInfo, and
 * openDevice() indexes into that list, so the list must be built first. A write strobes the line
 * with a break, sends the sync byte and frame, sleeps for the line time and then drains its own
 * echo before the caller reads. Every driver status passes through ok(), which keeps it in
 * m_lastStatus even where the result is ignored.
 */
#include "link/ftd2xx_raw.h"
#include "link/link_log.h"

#include <QDebug>
#include <QThread>
#include <QTime>

#include <algorithm>
#include <climits>

namespace {

constexpr quint32 kBaudRate = 9600;
// Matches the 8 data bits, 2 stop bits and no parity that configureLine() sets; writeSleepMs()
// uses it to turn a byte count into line time.
constexpr int kBitsPerByteOnLine = 11;  // start + 8 data + 2 stop
constexpr int kWriteSlackMs = 2;
// echoBudgetMs() never drops below this; for example 8 bytes give 8 * 5 / 4 = 10, raised to 20 ms.
constexpr int kEchoMinBudgetMs = 20;
constexpr int kEchoPollMs = 2;
constexpr quint32 kTimeoutMs = 20;
constexpr unsigned long kLineControlPauseUs = 2100;
constexpr unsigned long kCbusSettleMs = 10;
constexpr unsigned long kGpsResetStepMs = 10;

// configureLine() sets the error character twice, first to kErrorCharFirst and after the RTS pulse
// to kErrorCharFinal.
constexpr quint8 kEventChar = 0x00;
constexpr quint8 kErrorCharFirst = 0xFF;
constexpr quint8 kErrorCharFinal = 0x00;
constexpr quint8 kXon = 0x11;
constexpr quint8 kXoff = 0x13;

// CBUS bit-bang masks: high nibble = outputs enabled, low nibble = levels.
constexpr quint8 kCbus1OnlyHigh = 0x22;
constexpr quint8 kCbus0OnlyHigh = 0x11;
constexpr quint8 kCbus0OnlyLow = 0x10;
constexpr quint8 kGpsSelected = 0x31;      // CBUS0 high, CBUS1 low
constexpr quint8 kLineCardsSelected = 0x30; // both low
constexpr quint8 kGpsDeselected = 0x33;     // both high
constexpr quint8 kIdle = 0x32;              // CBUS0 low, CBUS1 high

// What christening programs.
constexpr quint16 kMaxBusPowerMa = 500;
constexpr int kSerialDigits = 7;

QString now()
{
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"));
}

} // namespace

ftd2xxRaw::~ftd2xxRaw()
{
    close();
}

// Rounds the line time up to whole milliseconds and adds the slack; for 8 bytes, (88000 + 9599) /
// 9600 = 10, plus 2 gives 12 ms.
int ftd2xxRaw::writeSleepMs(int bufferLength)
{
    return (bufferLength * kBitsPerByteOnLine * 1000 + int(kBaudRate) - 1) / int(kBaudRate)
           + kWriteSlackMs;
}

int ftd2xxRaw::echoBudgetMs(int n)
{
    return std::max(kEchoMinBudgetMs, n * 5 / 4);
}

// For 8 bytes the budget is 20 ms, so the poll sleeps 11 times and the limit is (20 / 2 + 1) * 2 =
// 22 ms.
int ftd2xxRaw::echoWaitLimitMs(int n)
{
    // The poll runs while the budget is not negative, so it sleeps once more
    // than budget / poll.
    return (echoBudgetMs(n) / kEchoPollMs + 1) * kEchoPollMs;
}

void ftd2xxRaw::waitUs(qint64 microseconds)
{
    // Without a driver the wait falls back to a thread sleep, with negative values clamped to 0.
    if (FtdiDriver* d = driver())
        d->waitUs(microseconds);
    else
        QThread::usleep(static_cast<unsigned long>(qMax<qint64>(0, microseconds)));
}

bool ftd2xxRaw::ok(int status)
{
    m_lastStatus = status;
    return status == FT_STATUS_OK;
}

bool ftd2xxRaw::getDeviceList()
{
    // Cleared before any driver call so that a failure leaves an empty list, and openDevice() then
    // refuses every index.
    m_deviceCount = 0;
    m_deviceInfo.clear();
    if (!driver())
        return false;

    quint32 count = 0;
    if (!ok(driver()->createDeviceInfoList(count)) || count == 0)
        return false;

    QVector<FtdiDeviceRecord> records;
    if (!ok(driver()->getDeviceInfoList(records)))
        return false;
    // Trust only the records actually returned: the count may have changed
    // between the two calls if a device came or went.
    m_deviceInfo = records;
    m_deviceCount = records.size();

    if (lcLink().isDebugEnabled()) {
        for (const FtdiDeviceRecord& r : qAsConst(m_deviceInfo)) {
            qCDebug(lcLink).noquote() << QString::asprintf(
                "Flags:%08x Type:%08x ID:%08x LocId:%08x Serial:%s Description:%s", r.flags,
                r.type, r.id, r.locationId, r.serialNumber.constData(), r.description.constData());
            qCDebug(lcLink).noquote() << "Description:" << r.description << " Type:" << r.type
                               << " ID:" << r.id << " Serial:" << r.serialNumber;
        }
    }
    return m_deviceCount > 0;
}

void ftd2xxRaw::rescan()
{
    if (driver())
        driver()->rescan();  // result deliberately ignored
}

bool ftd2xxRaw::openDevice(int index)
{
    qCDebug(lcLink).noquote() << "openDevice(" << index << ")";
    // Any device already open is closed first, so a failed open leaves none open.
    close();
    if (!driver() || index < 0 || index >= m_deviceInfo.size())
        return false;

    FtdiHandle handle = nullptr;
    if (!ok(driver()->open(index, handle)))
        return false;
    m_handle = handle;
    m_open = true;
    m_openIndex = index;
    // A serial string that is not a number parses as 0.
    m_serialNumber = m_deviceInfo.at(index).serialNumber.trimmed().toInt();
    cbusIdle();
    return true;
}

// The handle and index are reset even when no driver is present.
void ftd2xxRaw::close()
{
    if (m_open && driver())
        ok(driver()->close(m_handle));
    m_handle = nullptr;
    m_openIndex = -1;
    m_open = false;
}

// Steps run in order and stop at the first failure, leaving later settings unapplied; only the
// flow-control result is ignored. The RTS pulse lasts kLineControlPauseUs.
bool ftd2xxRaw::configureLine()
{
    if (!m_open || !driver())
        return false;
    FtdiDriver* d = driver();
    if (!ok(d->setBaudRate(m_handle, kBaudRate)))
        return false;
    if (!ok(d->setDataCharacteristics(m_handle, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE)))
        return false;
    if (!ok(d->setChars(m_handle, kEventChar, true, kErrorCharFirst, false)))
        return false;
    ok(d->setFlowControl(m_handle, FT_FLOW_NONE, kXon, kXoff));  // not relied on
    if (!ok(d->setTimeouts(m_handle, kTimeoutMs, kTimeoutMs)))
        return false;
    const bool raised = ok(d->setRts(m_handle));
    waitUs(kLineControlPauseUs);
    if (!raised || !ok(d->clrRts(m_handle)))
        return false;
    return ok(d->setChars(m_handle, kEventChar, true, kErrorCharFinal, false));
}

// Returns 0 when nothing is open, -1 when the status query fails, and otherwise the queued count
// clamped to INT_MAX.
int ftd2xxRaw::rxQueueCount()
{
    if (!m_open || !driver())
        return 0;
    quint32 rx = 0, tx = 0, events = 0;
    if (!ok(driver()->getStatus(m_handle, rx, tx, events)))
        return -1;
    return int(std::min<quint32>(rx, INT_MAX));
}

// Appends to out in chunks of at most kReadChunk until the queue is empty, a read returns nothing
// or a read fails. A failed status query makes the result false, but the bytes read so far stay in
// out.
bool ftd2xxRaw::read(QByteArray& out)
{
    const int before = out.size();
    bool result = true;
    int queue = rxQueueCount();
    if (queue < 0)
        result = false;
    while (queue > 0) {
        quint32 got = 0;
        const quint32 want = quint32(std::min(queue, kReadChunk));
        if (!ok(driver()->read(m_handle, m_readBuffer, want, got))) {
            result = false;
            break;  // a failing device would otherwise keep us here forever
        }
        // Clamped to the requested length so a driver that reports more than was asked for cannot
        // push past the chunk.
        out.append(m_readBuffer, int(std::min(got, want)));
        if (got == 0)
            break;
        queue = rxQueueCount();
        if (queue < 0)
            result = false;
    }
    qCDebug(lcLink).noquote() << "ftd2xxRaw::read() Rx:" << out.mid(before).toHex(' ');
    return result;
}

// Runs RTS high with break on, a pause, an RX purge, then RTS low, high and break off; each step
// runs only if the earlier ones succeeded. The purge result does not count, and write() ignores
// the return value.
bool ftd2xxRaw::lineStrobe()
{
    FtdiDriver* d = driver();
    bool good = ok(d->setRts(m_handle));
    if (good)
        good = ok(d->setBreakOn(m_handle));
    waitUs(kLineControlPauseUs);
    // The break has silenced the controller, and the pause outlasts a byte
    // it may have been sending when the break began. Whatever is queued now
    // is old output; cleared here, it cannot be taken for the strobe answer
    // or the echo, which would leave an echo byte over to garble the reply.
    if (good)
        ok(d->purge(m_handle, FT_PURGE_RX));
    if (good)
        good = ok(d->clrRts(m_handle));
    if (good)
        good = ok(d->setRts(m_handle));
    if (good)
        good = ok(d->setBreakOff(m_handle));
    return good;
}

// An empty buffer returns false and is left alone; in every other case data is emptied, whether
// the send succeeds or fails.
bool ftd2xxRaw::write(QByteArray& data)
{
    if (data.isEmpty())
        return false;
    if (!m_open || !driver()) {
        data.clear();
        return false;
    }

    QByteArray buffer;
    buffer.reserve(data.size() + 1);
    buffer.append(kSyncByte);
    buffer.append(data);

    lineStrobe();
    quint32 written = 0;
    const bool sent = ok(driver()->write(m_handle, buffer.constData(), quint32(buffer.size()), written))
                      && written == quint32(buffer.size());

    // Whatever reached the line comes back as echo, plus one byte for the
    // strobe; swallow it so it never reaches the frame decoder.
    const int onLine = sent ? buffer.size() : int(std::min<quint32>(written, quint32(buffer.size())));
    waitUs(qint64(writeSleepMs(onLine)) * 1000);
    quint32 rx = 0, tx = 0, events = 0;
    // Only the status is kept; the counts are not used.
    ok(driver()->getStatus(m_handle, rx, tx, events));
    ok(driver()->clrRts(m_handle));
    clearRxWithWait(onLine + 1);

    data.clear();
    return sent;
}

void ftd2xxRaw::clearRxQueue()
{
    if (m_open && driver())
        ok(driver()->purge(m_handle, FT_PURGE_RX));
}

// Polls until n bytes are queued or the budget is spent, then reads and discards at most n bytes,
// so reply bytes that arrive after the echo stay queued. A failing status query reads as -1, which
// keeps the poll going until the budget runs out and then reads nothing.
bool ftd2xxRaw::clearRxWithWait(int n)
{
    if (!m_open || !driver())
        return false;
    int budget = echoBudgetMs(n);
    qCDebug(lcLink).noquote() << "ftd2xxRaw::clearRxWithWait()" << n;

    int queue = rxQueueCount();
    while (queue < n && budget >= 0) {
        waitUs(kEchoPollMs * 1000);
        budget -= kEchoPollMs;
        queue = rxQueueCount();
    }
    qCDebug(lcLink).noquote() << "ftd2xxRaw::clearRxWithWait() remainingMs=" << budget
                           << " rxQueueCount=" << queue;

    bool result = true;
    while (n > 0 && queue > 0) {
        quint32 got = 0;
        // The chunk is limited by the bytes still owed, kReadChunk and the queued count.
        const quint32 want = quint32(std::min({n, kReadChunk, queue}));
        result = ok(driver()->read(m_handle, m_readBuffer, want, got));
        if (!result || got == 0)
            break;
        n -= int(got);
        if (n > 0)
            queue = rxQueueCount();
    }
    return result;
}

// Each pattern is followed by a settle wait, so selectGps() spends about 40 ms waiting and
// selectLineCards() about 32 ms.
void ftd2xxRaw::setBits(quint8 mask)
{
    ok(driver()->setBitMode(m_handle, mask, FT_BITMODE_CBUS_BITBANG));
    waitUs(kCbusSettleMs * 1000);
}

void ftd2xxRaw::cbusIdle()
{
    if (!m_open || !driver())
        return;
    setBits(kCbus1OnlyHigh);
    setBits(kIdle);
}

void ftd2xxRaw::selectGps()
{
    if (!m_open || !driver())
        return;
    setBits(kCbus1OnlyHigh);
    setBits(kCbus0OnlyHigh);
    waitUs(kCbusSettleMs * 1000);
    setBits(kGpsSelected);
    // RTS is left raised after the GPS is selected; selectLineCards() instead pulses it and leaves
    // it low.
    ok(driver()->setRts(m_handle));
}

void ftd2xxRaw::deselectGps()
{
    if (!m_open || !driver())
        return;
    setBits(kCbus1OnlyHigh);
    setBits(kGpsDeselected);
}

void ftd2xxRaw::selectLineCards()
{
    if (!m_open || !driver())
        return;
    setBits(kCbus1OnlyHigh);
    setBits(kCbus0OnlyLow);
    setBits(kLineCardsSelected);
    const bool raised = ok(driver()->setRts(m_handle));
    waitUs(kLineControlPauseUs);
    if (raised)
        ok(driver()->clrRts(m_handle));
}

void ftd2xxRaw::deselectLineCards()
{
    if (!m_open || !driver())
        return;
    setBits(kCbus1OnlyHigh);
    setBits(kIdle);
}

// Drives RTS low for kGpsResetStepMs and then high for the same time.
void ftd2xxRaw::gpsResetPulse()
{
    if (!m_open || !driver())
        return;
    ok(driver()->clrRts(m_handle));
    waitUs(kGpsResetStepMs * 1000);
    ok(driver()->setRts(m_handle));
    waitUs(kGpsResetStepMs * 1000);
}

int ftd2xxRaw::readEepromInto(FtdiEepromX& record, FtdiEepromStrings& strings)
{
    // The record and strings are reset before the read, so on failure callers see defaults rather
    // than stale values.
    record = FtdiEepromX{};
    record.deviceType = FT_DEVICE_X_SERIES;
    strings = FtdiEepromStrings{};
    if (!m_open || !driver()) {
        ok(FT_STATUS_DEVICE_NOT_OPENED);
        return FT_STATUS_DEVICE_NOT_OPENED;
    }
    const int status = driver()->eepromRead(m_handle, record, strings);
    ok(status);
    return status;
}

bool ftd2xxRaw::readEEPROM()
{
    qCDebug(lcLink).noquote() << "*************** readEEPROM ************************************";
    FtdiEepromX record;
    FtdiEepromStrings strings;
    const int status = readEepromInto(record, strings);
    qCDebug(lcLink).noquote() << "back from FT_EEPROM_Read()" << status << " man:("
                           << strings.manufacturer << ") desc:(" << strings.description
                           << ") ser:(" << strings.serialNumber << ") time=" << now();
    // m_eepromSerial is empty whenever the read fails.
    m_eepromSerial = status == FT_STATUS_OK ? QString::fromLatin1(strings.serialNumber) : QString();
    return status == FT_STATUS_OK;
}

// Works as read-modify-write: fields not set here keep what the EEPROM already held, and nothing
// is programmed if the read fails.
bool ftd2xxRaw::writeUserParams(QString description, int serialNumber)
{
    FtdiEepromX record;
    FtdiEepromStrings strings;
    const int readStatus = readEepromInto(record, strings);
    qCDebug(lcLink).noquote() << "Now set desc:" << description << " serial:" << serialNumber;
    if (readStatus != FT_STATUS_OK) {
        qCDebug(lcLink).noquote() << "writeUserParams() EEPROM read failed, status" << readStatus
                               << "- nothing programmed";
        return false;
    }

    strings.description = description.toLatin1();
    // Zero-padded to kSerialDigits digits, so 42 is written as "0000042".
    strings.serialNumber = QString::asprintf("%0*d", kSerialDigits, serialNumber).toLatin1();
    record.maxPower = kMaxBusPowerMa;
    record.cbusFunction[0] = FT_CBUS_IOMODE;  // CBUS0 and CBUS1 driven by the bit-bang patterns
    record.cbusFunction[1] = FT_CBUS_IOMODE;
    record.cbusFunction[2] = FT_CBUS_TXLED;
    record.cbusFunction[3] = FT_CBUS_SLEEP;
    record.batteryChargeEnable = false;
    record.driverType = FT_DRIVER_D2XX;

    const bool programmed = ok(driver()->eepromProgram(m_handle, record, strings));
    if (lcLink().isDebugEnabled()) {
        qCDebug(lcLink).noquote() << "back from writeUserParams()  time=" << now();
        qCDebug(lcLink).noquote() << QString(80, QLatin1Char('*'));
    }
    return programmed;
}
