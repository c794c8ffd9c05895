// TestStatus: construction, role choice and the binding to the controller,
// the controller being found, lost or unusable, and closing the window.

#include "mapper/test_status.h"
#include "mapper/mapper_log.h"

#include "link/vr880_controller.h"
#include "mapper/config_dialog.h"
#include "mapper/confirm_dialog.h"
#include "mapper/csv_file_view.h"
#include "mapper/line_card_rules.h"
#include "mapper/result_commit.h"
#include "mapper/settings.h"
#include "mapper/test_status_style.h"
#include "ui_test_status.h"
#include "vk880_version.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDebug>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSet>
#include <QStatusBar>
#include <QTime>

#include <cstdlib>

#ifndef VK880_WEBSITE_URL
// Used only when the build defines no address of its own.
#define VK880_WEBSITE_URL "https://www.quillmar.example/vk880"
#endif

static void initMapperResources()
{
    // The logo lives in the mapper's static library; naming its resource here
    // keeps the linker from dropping it.
    Q_INIT_RESOURCE(resources);
}

const char *const TestStatus::organisationName = "Quillmar";
const char *const TestStatus::applicationName = "VK880";
const char *const TestStatus::versionTitle = "VK880 v" VK880_VERSION_STRING;
const char *const TestStatus::websiteAddress = VK880_WEBSITE_URL;
const char *const TestStatus::manualFileName = "VK880.pdf";
// m_mode always holds one of these two words or is compared against them, and m_mode.toLower()
// puts them into messages.
const QString TestStatus::listenerRole = QStringLiteral("Listener");
const QString TestStatus::talkerRole = QStringLiteral("Talker");

namespace {
const QString logoResource = QStringLiteral(":/images/quillmar.png");
const QString firstCableKey = QStringLiteral("X");
// Serious-error codes from the controller: the first triggers a rescan, the second shows the line
// cards box, and any other code is only logged.
constexpr int errorCodeIo = 1;
constexpr int errorCodeNoReply = 3;
} // namespace

// No controller is made here; the first role choice creates it.
TestStatus::TestStatus(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::TestStatus)
{
    initMapperResources();
    // setupUi has to run before any ui member is touched.
    ui->setupUi(this);
    setWindowTitle(QLatin1String(versionTitle));

    ui->TalkerStartPair->clear();
    // Accepts digits only, including an empty field.
    ui->TalkerStartPair->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), this));
    const QRegularExpression anyText(QStringLiteral(".*"));
    ui->ListenerExchangeEdit->setValidator(new QRegularExpressionValidator(anyText, this));
    ui->ListenerSiteEdit->setValidator(new QRegularExpressionValidator(anyText, this));

    // The window starts as the listener, with both ends on cable X.
    m_mode = listenerRole;
    listenerCable = firstCableKey;
    talkerCable = firstCableKey;
    parentWidget = parent;
    // gpsTimeout fires once per start, while clockTimer repeats.
    gpsTimeout.setSingleShot(true);
    gpsTimeout.setInterval(gpsTimeoutMs);
    clockTimer.setInterval(clockIntervalMs);

    ui->ResultsTable->horizontalHeader()->setStyleSheet(
        QLatin1String(TestStatusStyle::resultsHeader));
    ui->ResultsTable->verticalHeader()->setStyleSheet(
        QLatin1String(TestStatusStyle::resultsHeader));

    // These connections link the window's own signals to its own slots. Under the default
    // connection type they run at once when emitted from the GUI thread and are queued when
    // emitted from another thread.
    connect(this, &TestStatus::gpsDateTimeReceived, this,
            &TestStatus::setGpsDateTimeCurrentTimeZone);
    connect(this, &TestStatus::notifyChangeColorButtons, this, &TestStatus::changeColorButtons);
    connect(this, &TestStatus::talkerDataReceived, this, &TestStatus::loadInitialTalkerTable);
    connect(this, &TestStatus::initialListenerValuesAdded, this,
            &TestStatus::loadInitialListenerTable);
    connect(this, &TestStatus::notifyEnableListenerButtons, this,
            &TestStatus::enableListenerButtons);
    connect(this, &TestStatus::notifyEnableTalkerButtons, this, &TestStatus::enableTalkerButtons);
    connect(&autoSaveTimer, &QTimer::timeout, this, &TestStatus::on_autoSaveTrigger);
    connect(&gpsTimeout, &QTimer::timeout, this, &TestStatus::onGpsTimeout);
    connect(&clockTimer, &QTimer::timeout, this, &TestStatus::updateTimer);

    listenerWidth = LineCardRules::kTableWidth;
    talkerWidth = LineCardRules::kTableWidth;

    ui->QuillmarLogo->setPixmap(QPixmap(logoResource));

    // The result file's random line draws on the process-wide generator.
    std::srand(static_cast<unsigned>(QTime::currentTime().msec()));

    // Owned through a raw pointer and deleted in the destructor. It must exist before the layout
    // and grid settings and the dropdowns are read.
    settings = new Settings(QSettings::IniFormat, QSettings::UserScope,
                            QLatin1String(organisationName), QLatin1String(applicationName));
    readLayoutAndGridSettings();
    ui->ListenerLayoutDropdown->setCurrentText(settings->listenerLayout());
    ui->TalkerLayoutDropdown->setCurrentText(settings->talkerLayout());
    // Runs after the dropdown takes its stored value, so the start-pair rule follows the saved
    // talker layout.
    applyTalkerStartRule(ui->TalkerLayoutDropdown->currentText());

    setUpHelpMenu();

    // The spin box shows no start pair until the user gives one.
    ui->ListenerStartPair->clear();
    // Taken last, so the snapshot holds the cleared start pair and the layouts loaded from
    // settings.
    freshForm = FormSnapshot::take(this);

    statusBar()->showMessage(tr("Ready"));
}

// Teardown order matters. The timers stop first, so no timeout slot runs during teardown. The
// results model goes before the job's cells, and ui goes last because releaseResultsModel reads
// ui->ResultsTable.
TestStatus::~TestStatus()
{
    gpsTimeout.stop();
    clockTimer.stop();
    autoSaveTimer.stop();
    showNormalCursor();
    // The controller stops its timers and waits for its I/O thread.
    delete controller;
    controller = nullptr;
    // A box already closed was deleted through WA_DeleteOnClose, so its QPointer reads null, and
    // deleting null does nothing.
    for (const QPointer<QMessageBox> &box : qAsConst(openBoxes))
        delete box.data();
    delete gpsDialog.data();
    delete gpsErrorBox.data();
    delete cannotListenBox.data();
    for (const QPointer<CSVFileView> &view : qAsConst(fileViews))
        delete view.data();
    delete configDialog.data();
    delete confirmDialog.data();
    delete exporter;
    delete settings;
    // This must come before job.reset(), because the models only borrow cells.
    releaseResultsModel();
    job.reset();
    delete ui;
}

// The checked flag is ignored, so a toggle either way runs chooseRole with this button's role.
void TestStatus::on_Listener_toggled(bool checked)
{
    Q_UNUSED(checked)
    chooseRole(listenerRole);
}

void TestStatus::on_Talker_toggled(bool checked)
{
    Q_UNUSED(checked)
    chooseRole(talkerRole);
    // Leaving the listener commits every measured listener cell on every cable, so those results
    // count as fixed.
    commitListenerCells();
}

// With a controller, the role change pauses communication and asks for a clean slate; the
// resulting device close reaches closeFieldUnit, which decides whether to reopen. Without a
// controller, one is created and started.
void TestStatus::chooseRole(const QString &role)
{
    m_mode = role;
    if (controller) {
        // The worker closes the device; closeFieldUnit decides whether to re-open.
        controller->onReqPauseComms();
        // A New Job asks for its own GPS stamp on the next open, as the
        // first job of the program did.
        if (gpsWantedOnOpen)
            controller->setGpsOnOpen(true);
        controller->onReqCleanSlate();
    } else {
        // connectController runs inside createController before startup is requested, so no
        // startup signal is missed.
        createController();
        controller->onReqDefaultStartup();
    }
}

void TestStatus::createController()
{
    // The parent is the widget given to this window, not the window itself, and the destructor
    // deletes the controller explicitly.
    controller = new VR880Controller(parentWidget);
    connectController();
}

void TestStatus::connectController()
{
    connect(controller, &VR880Controller::notifyDeviceSelected, this,
            &TestStatus::checkDevicePresent);
    connect(controller, &VR880Controller::notifyDeviceClosed, this, &TestStatus::closeFieldUnit);
    connect(controller, &VR880Controller::notifyGpsSelected, this, &TestStatus::updateGps);
    connect(controller, &VR880Controller::notifyLatitude, this, &TestStatus::updateLatitude);
    connect(controller, &VR880Controller::notifyLongitude, this, &TestStatus::updateLongitude);
    connect(controller, &VR880Controller::notifyGpsDate, this, &TestStatus::updateDate);
    connect(controller, &VR880Controller::notifyGpsTime, this, &TestStatus::updateTime);
    connect(controller, &VR880Controller::notifyLineCardInfo, this, &TestStatus::obtainTalkerPairs);
    // Both slots take the same signal; connected directly, they run in connection order,
    // obtainTalkerPairs first.
    connect(controller, &VR880Controller::notifyLineCardInfo, this,
            &TestStatus::fillInitialListenerValues);
    connect(controller, &VR880Controller::notifyListenResult, this,
            &TestStatus::updateListenerValues);
    connect(controller, &VR880Controller::notifySeriousError, this, &TestStatus::captureError);
    connect(this, &TestStatus::notifyRescan, controller, &VR880Controller::onReqRescan);
}

// On a failed select, the message depends on whether the current role has a recorded serial that
// differs from the open one. On success, the open serial is matched against both recorded serials
// first, which can switch the role. After that, a role with no recorded serial accepts the
// controller, and a role bound to another serial refuses it.
void TestStatus::checkDevicePresent(bool selectResult)
{
    if (!selectResult) {
        const int recorded = m_mode == talkerRole ? talkerSerial : listenerSerial;
        // noSerial stands in when there is no controller, so a recorded serial always differs from
        // it and the expected-serial text is shown.
        const int open = controller ? controller->controllerSerialNumber() : noSerial;
        if (recorded != noSerial && recorded != open)
            showControllerError(tr("Expected controller with serial Number: ")
                                    + QString::number(recorded),
                                noSerial);
        else
            showControllerError(tr("No Controller found!"), noSerial);
        return;
    }

    const int serial = controller ? controller->controllerSerialNumber() : noSerial;
    // An unknown serial (-1) never matches a role that has none recorded yet.
    if (serial != noSerial && serial == listenerSerial) {
        m_mode = listenerRole;
        enableListenerInputs();
        disableTalkerInputs();
    } else if (serial != noSerial && serial == talkerSerial) {
        m_mode = talkerRole;
        disableListenerInputs();
        enableTalkerInputs();
    } else if (m_mode == listenerRole && listenerSerial == noSerial) {
        enableListenerInputs();
        disableTalkerInputs();
    } else if (m_mode == talkerRole && talkerSerial == noSerial) {
        disableListenerInputs();
        enableTalkerInputs();
    } else if ((m_mode == listenerRole && listenerSerial != noSerial)
               || (m_mode == talkerRole && talkerSerial != noSerial)) {
        // Another controller than the one this role ran on: results from its
        // cards would be mixed into the job, so it is not accepted.
        refuseController(serial);
        return;
    }
    // Acceptance forgets any earlier refusal, so a later mismatch asks again.
    refusedSerial = noSerial;

    if (saveRequested && !gpsIdle) {
        // The open goes on to select a path once this returns: a save
        // waiting for a fix has it select the GPS (selecting it from here
        // would be overtaken by the line cards).
        log(QStringLiteral("gps selected"));
        controller->setGpsOnOpen(true);
    }
}

// Example: controller 5678 is refused and Try Again sets refusedSerial to 5678; when 5678 comes
// back, the role's inputs are disabled and the status bar explains, instead of asking again.
void TestStatus::refuseController(int serial)
{
    const int recorded = m_mode == talkerRole ? talkerSerial : listenerSerial;
    if (serial != noSerial && serial == refusedSerial) {
        // "Try Again" found the same controller: asking once more would only
        // bring the same box back. The role waits for its own controller.
        refusedSerial = noSerial;
        disableCurrentRoleInputs();
        statusBar()->showMessage(tr("Controller %1 is not the %2's controller %3: plug that one "
                                    "in to go on with the %2.")
                                     .arg(serial)
                                     .arg(m_mode.toLower())
                                     .arg(recorded));
        return;
    }
    showControllerError(tr("Expected controller with serial Number: ") + QString::number(recorded),
                        serial);
}

// exec() runs a nested event loop, so controller signals can arrive while the box is up;
// controllerErrorShown keeps a second box from opening meanwhile. Try Again reopens the device,
// the other-role button switches roles, and Cancel disables the role's inputs.
void TestStatus::showControllerError(const QString &text, int openSerial)
{
    if (controllerErrorShown)
        return;
    controllerErrorShown = true;
    QMessageBox box(QMessageBox::Warning, tr("Controller Error"), text, QMessageBox::NoButton,
                    this);
    QPushButton *tryAgain = box.addButton(tr("Try Again"), QMessageBox::AcceptRole);
    tryAgain->setCheckable(true);
    box.addButton(tr("Cancel"), QMessageBox::RejectRole);
    // A controller that ran neither end, while the other end has none yet:
    // most likely the technician has walked to the far end with the laptop.
    const QString otherRole = m_mode == talkerRole ? listenerRole : talkerRole;
    const int otherSerial = m_mode == talkerRole ? listenerSerial : talkerSerial;
    QPushButton *useForOther = nullptr;
    // Extra guidance appears only when a real controller is open.
    if (openSerial != noSerial) {
        const int bothSerials[] = {listenerSerial, talkerSerial};
        // Offered only while the other role has no controller of its own.
        if (otherSerial == noSerial) {
            useForOther = box.addButton(tr("Use for ") + otherRole, QMessageBox::ActionRole);
            box.setInformativeText(tr("The controller plugged in (serial %1) has not run either "
                                      "end of this job. Plug in controller %2 to go on with "
                                      "the %3, or use this one for the %4.")
                                       .arg(openSerial)
                                       .arg(m_mode == talkerRole ? talkerSerial : listenerSerial)
                                       .arg(m_mode.toLower(), otherRole.toLower()));
        } else if (openSerial != bothSerials[0] && openSerial != bothSerials[1]) {
            box.setInformativeText(tr("The controller plugged in (serial %1) ran neither end of "
                                      "this job. Plug in the talker's controller %2 or the "
                                      "listener's controller %3.")
                                       .arg(openSerial)
                                       .arg(talkerSerial)
                                       .arg(listenerSerial));
        }
    }
    box.setDefaultButton(tryAgain);
    box.setModal(true);
    box.exec();
    controllerErrorShown = false;

    // The role switches without reopening the device, so the open controller goes on serving the
    // new role.
    if (useForOther && box.clickedButton() == useForOther) {
        refusedSerial = noSerial;
        m_mode = otherRole;
        if (m_mode == listenerRole) {
            disableTalkerInputs();
            enableListenerInputs();
        } else {
            disableListenerInputs();
            enableTalkerInputs();
        }
        return;
    }
    if (box.clickedButton() == tryAgain) {
        // Records the refused serial so that, if the same controller answers again,
        // refuseController stops asking.
        refusedSerial = openSerial;
        // Makes closeFieldUnit reopen even though the role already has a recorded serial.
        reopenRequested = true;
        chooseRole(m_mode);
    } else {
        refusedSerial = noSerial;
        disableCurrentRoleInputs();
    }
}

void TestStatus::disableCurrentRoleInputs()
{
    if (m_mode == talkerRole)
        disableTalkerInputs();
    else if (m_mode == listenerRole)
        disableListenerInputs();
}

// Both request flags are read and cleared first, so each request causes at most one reopen. The
// listener reopens when it has no serial, a save is pending, or a save just finished. The talker
// reopens only when it has no serial. Either role reopens on an explicit request.
void TestStatus::closeFieldUnit()
{
    log(QStringLiteral("closed"));
    const bool reopen = reopenRequested;
    reopenRequested = false;
    const bool afterSave = reopenAfterSave;
    reopenAfterSave = false;
    const bool listenerWantsController =
        m_mode == listenerRole && (listenerSerial == noSerial || saveRequested || afterSave);
    const bool talkerWantsController = m_mode == talkerRole && talkerSerial == noSerial;
    if (!listenerWantsController && !talkerWantsController && !(reopen && !m_mode.isEmpty()))
        return;
    // The controller may be gone, so it is made again before startup.
    if (!controller)
        createController();
    controller->onReqDefaultStartup();
}

void TestStatus::captureError(int errorCode)
{
    log(QStringLiteral("errorCode: ") + QString::number(errorCode));
    if (errorCode == errorCodeIo) {
        log(QStringLiteral("re-rescanned"));
        emit notifyRescan();
    } else if (errorCode == errorCodeNoReply) {
        showLineCardsError();
    }
}

void TestStatus::showLineCardsError()
{
    // Same guard as for the controller box: one line cards box at a time.
    if (lineCardsErrorShown)
        return;
    lineCardsErrorShown = true;
    QMessageBox box(QMessageBox::Warning, tr("Line Cards Error!"),
                    tr("No Line Cards attached or controller not turned on, press Try Again"),
                    QMessageBox::NoButton, this);
    QPushButton *tryAgain = box.addButton(tr("Try Again"), QMessageBox::AcceptRole);
    tryAgain->setCheckable(true);
    box.addButton(tr("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(tryAgain);
    box.setModal(true);
    box.exec();
    lineCardsErrorShown = false;

    // Any answer other than Try Again ends the busy cursor and waits for the user.
    if (box.clickedButton() != tryAgain) {
        showNormalCursor();
        return;
    }
    // A recount is what the role's "Recount LC" button does.
    if (m_mode == talkerRole)
        ui->TalkerRetry->toggle();
    else if (m_mode == listenerRole)
        ui->ListenerRetry->toggle();
}

void TestStatus::commitListenerCells()
{
    // The count each call returns is not needed here.
    for (const ResultRows &rows : qAsConst(job->listener.rows))
        commitResultRows(rows);
}

void TestStatus::closeEvent(QCloseEvent *event)
{
    QString question = tr("Are you sure you want to exit? Any unsaved changes will be lost!");
    // With a save pending and the GPS idle, the window closes without asking.
    if (saveRequested) {
        if (gpsIdle) {
            event->accept();
            return;
        }
        // The save still waits for a GPS fix that will not come once the
        // window is gone: the job is written now, as the auto-save writes it,
        // without the GPS stamp.
        if (saveToDefaultPath(QString())) {
            saveRequested = false;
            gpsIdle = true;
            event->accept();
            return;
        }
        question = tr("The results could not be written to ")
            + QDir::toNativeSeparators(exporter->lastSavePath()) + QStringLiteral(". ")
            + question;
    }
    // With no pending save, or a failed one, the user must confirm, and No is the default.
    QMessageBox box(QMessageBox::Warning, tr("Exit"), question, QMessageBox::Yes | QMessageBox::No,
                    this);
    box.setDefaultButton(QMessageBox::No);
    box.setModal(true);
    if (box.exec() == QMessageBox::Yes)
        event->accept();
    else
        event->ignore();
}

// The box is parented to about when given, otherwise to this window. It is non-modal and deletes
// itself when closed. The caller still has to show it.
QMessageBox *TestStatus::makeBox(QMessageBox::Icon icon, const QString &title,
                                 const QString &text, QWidget *about)
{
    auto *box = new QMessageBox(icon, title, text, QMessageBox::NoButton, about ? about : this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    // Forget boxes the user has closed, keep the rest for the destructor.
    openBoxes.removeAll(QPointer<QMessageBox>());
    openBoxes.append(box);
    return box;
}

// The flag keeps at most one override on the application's cursor stack, so repeated calls never
// need repeated restores.
void TestStatus::showBusyCursor()
{
    if (busyCursor)
        return;
    busyCursor = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void TestStatus::showNormalCursor()
{
    if (!busyCursor)
        return;
    busyCursor = false;
    QApplication::restoreOverrideCursor();
}

void TestStatus::log(const QString &line) const
{
    // noquote prints the text without surrounding quotes.
    qCDebug(lcMapper).noquote() << line;
}

void TestStatus::replaceJob(std::unique_ptr<Job> next)
{
    // The model goes before the old job is replaced, since it borrows that job's cells.
    releaseResultsModel();
    // A null next still leaves a fresh, empty Job, so job is never null afterwards.
    job = next ? std::move(next) : std::make_unique<Job>();
    // The per-job counting and ready flags start over for the new job.
    talkerCounted = false;
    talkerReadyShown = false;
    listenerIdentifiedCable.clear();
    listenerCounted = false;
    listenerReadyShown = false;
}

void TestStatus::releaseResultsModel()
{
    // The table models only borrow the cells; they go before the cells do.
    if (QAbstractItemModel *model = ui->ResultsTable->model()) {
        // setModel does not delete the old selection model, so it is deleted here; the view drops
        // both pointers before either is deleted.
        QItemSelectionModel *selection = ui->ResultsTable->selectionModel();
        ui->ResultsTable->setModel(nullptr);
        delete selection;
        delete model;
    }
}

void TestStatus::freeLooseCells()
{
    // With no loose cells the table and its model stay as they are.
    if (!job->hasLooseCells())
        return;
    // The caller draws the table again.
    releaseResultsModel();
    job->freeLooseCells();
}
