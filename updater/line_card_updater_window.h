#pragma once
// The line card update tool's one window: connects to a controller carrying a
// single line card, picks the firmware image for the card's connection block,
// has the card's bootloader install it (retrying a failed install), then lets
// the card update its own bootloader when it asks to. Owns the controller.

#include "updater/update_summary.h"

#include <QString>
#include <QWidget>

#include <functional>

class QGroupBox;
class QLabel;
class QToolButton;
class QPlainTextEdit;
class QProgressBar;
class LinkDeadline;
class QPushButton;
class VR880Controller;

class LineCardUpdaterWindow : public QWidget
{
    Q_OBJECT
public:
    static const char *const kWindowTitle;
    // The frame interval the update runs at, in microseconds.
    static constexpr int kUpdateFrameIntervalUs = 12500;
    // The address identify gives the (only) card.
    static constexpr int kIdentifyStartAddress = 1;
    // Installs still allowed after the first one fails: five attempts in all.
    static constexpr int kInstallRetries = 4;
    // A question to the card that goes unanswered (a reply lost on the line)
    // is asked this many more times before the card is reported silent.
    static constexpr int kQuestionRetries = 2;
    // How long the window waits for the card to answer one question before
    // it counts as unanswered, even when the controller saw some other
    // reply (a command of its own, such as an LED request, overlapping it).
    static constexpr int kAnswerDeadlineMs = 3000;
    // How often the deadline looks at the device's clock.
    static constexpr int kAnswerCheckMs = 20;
    // Layout: the left box is fixed, the trace pane may grow.
    static constexpr int kControlBoxWidth = 500;
    static constexpr int kButtonMaxWidth = 200;
    static constexpr int kResultsMinWidth = 500;

    // Hands an image (a resource path) to the bootloader; true when it loaded.
    using FirmwareLoader = std::function<bool(const QString &path)>;

    explicit LineCardUpdaterWindow(QWidget *parent = nullptr);
    ~LineCardUpdaterWindow() override;

    LineCardUpdaterWindow(const LineCardUpdaterWindow &) = delete;
    LineCardUpdaterWindow &operator=(const LineCardUpdaterWindow &) = delete;

    VR880Controller *controller() const { return m_controller; }

    // Replaces the road by which a chosen image reaches the bootloader (the
    // controller's loader by default), for running the flow without a card.
    void setFirmwareLoader(FirmwareLoader loader);

    bool identifyPending() const { return m_identifyPending; }
    bool tooManyCardsReported() const { return m_tooManyCardsReported; }
    bool installing() const { return m_installing; }
    int retriesLeft() const { return m_retriesLeft; }
    QString firmwareResourceName() const { return m_firmwareResourceName; }
    // How the last update run ended, as the Results pane shows it; empty
    // before the first run ends.
    QString summary() const { return m_summaryText; }

signals:
    void reqDefaultStartup();
    void reqCardIdentify(int startAddress);
    void reqLedGreen();
    void reqLedRed();
    void reqSetFrameRate(int intervalUs);
    void reqBootLoaderFirmwareInstall();
    void reqFlashVersion();
    void reqReflashAction();

public slots:
    void onSelectDevice();
    void onLineCardsSelected(bool selected);
    void onCardDiscoverClicked();
    void onLineCardInfo(int index);
    void onBootLoaderResult(int result);
    void onReflashStatus(bool needed);
    void onReflashResult(bool ok);
    void onFrameRate(int card, int rate);

    // Pages of the image the card has taken so far.
    void onInstallProgress(int pagesWritten, int pageCount);
    // Whether the controller could be opened.
    void onDeviceSelected(bool ok);
    // A link failure reported by the controller.
    void onSeriousError(int code);

private:
    void buildLayout();
    void connectController();
    void trace(const QString &line);
    void message(const QString &line);
    // The card-count error: reported once per attempt, red LED every time.
    void reportCardCount(int count);
    void rejectCard();
    void requestInstall();
    // The update is over for this card: "Update card" serves the next one.
    void finish();
    // Asks the unanswered question again; false when it has been asked
    // often enough or nothing is being asked.
    bool askAgain();
    // The deadline of the question just asked, and what happens when it
    // passes (or the controller reports no reply).
    void expectAnswer();
    void answered();
    void onNoAnswer();
    // Ends the run's record with its result and shows it above the trace.
    void summarise(UpdateResult result);

    VR880Controller *m_controller = nullptr;
    FirmwareLoader m_firmwareLoader;

    QGroupBox *m_controlBox = nullptr;
    QGroupBox *m_resultsBox = nullptr;
    QPushButton *m_connectButton = nullptr;
    QPushButton *m_updateButton = nullptr;
    QPlainTextEdit *m_messagePane = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QPlainTextEdit *m_tracePane = nullptr;
    QLabel *m_summaryLabel = nullptr;
    QToolButton *m_traceToggle = nullptr;

    bool m_identifyPending = true;
    bool m_tooManyCardsReported = false;
    bool m_installing = false;
    int m_retriesLeft = kInstallRetries;
    QString m_firmwareResourceName;
    // An update was asked for and no card report has been acted on yet.
    bool m_findingCard = false;
    int m_questionRetriesLeft = kQuestionRetries;
    LinkDeadline *m_answerTimer = nullptr;
    bool m_reflashRequested = false;
    // The installed card has been asked about (or to update) its bootloader
    // and has not answered yet.
    bool m_awaitingReflash = false;
    // The card's bootloader was asked to update itself in this run.
    bool m_bootloaderUpdating = false;
    UpdateSummary m_run;
    QString m_summaryText;
};
