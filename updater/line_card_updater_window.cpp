/*
 * Runs one line card update from this window: connect to the controller, find exactly one card,
 * load the image chosen for its connection block, have the bootloader install it, then ask the
 * card whether its own bootloader needs reflashing. Requests go to VR880Controller as req*
 * signals, and replies come back through its notify* signals into the on* slots, so each stage is
 * started by the reply to the one before. The flags m_findingCard, m_identifyPending,
 * m_installing, m_awaitingReflash and m_reflashRequested record which stage is running.
 * m_answerTimer guards each question: onNoAnswer asks again a limited number of times, then ends
 * the run. Every run's outcome is collected in m_run and shown by summarise().
 */
#include "updater/line_card_updater_window.h"

#include "link/line_card_info.h"
#include "link/link_deadline.h"
#include "link/vr880_controller.h"
#include "updater/bootloader_link.h"
#include "updater/firmware_image.h"
#include "updater/updater_log.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

const char *const LineCardUpdaterWindow::kWindowTitle = "Line Card Update Tool V1.1";

namespace {

// Gives the capitalised words used in the reflash trace lines.
QString onOff(bool b)
{
    return b ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

// The window owns the controller: it is created without a parent and deleted in the destructor
// after its signals are cut off.
LineCardUpdaterWindow::LineCardUpdaterWindow(QWidget *parent)
    : QWidget(parent)
{
    m_controller = new VR880Controller();
    // The controller carries the bootloader's packets; the link gives it one.
    BootLoaderLink::attach(m_controller);
    VR880Controller *controller = m_controller;
    // The default loader captures the controller pointer, not the window; setFirmwareLoader can
    // replace it.
    m_firmwareLoader = [controller](const QString &path) { return controller->loadFirmware(path); };
    m_answerTimer = new LinkDeadline(kAnswerCheckMs, this);
    connect(m_answerTimer, &LinkDeadline::timeout, this, &LineCardUpdaterWindow::onNoAnswer);
    // Must come before connectController, which connects the buttons created here.
    buildLayout();
    connectController();
}

LineCardUpdaterWindow::~LineCardUpdaterWindow()
{
    // The controller stops its timers and waits for its I/O thread; nothing it
    // says on the way out may reach a half-destroyed window.
    disconnect(m_controller, nullptr, this, nullptr);
    delete m_controller;
}

// An empty loader makes onLineCardInfo treat every supported card as ImageNotLoaded, because the
// loader is tested before it is called.
void LineCardUpdaterWindow::setFirmwareLoader(FirmwareLoader loader)
{
    m_firmwareLoader = std::move(loader);
}

void LineCardUpdaterWindow::buildLayout()
{
    setWindowTitle(QLatin1String(kWindowTitle));

    m_controlBox = new QGroupBox(this);
    m_controlBox->setObjectName(QStringLiteral("controlBox"));
    m_controlBox->setFixedWidth(kControlBoxWidth);

    m_connectButton = new QPushButton(tr("Connect to controller"), m_controlBox);
    m_connectButton->setObjectName(QStringLiteral("connectButton"));
    m_connectButton->setMaximumWidth(kButtonMaxWidth);

    m_updateButton = new QPushButton(tr("Update card"), m_controlBox);
    m_updateButton->setObjectName(QStringLiteral("updateButton"));
    m_updateButton->setMaximumWidth(kButtonMaxWidth);
    m_updateButton->setEnabled(false);

    m_messagePane = new QPlainTextEdit(m_controlBox);
    m_messagePane->setObjectName(QStringLiteral("messagePane"));
    m_messagePane->setReadOnly(true);

    // An install takes about half a minute; the bar follows the pages written.
    m_progressBar = new QProgressBar(m_controlBox);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    // Starts empty until the first progress report supplies the page count.
    m_progressBar->setRange(0, 1);
    m_progressBar->setValue(0);

    auto *controlColumn = new QVBoxLayout(m_controlBox);
    controlColumn->addWidget(m_connectButton);
    controlColumn->addWidget(m_updateButton);
    controlColumn->addWidget(m_messagePane);
    controlColumn->addWidget(m_progressBar);

    m_resultsBox = new QGroupBox(tr("Results"), this);
    m_resultsBox->setObjectName(QStringLiteral("resultsBox"));
    m_resultsBox->setMinimumWidth(kResultsMinWidth);

    // How the last run ended, in plain words, above the step-by-step trace.
    m_summaryLabel = new QLabel(tr("No card updated yet."), m_resultsBox);
    m_summaryLabel->setObjectName(QStringLiteral("summaryLabel"));
    m_summaryLabel->setWordWrap(true);
    m_summaryLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_summaryLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    // The trace is for finding faults, not for the day's work: folded away
    // until asked for.
    m_traceToggle = new QToolButton(m_resultsBox);
    m_traceToggle->setObjectName(QStringLiteral("traceToggle"));
    m_traceToggle->setText(tr("Show trace"));
    m_traceToggle->setCheckable(true);
    m_traceToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_traceToggle->setArrowType(Qt::RightArrow);

    m_tracePane = new QPlainTextEdit(m_resultsBox);
    m_tracePane->setObjectName(QStringLiteral("tracePane"));
    m_tracePane->setReadOnly(true);
    m_tracePane->setVisible(false);
    // Showing or hiding the pane also flips the arrow and the button text, so the toggle always
    // names what a click will do.
    connect(m_traceToggle, &QToolButton::toggled, this, [this](bool shown) {
        m_tracePane->setVisible(shown);
        m_traceToggle->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
        m_traceToggle->setText(shown ? tr("Hide trace") : tr("Show trace"));
    });

    auto *resultsColumn = new QVBoxLayout(m_resultsBox);
    resultsColumn->addWidget(m_summaryLabel);
    resultsColumn->addWidget(m_traceToggle);
    // The pane takes the spare height when shown; while it is hidden, the trailing stretch takes
    // that space instead, so the label and toggle stay at the top.
    resultsColumn->addWidget(m_tracePane, 1);
    resultsColumn->addStretch(0);

    auto *row = new QHBoxLayout(this);
    row->addWidget(m_controlBox);
    row->addWidget(m_resultsBox);
}

void LineCardUpdaterWindow::connectController()
{
    VR880Controller *c = m_controller;

    connect(this, &LineCardUpdaterWindow::reqDefaultStartup, c, &VR880Controller::onReqDefaultStartup);
    // Identify, LED and install requests are queued, so the controller handles them only after the
    // emitting slot has returned; the other requests use the default connection.
    connect(this, &LineCardUpdaterWindow::reqCardIdentify, c, &VR880Controller::onReqCmdIdentify,
            Qt::QueuedConnection);
    connect(this, &LineCardUpdaterWindow::reqSetFrameRate, c, &VR880Controller::onReqCmdFrameInterval);
    connect(this, &LineCardUpdaterWindow::reqFlashVersion, c, &VR880Controller::onReqFlashVersion);
    connect(this, &LineCardUpdaterWindow::reqReflashAction, c, &VR880Controller::onReqReflashAction);
    connect(this, &LineCardUpdaterWindow::reqLedGreen, c, &VR880Controller::onReqCmdLedGreen,
            Qt::QueuedConnection);
    connect(this, &LineCardUpdaterWindow::reqLedRed, c, &VR880Controller::onReqCmdLedRed,
            Qt::QueuedConnection);
    connect(this, &LineCardUpdaterWindow::reqBootLoaderFirmwareInstall, c,
            &VR880Controller::onReqBootLoaderFirmwareInstall, Qt::QueuedConnection);

    // Replies from the controller drive the whole sequence; each one lands in the slot for the
    // matching stage.
    connect(c, &VR880Controller::notifyLineCardInfo, this, &LineCardUpdaterWindow::onLineCardInfo);
    connect(c, &VR880Controller::notifyLineCardsSelected, this,
            &LineCardUpdaterWindow::onLineCardsSelected);
    connect(c, &VR880Controller::notifyReflashStatus, this, &LineCardUpdaterWindow::onReflashStatus);
    connect(c, &VR880Controller::notifyReflashResult, this, &LineCardUpdaterWindow::onReflashResult);
    connect(c, &VR880Controller::notifyFrameRate, this, &LineCardUpdaterWindow::onFrameRate);
    // A successful install arrives as result 1.
    connect(c, &VR880Controller::notifyBootLoaderResult, this,
            [this](bool ok) { onBootLoaderResult(ok ? 1 : 0); }, Qt::QueuedConnection);
    connect(c, &VR880Controller::notifyInstallProgress, this, &LineCardUpdaterWindow::onInstallProgress);
    connect(c, &VR880Controller::notifyDeviceSelected, this, &LineCardUpdaterWindow::onDeviceSelected);
    connect(c, &VR880Controller::notifySeriousError, this, &LineCardUpdaterWindow::onSeriousError);

    connect(m_connectButton, &QPushButton::clicked, this, &LineCardUpdaterWindow::onSelectDevice);
    connect(m_updateButton, &QPushButton::clicked, this, &LineCardUpdaterWindow::onCardDiscoverClicked);
}

// Goes to the folded-away trace pane, which is meant for fault finding.
void LineCardUpdaterWindow::trace(const QString &line)
{
    m_tracePane->appendPlainText(line);
}

// The summary text is built from the whole run record (card, serial number, attempts), not only
// from the result given here.
void LineCardUpdaterWindow::summarise(UpdateResult result)
{
    m_run.result = result;
    m_summaryText = updateSummaryText(m_run);
    m_summaryLabel->setText(m_summaryText);
    qCDebug(lcUpdater).noquote() << "update ended:" << m_summaryText;
}

// Goes to the pane the technician reads while working.
void LineCardUpdaterWindow::message(const QString &line)
{
    m_messagePane->appendPlainText(line);
}

// ---- connecting ---------------------------------------------------------

void LineCardUpdaterWindow::onSelectDevice()
{
    // Stays disabled unless onDeviceSelected reports failure or a USB error comes through
    // onSeriousError.
    m_connectButton->setEnabled(false);
    trace(QStringLiteral("onSelectDevice"));
    emit reqDefaultStartup();
    // The updater works on the line cards only. A controller that still opens
    // on its GPS path is moved on to the line cards straight away.
    if (m_controller->mode() == VR880Controller::CommsGps)
        m_controller->onReqSelectLineCards();
}

void LineCardUpdaterWindow::onDeviceSelected(bool ok)
{
    trace(QStringLiteral("onDeviceSelected(%1)").arg(ok ? QStringLiteral("true") : QStringLiteral("false")));
    // On success the connect button stays disabled; "Update card" is only enabled later, by
    // onLineCardsSelected(true).
    if (ok)
        return;
    // Nothing else would tell the technician that no controller answered, and
    // a plugged-in cable should not need a restart.
    message(tr("ERROR: no controller found - check the USB cable and try again"));
    m_connectButton->setEnabled(true);
}

void LineCardUpdaterWindow::onLineCardsSelected(bool selected)
{
    if (selected) {
        trace(QStringLiteral("onLineCardsSelected(true)"));
        m_updateButton->setEnabled(true);
    } else {
        trace(QStringLiteral("onLineCardsSelected(false)"));
    }
}

// ---- finding the card ---------------------------------------------------

void LineCardUpdaterWindow::onCardDiscoverClicked()
{
    // Resets every per-run flag and counter, so nothing from an earlier card carries over; m_run
    // starts again with zero attempts.
    m_identifyPending = true;
    m_tooManyCardsReported = false;
    m_retriesLeft = kInstallRetries;
    m_findingCard = true;
    m_questionRetriesLeft = kQuestionRetries;
    m_reflashRequested = false;
    m_bootloaderUpdating = false;
    m_run = UpdateSummary();
    m_updateButton->setEnabled(false);
    expectAnswer();
    // The frame rate is set first; the identify request waits for its reply in onFrameRate.
    emit reqSetFrameRate(kUpdateFrameIntervalUs);
}

void LineCardUpdaterWindow::onFrameRate(int card, int rate)
{
    trace(QString::asprintf("onFrameRate(%d,%d)", card, rate));
    // Only the first frame-rate reply after a click sends the identify; later ones are just
    // traced. The timer is restarted only while the card is still being looked for.
    if (m_identifyPending) {
        m_identifyPending = false;
        if (m_findingCard)
            expectAnswer();
        emit reqCardIdentify(kIdentifyStartAddress);
    }
}

// The error message appears once per run, and "Update card" is enabled again at that point. The
// red LED is requested on every call.
void LineCardUpdaterWindow::reportCardCount(int count)
{
    if (!m_tooManyCardsReported) {
        trace(QString::asprintf("TOO MANY CARDS! Saw %d cards, expected 1", count));
        message(tr("ERROR: %1 line cards attached - please update your line cards one at a time")
                        .arg(count));
        m_tooManyCardsReported = true;
        m_updateButton->setEnabled(true);
    }
    m_findingCard = false;
    emit reqLedRed();
}

void LineCardUpdaterWindow::onLineCardInfo(int index)
{
    // The card keeps repeating its information until the next command goes
    // out; a repeat must not start a second install over the running one.
    if (m_installing || m_awaitingReflash) {
        trace(QString::asprintf("LineCardUpdaterWindow::onLineCardInfo(%d) ignored - update running",
                                index));
        return;
    }

    // The timer is stopped only while looking for the card, so a late repeat cannot cancel the
    // timer of a later stage.
    if (m_findingCard)
        answered();
    // Zero cards and two or more cards both end in the card-count error.
    const int cards = m_controller->slotCount();
    if (cards != 1) {
        reportCardCount(cards);
        return;
    }

    const LineCardInfo *info = m_controller->lineCardInfo(index);
    trace(QString::asprintf("LineCardUpdaterWindow::onLineCardInfo(%d)", index));
    if (!info)
        return;
    trace(QString::asprintf("serialNumber %u", unsigned(info->serialNumber)));
    trace(QString::asprintf("blockManufacturer %d", int(info->blockManufacturer)));
    trace(QString::asprintf("blockType %d", int(info->blockType)));
    trace(QString::asprintf("blockPairCount %d", int(info->blockPairCount)));
    trace(QString::asprintf("wiresPerPair %d", int(info->wiresPerPair)));
    trace(QString::asprintf("productId %d", int(info->productId)));
    trace(QString::asprintf("platformId %d", int(info->platformId)));

    // Only index 0 can get an image. For example, a card at index 1 gets an empty name and no
    // path, so it is rejected as UnsupportedCard.
    const FirmwareChoice choice = chooseFirmware(index, info->blockManufacturer, info->blockType);
    // When the choice is unsupported, the previous path is kept, but the loader is never called
    // with it.
    if (choice.supported())
        m_firmwareResourceName = choice.resourcePath;
    if (index == 0)
        trace(QStringLiteral("firmwareResourceName=(") + m_firmwareResourceName + QLatin1Char(')'));

    m_run.cardKnown = true;
    m_run.serialNumber = info->serialNumber;
    m_run.cardName = choice.displayName;
    m_run.imagePath = choice.resourcePath;

    const QString detected = QStringLiteral("Detected ") + choice.displayName;
    trace(detected);
    message(detected);
    message(QString::asprintf("serialNumber %u", unsigned(info->serialNumber)));
    m_findingCard = false;

    // The checks short-circuit: an unsupported card never reaches the loader, and a missing loader
    // counts as a failed load.
    const bool loaded = choice.supported() && m_firmwareLoader && m_firmwareLoader(m_firmwareResourceName);
    if (!loaded) {
        rejectCard();
        // A matching row whose image would not load gives ImageNotLoaded; no matching row gives
        // UnsupportedCard.
        summarise(choice.supported() ? UpdateResult::ImageNotLoaded : UpdateResult::UnsupportedCard);
        return;
    }
    m_installing = true;
    message(tr("Loading firmware - please wait"));
    requestInstall();
}

void LineCardUpdaterWindow::rejectCard()
{
    message(tr("Error: bad line card"));
    m_updateButton->setEnabled(true);
    emit reqLedRed();
}

// ---- installing ---------------------------------------------------------

void LineCardUpdaterWindow::requestInstall()
{
    // The bar is reset for every attempt, retries included.
    m_progressBar->setRange(0, 1);
    m_progressBar->setValue(0);
    // Counts every install request, so one run makes at most kInstallRetries + 1 attempts.
    ++m_run.attempts;
    emit reqBootLoaderFirmwareInstall();
}

void LineCardUpdaterWindow::onInstallProgress(int pagesWritten, int pageCount)
{
    // With no page count yet, the report is ignored rather than set a zero-width range; qBound
    // keeps the value inside the range.
    if (pageCount <= 0)
        return;
    m_progressBar->setRange(0, pageCount);
    m_progressBar->setValue(qBound(0, pagesWritten, pageCount));
}

void LineCardUpdaterWindow::onBootLoaderResult(int result)
{
    trace(QString::asprintf("LineCardUpdaterWindow::onBootLoaderResult(%d)", result));
    // A result that arrives after a USB error has cleared m_installing is only traced.
    if (!m_installing)
        return;

    // On success the run moves to the bootloader question. The question retries are reset, because
    // the card search may have used some of them.
    if (result == 1) {
        m_installing = false;
        m_awaitingReflash = true;
        m_progressBar->setValue(m_progressBar->maximum());
        trace(QStringLiteral("Firmware load ok"));
        message(tr("New firmware installed OK"));
        m_questionRetriesLeft = kQuestionRetries;
        expectAnswer();
        emit reqFlashVersion();
    } else if (m_retriesLeft > 0) {
        --m_retriesLeft;
        trace(QStringLiteral("Firmware load failed - trying again"));
        // The image is still loaded in the bootloader.
        requestInstall();
    } else {
        // The card is left as it is, "Update card" stays disabled and no LED
        // is asked for: the program has to be started again.
        m_installing = false;
        trace(QStringLiteral("Firmware load failed - give up"));
        message(tr("ERROR: firmware load failed"));
        summarise(UpdateResult::InstallFailed);
    }
}

// ---- the card's own bootloader -----------------------------------------

void LineCardUpdaterWindow::onReflashStatus(bool needed)
{
    // Answers the flash-version question asked after a successful install.
    trace(QStringLiteral("LineCardUpdaterWindow::onReflashStatus  ") + onOff(needed));
    answered();
    if (needed) {
        message(tr("Updating bootloader"));
        // From here on askAgain sends nothing, so silence during the bootloader update ends the
        // run as CardStoppedAnswering.
        m_reflashRequested = true;
        expectAnswer();
        m_bootloaderUpdating = true;
        emit reqReflashAction();
    } else {
        finish();
    }
}

void LineCardUpdaterWindow::onReflashResult(bool ok)
{
    trace(QStringLiteral("LineCardUpdaterWindow::onReflashResult  ") + onOff(ok));
    answered();
    if (ok) {
        finish();
    } else {
        m_awaitingReflash = false;
        message(tr("ERROR: Update failed - return card to Quillmar for replacement"));
        emit reqLedRed();
        summarise(UpdateResult::BootloaderUpdateFailed);
    }
}

void LineCardUpdaterWindow::finish()
{
    m_awaitingReflash = false;
    m_updateButton->setEnabled(true);
    message(tr("Finished."));
    emit reqLedGreen();
    // The summary records whether the card's bootloader was updated as well.
    summarise(m_bootloaderUpdating ? UpdateResult::InstalledBootloaderUpdated
                                   : UpdateResult::Installed);
}

// ---- link failures ------------------------------------------------------

bool LineCardUpdaterWindow::askAgain()
{
    // The bootloader update itself is never asked for twice.
    const bool asking = m_findingCard || (m_awaitingReflash && !m_reflashRequested);
    if (!asking || m_questionRetriesLeft <= 0)
        return false;
    --m_questionRetriesLeft;
    trace(QStringLiteral("No reply from the line card - asking again"));
    expectAnswer();
    if (m_awaitingReflash)
        emit reqFlashVersion();
    else if (m_identifyPending)
        emit reqSetFrameRate(kUpdateFrameIntervalUs);
    else
        emit reqCardIdentify(kIdentifyStartAddress);
    return true;
}

void LineCardUpdaterWindow::onSeriousError(int code)
{
    trace(QString::asprintf("LineCardUpdaterWindow::onSeriousError(%d)", code));
    // Code 1 is treated as a lost USB link and code 3 as a missing reply; any other code is only
    // traced.
    if (code == 1) {
        // The controller stops all work after a USB error and ends a running
        // install as failed; its result is not retried. Once the cable is
        // back, connecting again starts afresh.
        answered();
        // Before the image is in, the run ends here; after it, the image
        // stays in and only the bootloader question is left unanswered.
        const bool runUnderWay = m_findingCard || m_installing;
        m_installing = false;
        m_findingCard = false;
        m_awaitingReflash = false;
        m_updateButton->setEnabled(false);
        m_connectButton->setEnabled(true);
        message(tr("ERROR: lost the controller - check the USB cable and press \"Connect to controller\""));
        if (runUnderWay)
            summarise(UpdateResult::ControllerLost);
        return;
    }
    if (code == 3)
        onNoAnswer();
}

void LineCardUpdaterWindow::expectAnswer()
{
    // On the device's clock, as the controller's reply timeouts are.
    m_answerTimer->start(kAnswerDeadlineMs);
}

void LineCardUpdaterWindow::answered()
{
    m_answerTimer->stop();
}

void LineCardUpdaterWindow::onNoAnswer()
{
    answered();
    if (askAgain())
        return;
    // No reply to a command. While looking for the card, with no card seen at
    // all, that is the card-count error with none attached.
    if (m_findingCard && m_controller->cardCount() != 1) {
        reportCardCount(m_controller->cardCount());
        return;
    }
    // One card that stopped answering: while being identified, or after it
    // took its new firmware.
    if (m_findingCard || m_awaitingReflash) {
        m_findingCard = false;
        m_awaitingReflash = false;
        message(tr("ERROR: no reply from the line card"));
        m_updateButton->setEnabled(true);
        emit reqLedRed();
        summarise(UpdateResult::CardStoppedAnswering);
    }
}
