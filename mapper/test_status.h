#pragma once
// The mapper's main window and the owner of one mapping job: it binds to one
// VR880 controller on the first role choice, follows the controller being
// found, lost or unusable, stamps the job with GPS position and time, runs the
// job clock and offers the menus. The talker and listener runs are further
// slots of this class, each in its own source file.

#include "mapper/export_csv.h"
#include "mapper/form_snapshot.h"
#include "mapper/job.h"
#include "mapper/result_cell.h"

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class CSVFileView;
class ColourLegend;
class ConfigDialog;
class ConfirmDialog;
class ManualViewer;
class QCloseEvent;
class QLabel;
class QUrl;
class QValidator;
class Settings;
class TableCellDelegate;
class TestItem;
class TestStatusLink;
class VR880Controller;

namespace Ui {
class TestStatus;
}

class TestStatus : public QMainWindow
{
    Q_OBJECT

public:
    // Store identity of the settings, also written into every result file.
    static const char *const organisationName;
    static const char *const applicationName;
    static const char *const versionTitle;
    // The maker's web page; set at build time with VK880_WEBSITE_URL.
    static const char *const websiteAddress;
    // The user manual, looked for in the program's directory.
    static const char *const manualFileName;

    // Role names, also the values of mode().
    static const QString listenerRole;
    static const QString talkerRole;

    // The GPS box after the time-out of a save that waits for a fix.
    static const char *const saveWithoutGpsHint;
    static const char *const saveWithoutGpsButton;

    static constexpr int gpsTimeoutMs = 100000;
    static constexpr int clockIntervalMs = 100;
    static constexpr int noSerial = -1;

    explicit TestStatus(QWidget *parent = nullptr);
    ~TestStatus() override;

    TestStatus(const TestStatus &) = delete;
    TestStatus &operator=(const TestStatus &) = delete;

    // What the window shows and holds, for the program's own checks and tests.
    QString mode() const { return m_mode; }
    int listenerSerialNumber() const { return listenerSerial; }
    int talkerSerialNumber() const { return talkerSerial; }
    bool isSaveRequested() const { return saveRequested; }
    bool isGpsFlowStarted() const { return gpsFlowStarted; }
    bool isGpsIdle() const { return gpsIdle; }
    QString gpsDateText() const { return gpsDate; }
    QString gpsTimeText() const { return gpsTime; }
    int errors() const { return job->errorCount; }
    VR880Controller *fieldController() const { return controller; }
    QMessageBox *gpsMessageBox() const { return gpsDialog; }
    bool isGpsTimeoutRunning() const { return gpsTimeout.isActive(); }
    bool isClockRunning() const { return clockTimer.isActive(); }
    bool isAutoSaveRunning() const { return autoSaveTimer.isActive(); }
    int autoSaveIntervalMs() const { return autoSaveTimer.interval(); }
    int cellFontSize() const { return fontSize; }
    int autoSaveMinuteSetting() const { return autoSaveMinutes; }
    bool isBusyCursorShown() const { return busyCursor; }
    QString listenerCableKey() const { return listenerCable; }
    QString talkerCableKey() const { return talkerCable; }
    int talkerTableWidth() const { return talkerWidth; }
    const ResultRowMap &listenerResultRows() const { return job->listener.rows; }
    const ResultRowMap &talkerResultRows() const { return job->talker.rows; }
    const ErrorCellMap &errorCells() const { return job->errorCells; }
    // The job the window shows: its cards, rows, start pairs and errors.
    const Job &currentJob() const { return *job; }
    // The model the results table shows, or null before the first drawing.
    TestItem *resultsModel() const;

    // Frames in about five seconds at the controller's frame rate: how long a
    // leg's counters are watched before they are judged. 0 when the rate is
    // not known.
    static int frameThreshold(int frameIntervalUs, int slotCount);

    // The job clock: called when the first start pair of a job is confirmed.
    void on_TestBegin();

    // Hands a web address or a local file to the desktop; false when nothing
    // opened it. The desktop's handlers by default.
    using UrlOpener = std::function<bool(const QUrl &)>;
    void setUrlOpener(UrlOpener opener);
    // The manual shown inside the program, when it is open.
    ManualViewer *manualViewer() const;
    ColourLegend *colourLegend() const;

signals:
    void notifyEnableListenerButtons(QString text);
    void notifyEnableTalkerButtons(QString text);
    void gpsDateTimeReceived(QString dateTime);
    void initialListenerValuesAdded();
    void talkerDataReceived();
    void notifyChangeColorButtons(QString text);
    void notifyRescan();

public slots:
    // Role choice; the argument is not looked at, every press chooses again.
    void on_Listener_toggled(bool checked);
    void on_Talker_toggled(bool checked);

    // Controller found, lost or unusable.
    void checkDevicePresent(bool selectResult);
    void closeFieldUnit();
    void captureError(int errorCode);

    // GPS acquisition.
    void updateGps(bool updated);
    void showGPSDialog();
    void powerLineCards();
    void updateLatitude(QString text);
    void updateLongitude(QString text);
    void updateDate(QString text);
    void updateTime(QString text);
    void setGpsDateTimeCurrentTimeZone(QString text);

    void updateTimer();
    void exportTests();

    // Menus.
    void on_actionOpen_In_App_triggered();
    void on_actionExit_triggered();
    void on_actionWebsite_triggered();
    void on_actionContent_triggered();
    void on_actionAbout_VK880_triggered();
    void on_actionSave_File_Location_triggered();
    void on_actionNew_Job_triggered();
    void on_actionProperties_triggered();
    void handleNewSettings();
    void reset();

    // Run-button colours and the input panels of each role.
    void changeColorButtons(QString text);
    void enableListenerInputs();
    void disableListenerInputs();
    void enableTalkerInputs();
    void disableTalkerInputs();

    // Talker run.
    void on_TalkerCableX_toggled(bool checked);
    void on_TalkerCableC_toggled(bool checked);
    void on_TalkerCableXSwitch_toggled(bool checked);
    void on_TalkerCableCSwitch_toggled(bool checked);
    void on_TalkerStartPair_editingFinished();
    void on_TalkerRetry_toggled(bool checked);
    void on_TalkerLayoutDropdown_currentTextChanged(QString arg1);
    void on_TalkerStartButton_clicked();
    void on_TalkerStopButton_clicked();
    void obtainTalkerPairs(int card);
    void loadInitialTalkerTable();
    void enableTalkerButtons(QString text);
    QString stripText(QString value);

    // Listener run.
    void on_ListenerCableX_toggled(bool checked);
    void on_ListenerCableC_toggled(bool checked);
    void on_ListenerCableXSwitch_toggled(bool checked);
    void on_ListenerCableCSwitch_toggled(bool checked);
    void identify_listenerStartPair();
    void on_ListenerStartPair_editingFinished();
    void on_ListenerRetry_toggled(bool checked);
    void on_ListenerLayoutDropdown_currentTextChanged(QString arg1);
    void fillInitialListenerValues(int card);
    void loadInitialListenerTable();
    void updateListenerValues(int card);
    void updateCommittedTestErrorStatus();
    void on_ListenerStartButton_clicked();
    void on_ListenerPauseButton_clicked();
    void on_ListenerSaveButton_clicked();
    void on_ErrorButton_toggled(bool checked);
    void on_DataInputButton_toggled(bool checked);
    void enableListenerButtons(QString text);

    // The result file in the window.
    void on_autoSaveTrigger();
    void on_actionOpen_triggered();
    void populateListenerAndTalkerTests();
    // File > Export Report...: the PDF report of the job in the window.
    void on_actionExport_Report_triggered();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Tests put the window into job states that only a whole run reaches.
    friend class tst_TestStatus;
    friend class tst_ListenerRun;
    friend class tst_TalkerRun;
    friend class tst_WindowGuidance;
    friend class bench_ListenerRun;
    friend class tst_TechnicianDay;
    // Follows the controller being lost and back and the line's health.
    friend class TestStatusLink;

    void chooseRole(const QString &role);
    // The GPS time-out: no fix at start-up, or none for a waiting save.
    void onGpsTimeout();
    void createController();
    void connectController();
    void disableCurrentRoleInputs();
    void commitListenerCells();
    // The controller box; openSerial is the controller found (noSerial when
    // none could be opened).
    void showControllerError(const QString &text, int openSerial);
    void refuseController(int serial);
    void showLineCardsError();
    void showPosition(QLabel *field, const QString &nmeaText);
    void readLayoutAndGridSettings();
    void armAutoSave();
    // Start Time and Elapsed; the talker end runs them without auto-save.
    void startJobClock();
    // The listener's start pair as the box shows it, without an Enter.
    void acceptShownListenerStart();
    // The status bar at the talker end: the cable and pairs driven.
    void showTalkerStatus(bool talking);
    // Replaces the job by a fresh one (or the given one), letting the
    // results table go first: it only borrows the old job's cells.
    void replaceJob(std::unique_ptr<Job> next = nullptr);
    // Takes the results table off the cells (before cells are freed).
    void releaseResultsModel();
    // Frees the cells no row holds any more.
    void freeLooseCells();

    // A non-modal box that the window keeps track of, so none outlives it,
    // on top of the window it is about (this one unless another is named).
    QMessageBox *makeBox(QMessageBox::Icon icon, const QString &title, const QString &text,
                         QWidget *about = nullptr);

    // The wait cursor is shown at most once, so one restore always brings
    // back the normal cursor however many steps asked for the wait.
    void showBusyCursor();
    void showNormalCursor();

    // Help menu: the colour legend, the manual inside the program.
    void setUpHelpMenu();
    void showColourLegend();
    void showManualInApp();

    void log(const QString &line) const;

    // Talker run helpers.
    void identifyTalker(const QString &cable, bool xCable);
    void removeTalkerRows(const QString &cable, int fromStartPair, bool keepCommitted);
    void refreshTalkerCells(const QString &cable);
    void applyTalkerStartRule(const QString &talkerLayout);

    // Listener run helpers.
    void chooseListenerCable(const QString &cable);
    // A 4-wire card at the listener: the cable key becomes "XC".
    void listenToBothWirePairs();
    void removeListenerRows(const QString &cable, int fromStartPair, bool keepCommitted);
    QString displayedListenerKey() const;
    void showCannotListen();
    void showUpgradeNotice(const QString &text, const QString &linePrefix,
                           const QList<int> &serials);
    // Recounts the cells of the listener rows that are errors, after rows
    // were loaded or dropped.
    void recountErrors();
    void applyErrorFilter();

    // Shows these rows in the results table, replacing the model (and the
    // delegate when the font size changed).
    void showRows(const ResultRows &rows, int columns, const QMap<int, int> &blockStarts);

    // Writes the job to the default path without asking; false when it could
    // not be written.
    bool saveToDefaultPath(const QString &gpsDateTime);
    void showSaveFailure();
    QString askForResultFile();
    // Asks for a result file and reads it once; false when the user
    // cancelled. An unreadable file gives no bytes (and so fails its check).
    bool chooseResultFile(QString *fileName, QByteArray *data);
    // "Warning!" with text, on top of the window it is about.
    void warnFileModified(const QString &text, QWidget *parent = nullptr);
    // True when exchange and site are filled in; otherwise asks for them.
    bool hasExchangeAndSite();
    // The signed file that holds the job's results as the window shows
    // them, saving the job first when none does; empty when it could not.
    QString resultFileOfJob();
    // The save folder, made when it does not exist yet.
    QString saveFolder() const;

    Ui::TestStatus *ui = nullptr;
    QString m_mode;
    QString listenerCable;
    QString talkerCable;
    int listenerSerial = noSerial;
    int talkerSerial = noSerial;
    bool saveRequested = false;
    bool gpsFlowStarted = false;
    bool gpsIdle = true;
    // A New Job has not had its GPS box yet: the next open selects the GPS.
    bool gpsWantedOnOpen = false;
    // A save waited the whole GPS time-out without a fix.
    bool gpsSaveWaitExpired = false;
    int errorCount = 0;
    QWidget *parentWidget = nullptr;
    VR880Controller *controller = nullptr;
    ExportCSV *exporter = nullptr;
    // The result file last opened into the tables.
    QString openedFile;
    QElapsedTimer elapsed;
    QTimer gpsTimeout;
    QPointer<QMessageBox> gpsDialog;
    QTimer clockTimer;
    QTimer autoSaveTimer;
    Settings *settings = nullptr;
    QPointer<QMessageBox> cannotListenBox;
    QString gpsDate;
    QString gpsTime;
    int fontSize = 0;
    int autoSaveMinutes = 0;

    // The job's data: cards, rows, start pairs, errors. A New Job replaces it.
    std::unique_ptr<Job> job = std::make_unique<Job>();

    // Talker run state.
    bool talkerCounted = false;
    bool talkerReadyShown = false;
    int talkerWidth = 0;

    // Listener run state.
    QString listenerIdentifiedCable;
    bool listenerCounted = false;
    bool listenerReadyShown = false;
    int listenerWidth = 0;

    QValidator *talkerStartValidator = nullptr;
    TableCellDelegate *cellDelegate = nullptr;

    // Windows the menus open, and the boxes shown without waiting for them.
    QList<QPointer<CSVFileView>> fileViews;
    QPointer<ConfigDialog> configDialog;
    QPointer<ConfirmDialog> confirmDialog;
    QList<QPointer<QMessageBox>> openBoxes;
    QPointer<QMessageBox> gpsErrorBox;

    // A box that waits for the user is open; the same trouble reported again
    // meanwhile does not stack a second one on top.
    bool controllerErrorShown = false;
    bool lineCardsErrorShown = false;
    // "Try Again" after a controller error: the next close re-opens the
    // controller even though the role already has its serial recorded.
    bool reopenRequested = false;
    // A save closes the controller to start clean: the close that follows
    // opens it again, so the technician can go on (or plug in the other end).
    bool reopenAfterSave = false;
    // The controller a "Try Again" was pressed for; found again, it is not
    // asked about a second time.
    int refusedSerial = noSerial;
    bool busyCursor = false;
    // The inputs as the new window showed them, for New Job.
    FormSnapshot freshForm;

    UrlOpener urlOpener;
    QPointer<ManualViewer> m_manualViewer;
    QPointer<ColourLegend> m_colourLegend;
    TestStatusLink *linkWatch = nullptr;
};
