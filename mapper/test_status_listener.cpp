// TestStatus: the listener run. The user picks the cable and the start pair,
// the window has the controller identify the line cards, counts them (one row
// of cells per card) and, while listening, turns every listen report into
// cell texts and statuses and counts the errors.

#include "mapper/test_status.h"

#include "link/line_card_info.h"
#include "link/vr880_controller.h"
#include "mapper/confirm_dialog.h"
#include "mapper/line_card_rules.h"
#include "mapper/listen_rules.h"
#include "mapper/pair_mapping.h"
#include "mapper/table_cell_delegate.h"
#include "mapper/test_item.h"
#include "ui_test_status.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSet>

#include <climits>

namespace {
const QString cableX = CableKey::X;
const QString cableC = CableKey::C;
const QString cableXC = CableKey::XC;
const QString legA = QStringLiteral("A");
const QString legB = QStringLiteral("B");
// Applied to every card's reported address before it is used to find or file its row, both while
// counting and while listening, so both paths use the same value.
constexpr int identityMask = kIdentifyXCableBit - 1;
} // namespace

// Kept on the window so callers can reach the listen rules' threshold through it; it only forwards
// the frame interval in microseconds and the slot count.
int TestStatus::frameThreshold(int frameIntervalUs, int slotCount)
{
    return ListenRules::frameThreshold(frameIntervalUs, slotCount);
}

// Null when the table has no model yet or holds a model of another type, so callers must check
// before use.
TestItem *TestStatus::resultsModel() const
{
    return qobject_cast<TestItem *>(ui->ResultsTable->model());
}

// ------------------------------------------------------------ cable and start

void TestStatus::on_ListenerCableX_toggled(bool checked)
{
    // Unchecking does nothing here; the slot only reacts to a cable being chosen.
    if (!checked)
        return;
    // With C not chosen, X becomes the input at once and the cards are identified; when C is
    // already chosen, the user must first confirm the switch.
    if (!ui->ListenerCableC->isChecked()) {
        listenerCable = cableX;
        listenerIdentifiedCable = cableX;
        identify_listenerStartPair();
        return;
    }
    chooseListenerCable(cableX);
}

void TestStatus::on_ListenerCableC_toggled(bool checked)
{
    // Mirrors the X slot: an uncheck is ignored.
    if (!checked)
        return;
    // With X not chosen, C becomes the input at once and the cards are identified; when X is
    // already chosen, the user must first confirm the switch.
    if (!ui->ListenerCableX->isChecked()) {
        listenerCable = cableC;
        listenerIdentifiedCable = cableC;
        identify_listenerStartPair();
        return;
    }
    chooseListenerCable(cableC);
}

void TestStatus::chooseListenerCable(const QString &cable)
{
    QPushButton *chosen = cable == cableX ? ui->ListenerCableX : ui->ListenerCableC;
    QPushButton *other = cable == cableX ? ui->ListenerCableC : ui->ListenerCableX;
    // The warning names the cable that is already the input, which is the other one.
    const QString text = cable == cableX ? tr("C Cable already set as input!")
                                         : tr("X Cable already set as input!");
    QMessageBox box(QMessageBox::Warning, tr("Warning!"), text, QMessageBox::NoButton,
                    this);
    QPushButton *ok = box.addButton(tr("OK"), QMessageBox::AcceptRole);
    box.addButton(tr("CANCEL"), QMessageBox::RejectRole);
    box.setModal(true);
    box.exec();
    // Cancel or closing the box undoes the new choice; the resulting toggled(false) returns early,
    // so nothing else runs.
    if (box.clickedButton() != ok) {
        chosen->setChecked(false);
        return;
    }
    // Committed before the cable changes, so the cells kept are those of the cable being left.
    commitListenerCells();
    listenerCable = cable;
    listenerIdentifiedCable = cable;
    // One cable is the input at a time: the other is free to be chosen again.
    {
        // Blocked so that unchecking the old cable does not run its toggled slot while the switch
        // is under way.
        const QSignalBlocker blocker(other);
        other->setChecked(false);
    }
    other->setEnabled(true);
    identify_listenerStartPair();
    emit notifyChangeColorButtons(QString());
}

void TestStatus::identify_listenerStartPair()
{
    // The chosen cable button is disabled so it cannot be pressed again, and its view switch is
    // checked so the table shows that cable.
    if (listenerCable == cableC) {
        ui->ListenerCableC->setEnabled(false);
        ui->ListenerCableCSwitch->setChecked(true);
        ui->ListenerCableXSwitch->setChecked(false);
    } else if (listenerCable == cableX) {
        ui->ListenerCableX->setEnabled(false);
        ui->ListenerCableXSwitch->setChecked(true);
        ui->ListenerCableCSwitch->setChecked(false);
    }
    // The start pair is read from the spin box now, so the identify address always follows what
    // the user sees.
    job->listener.startPair[listenerCable] = ui->ListenerStartPair->value();
    // Cleared so that the next full round of card reports enables Start again and restores the
    // cursor.
    listenerReadyShown = false;
    if (controller) {
        controller->onReqResumeComms();
        // The listener never sets the X-cable flag in the address; only the start pair decides it.
        controller->onReqCmdIdentify(
            identifyAddress(job->listener.startPair.value(listenerCable), false));
    }
    // A first identify also begins the test when no start time is shown yet.
    if (ui->StartTime->text().isEmpty())
        on_TestBegin();
    ui->ListenerRetry->setEnabled(true);
    // The busy cursor stays until fillInitialListenerValues or updateListenerValues restores it.
    showBusyCursor();
}

void TestStatus::on_ListenerStartPair_editingFinished()
{
    const bool xChosen = ui->ListenerCableX->isChecked();
    const bool cChosen = ui->ListenerCableC->isChecked();
    const int startPair = ui->ListenerStartPair->value();

    // toggle() unchecks each button; their toggled(false) slots return early, so both end up free
    // and unchecked.
    if (xChosen && cChosen) {
        // Both cables at once cannot be the input: the user chooses again.
        for (QPushButton *cable : {ui->ListenerCableX, ui->ListenerCableC}) {
            cable->setEnabled(true);
            cable->toggle();
        }
        return;
    }
    // Only a new start pair on the cable already in use counts as moving the cards; the same
    // number typed again does nothing.
    if ((listenerCable == cableX && xChosen) || (listenerCable == cableC && cChosen)) {
        if (startPair == job->listener.startPair.value(listenerCable))
            return;
        emit notifyChangeColorButtons(QString());
        // Moving the cards along the cable: rows already committed are part
        // of the job and stay; only rows never measured are dropped.
        if (listenerCounted)
            removeListenerRows(listenerCable, 0, true);
        QRadioButton *viewSwitch =
            listenerCable == cableX ? ui->ListenerCableXSwitch : ui->ListenerCableCSwitch;
        viewSwitch->setChecked(true);
        job->listener.startPair[listenerCable] = startPair;
        commitListenerCells();
        listenerReadyShown = false;
        if (controller) {
            controller->onReqResumeComms();
            log(QStringLiteral("startPair: ") + QString::number(startPair));
            controller->onReqCmdIdentify(identifyAddress(startPair, false));
        }
        showBusyCursor();
        // The table is rebuilt so the dropped rows vanish before the new cards report.
        loadInitialListenerTable();
        return;
    }
    // With no cable chosen, the number is stored and both cables are offered; no identify is sent
    // until a cable is picked.
    if (!xChosen && !cChosen) {
        job->listener.startPair[listenerCable] = startPair;
        if (controller)
            controller->onReqResumeComms();
        ui->ListenerCableX->setEnabled(true);
        ui->ListenerCableC->setEnabled(true);
    }
}

void TestStatus::removeListenerRows(const QString &cable, int fromStartPair, bool keepCommitted)
{
    // "XC" rows are filed under both cable letters and go from both.
    const QStringList keys =
        cable == cableXC ? QStringList{cableX, cableC, cableXC} : QStringList{cable};
    // Cards of the listed keys from fromStartPair onward are removed; with keepCommitted set, rows
    // that were already committed stay in the job.
    job->removeCards(JobRole::Listener, keys, fromStartPair, keepCommitted);
    // listenerCounted stays true while any of the keys still holds a card, so a later start-pair
    // change still removes rows.
    bool anyLeft = false;
    for (const QString &key : keys)
        anyLeft = anyLeft || job->listener.hasCards(key);
    if (!anyLeft)
        listenerCounted = false;
    // Loose cells are freed and errors recounted after every removal, so the error total never
    // counts cells whose rows are gone.
    freeLooseCells();
    recountErrors();
}

void TestStatus::on_ListenerRetry_toggled(bool checked)
{
    Q_UNUSED(checked)
    showBusyCursor();
    // Only rows from the shown start pair on are dropped, and committed ones stay, so a retry
    // recounts just the cards under test.
    removeListenerRows(listenerCable, ui->ListenerStartPair->value(), true);
    listenerReadyShown = false;
    loadInitialListenerTable();
    if (controller) {
        controller->onReqResumeComms();
        const int startPair = job->listener.startPair.value(listenerCable);
        // No identify is sent for a start pair below 1, which means none was ever stored for this
        // cable.
        if (startPair >= 1)
            controller->onReqCmdIdentify(identifyAddress(startPair, false));
    }
}

// ------------------------------------------------------------------- views

QString TestStatus::displayedListenerKey() const
{
    // Under "XC" the key comes from the view switches: X when its switch is checked, otherwise C,
    // including when neither is checked.
    if (listenerCable != cableXC)
        return listenerCable;
    return ui->ListenerCableXSwitch->isChecked() ? cableX : cableC;
}

void TestStatus::loadInitialListenerTable()
{
    const QString key = displayedListenerKey();
    // The table always shows the displayed key's rows, with the block starts that key's cards
    // began at.
    showRows(job->listener.rows.value(key), listenerWidth, job->listener.blockStarts(key));
    // After New Job no role is chosen until the user picks one.
    if (!m_mode.isEmpty())
        m_mode = listenerRole;
    // The error filter is reapplied because the new model's rows are all visible.
    applyErrorFilter();
}

void TestStatus::showRows(const ResultRows &rows, int columns, const QMap<int, int> &blockStarts)
{
    // The old model and selection model are kept until the view has switched, because the view
    // still uses them until setModel returns.
    QAbstractItemModel *oldModel = ui->ResultsTable->model();
    QItemSelectionModel *oldSelection = ui->ResultsTable->selectionModel();
    auto *model = new TestItem(rows, columns, blockStarts);
    ui->ResultsTable->setModel(model);
    // setModel leaves the old selection model to its owner, so it is deleted here along with the
    // old model.
    delete oldSelection;
    delete oldModel;
    // The delegate is rebuilt only when there is none or the font size changed since it was made.
    if (!cellDelegate || cellDelegate->fontPixelSize() != fontSize) {
        auto *delegate = new TableCellDelegate(fontSize, this);
        ui->ResultsTable->setItemDelegate(delegate);
        delete cellDelegate;
        cellDelegate = delegate;
    }
    ui->ResultsTable->setShowGrid(true);
}

void TestStatus::on_ListenerLayoutDropdown_currentTextChanged(QString arg1)
{
    Q_UNUSED(arg1)
    updateCommittedTestErrorStatus();
    if (m_mode == listenerRole)
        loadInitialListenerTable();
}

void TestStatus::on_ListenerCableXSwitch_toggled(bool checked)
{
    if (!checked)
        return;
    // The four view switches are cleared by hand with auto-exclusivity off, so this switch ends up
    // the only one checked across both roles.
    for (QRadioButton *other : {ui->TalkerCableXSwitch, ui->TalkerCableCSwitch,
                                ui->ListenerCableCSwitch}) {
        other->setAutoExclusive(false);
        other->setChecked(false);
    }
    // Under "XC" the cable stays "XC" and the switch alone picks the view; otherwise the cable
    // follows the switch.
    if (listenerCable != cableXC)
        listenerCable = cableX;
    updateCommittedTestErrorStatus();
    loadInitialListenerTable();
    commitListenerCells();
}

void TestStatus::on_ListenerCableCSwitch_toggled(bool checked)
{
    if (!checked)
        return;
    for (QRadioButton *other : {ui->TalkerCableXSwitch, ui->TalkerCableCSwitch,
                                ui->ListenerCableXSwitch}) {
        other->setAutoExclusive(false);
        other->setChecked(false);
    }
    if (listenerCable != cableXC)
        listenerCable = cableC;
    updateCommittedTestErrorStatus();
    loadInitialListenerTable();
    commitListenerCells();
}

// ---------------------------------------------------------- counting cards

void TestStatus::showCannotListen()
{
    // The box is kept so that later card reports can see it is still open and be ignored.
    cannotListenBox = makeBox(QMessageBox::Warning, tr("Cannot Listen"),
                              tr("This kind of linecard hardware is not compatible with the "
                                 "software."));
    cannotListenBox->addButton(tr("OK"), QMessageBox::AcceptRole);
    cannotListenBox->show();
}

void TestStatus::fillInitialListenerValues(int card)
{
    const LineCardInfo *info = controller ? controller->lineCardInfo(card) : nullptr;
    if (!info)
        return;
    // While the incompatibility warning is open, every card report is ignored.
    if (cannotListenBox && cannotListenBox->isVisible())
        return;
    // An incompatible card warns once and deselects the cards; later reports find the box already
    // made and are only dropped.
    if (m_mode == listenerRole && !LineCardRules::listenerAccepts(info->blockPairCount)) {
        if (!cannotListenBox) {
            showCannotListen();
            controller->onReqDeselectLineCards();
            showNormalCursor();
        }
        return;
    }
    const bool cableChosen = ui->ListenerCableX->isChecked() || ui->ListenerCableC->isChecked();
    // A 4-wire card under a single cable with a start pair switches the run to "XC"; the
    // start-pair check below then reads the "XC" entry that listenToBothWirePairs has just set.
    if (m_mode == listenerRole && cableChosen && LineCardRules::isFourWireCard(info->wiresPerPair)
        && listenerCable != cableXC && job->listener.startPair.value(listenerCable) >= 1)
        listenToBothWirePairs();
    if (!cableChosen || m_mode != listenerRole
        || job->listener.startPair.value(listenerCable) < 1)
        return;

    QList<int> &upgradeSerials = job->listener.upgradeSerials;
    // Each serial that needs an upgrade is listed once, however often its card reports.
    if (LineCardRules::needsFirmwareUpgrade(info->firmwareVersion)
        && !upgradeSerials.contains(int(info->serialNumber)))
        upgradeSerials.append(int(info->serialNumber));

    const int address = info->cardAddress & identityMask;
    const QStringList keys = CableKey::listenerRowKeys(listenerCable);
    // The address is looked up under the first row key only; an address not found there is a card
    // reported for the first time.
    if (job->listener.cardWithAddress(keys.first(), address) < 0) {
        const QString layout = effectiveLayoutName(ui->TalkerLayoutDropdown->currentText(),
                                                   ui->ListenerLayoutDropdown->currentText());
        // Under "XC" each wire pair of a 4-wire card has cells of its own.
        for (const QString &key : keys) {
            ResultRow row;
            // One cell per pair of the card's block; for example, address 5 with 3 block pairs
            // expects pairs 5, 6 and 7, each heard from leg A to leg B on the same key.
            for (int i = 0; i < info->blockPairCount; ++i) {
                ResultCell *cell = job->newCell();
                cell->setExpected(
                    PairMapping(address + i, legA, address + i, legB, key, key, layout));
                row.append(cell);
            }
            job->addCard(JobRole::Listener, key, address, address, row);
        }
        // listenToBothWirePairs is not called again for this card because listenerCable is now
        // "XC".
        listenerCounted = true;
        listenerReadyShown = false;
        emit initialListenerValuesAdded();
        return;
    }

    // A counted card reports again: every card has answered.
    if (listenerReadyShown)
        return;
    // Set so the rest of this round of repeat reports returns early: Start is offered and fast
    // frames are requested once per identify.
    listenerReadyShown = true;
    emit notifyEnableListenerButtons(QStringLiteral("Start"));
    controller->onReqCmdFastFrames();
    showNormalCursor();
    if (!upgradeSerials.isEmpty())
        showUpgradeNotice(tr("The following line card(s) require a firmware upgrade"),
                          tr("Line card serial number ending in: "), upgradeSerials);
}

void TestStatus::listenToBothWirePairs()
{
    // A 4-wire splitter card hears both wire pairs of every pair: the first
    // in its first listen list, filed under "C", the second in its second
    // list, filed under "X"; the view switches choose which is shown. Cards
    // counted under the one cable are counted again for both.
    job->listener.startPair[cableXC] = job->listener.startPair.value(listenerCable);
    // Uncommitted rows of the single cable go, and the cable becomes "XC", so the cards are
    // counted again for both keys.
    removeListenerRows(listenerCable, 0, true);
    listenerCable = cableXC;
    listenerIdentifiedCable = cableXC;
}

// ----------------------------------------------------------- listen results

void TestStatus::updateListenerValues(int card)
{
    showNormalCursor();
    if (!controller)
        return;
    // The first controller to send listen results becomes the listener's controller, and the
    // Listener button is disabled from then on.
    if (listenerSerial == noSerial) {
        listenerSerial = controller->controllerSerialNumber();
        ui->Listener->setEnabled(false);
    }
    const LineCardInfo *info = controller->lineCardInfo(card);
    if (!info)
        return;

    QString key;
    const QList<PairListenResult> *results = nullptr;
    if (listenerCable != cableXC) {
        // Results that arrive after the cable changed, but before the cards were identified on it,
        // are dropped.
        if (listenerCable != listenerIdentifiedCable)
            return;
        key = listenerCable;
        results = &info->listen1;
    } else if (ui->ListenerCableXSwitch->isChecked()) {
        key = cableX;
        results = &info->listen2;
    } else {
        key = cableC;
        results = &info->listen1;
    }

    const int address = info->cardAddress & identityMask;
    const int counted = job->listener.cardWithAddress(key, address);
    // A report from a card not counted under this key is ignored.
    if (counted < 0)
        return;
    const CountedCard countedCard = job->listener.cards.value(key).at(counted);
    const int rowIndex = countedCard.index;
    const ResultRows &rows = job->listener.rows[key];
    // A stale row index, for example after rows were removed, is skipped instead of read.
    if (rowIndex < 0 || rowIndex >= rows.size())
        return;
    const ResultRow &row = rows.at(rowIndex);

    const QString layout = effectiveLayoutName(ui->TalkerLayoutDropdown->currentText(),
                                               ui->ListenerLayoutDropdown->currentText());
    const int threshold =
        ListenRules::frameThreshold(controller->lastFrameInterval(), controller->slotCount());

    // Cells and results are paired by position; whichever list is shorter decides how many are
    // updated.
    for (int i = 0; i < row.size() && i < results->size(); ++i) {
        ResultCell *cell = row.at(i);
        const PairListenResult &result = results->at(i);

        // The counters are advanced from the flags and totals of both legs and stored back before
        // judging, so the verdict sees this report's counts.
        const ListenRules::Counters counters =
            ListenRules::step(ListenRules::Counters::of(*cell), result.flagsA, result.flagsB,
                              result.totalA, result.totalB, threshold);
        counters.storeIn(*cell);
        const CellState previous = cell->state();
        // The pair judged is the card's start pair plus the column; for example, start pair 10 in
        // column 3 is pair 13.
        ListenRules::Verdict verdict = ListenRules::judge(
            countedCard.startPair + i, key, result.valueA, result.valueB, result.flagsA,
            result.flagsB, counters, threshold, layout, cell->committed(), previous);

        // The texts are replaced only when the verdict changes them; the state is always set.
        if (verdict.textChanges) {
            cell->setExpected(std::move(verdict.expected));
            cell->setHeard(std::move(verdict.heard));
            cell->setText(std::move(verdict.text));
        }
        cell->setState(verdict.status);

        // The change is -1, 0 or +1 as the cell leaves or enters an error state, so errorCells
        // holds only rows that still have an error cell.
        const int change = ListenRules::errorCountChange(previous, verdict.status);
        if (change < 0) {
            QMap<int, QSet<int>> &cells = job->errorCells[key];
            cells[rowIndex].remove(i);
            if (cells[rowIndex].isEmpty())
                cells.remove(rowIndex);
        } else if (change > 0) {
            job->errorCells[key][rowIndex].insert(i);
        }
        job->errorCount += change;
    }

    // The same delegate check as in showRows, so a font-size change also applies while results
    // come in.
    if (!cellDelegate || cellDelegate->fontPixelSize() != fontSize) {
        auto *delegate = new TableCellDelegate(fontSize, this);
        ui->ResultsTable->setItemDelegate(delegate);
        delete cellDelegate;
        cellDelegate = delegate;
    }
    ui->ResultsTable->viewport()->update();
    ui->ErrorsNumber->setText(QString::number(job->errorCount));
    // The filter is reapplied only while it is on, because a cell may have just entered or left
    // the error set.
    if (ui->ErrorButton->isChecked())
        applyErrorFilter();
    emit notifyEnableListenerButtons(QStringLiteral("Save"));
}

void TestStatus::updateCommittedTestErrorStatus()
{
    const QString key = displayedListenerKey();
    const QString layout = effectiveLayoutName(ui->TalkerLayoutDropdown->currentText(),
                                               ui->ListenerLayoutDropdown->currentText());
    // Without a controller the threshold is 0.
    const int threshold = controller
        ? ListenRules::frameThreshold(controller->lastFrameInterval(), controller->slotCount())
        : 0;
    bool changed = false;
    for (const ResultRow &row : job->listener.rows.value(key)) {
        for (ResultCell *cell : row) {
            // Only committed cells are judged again: live cells are judged by the next listen
            // report.
            if (!cell->committed())
                continue;
            const ListenRules::Verdict verdict = ListenRules::rederiveCommitted(
                *cell, ListenRules::Counters::of(*cell), threshold, layout);
            cell->setExpected(verdict.expected);
            cell->setHeard(verdict.heard);
            if (verdict.textChanges)
                cell->setText(verdict.text);
            if (cell->state() != verdict.status)
                changed = true;
            cell->setState(verdict.status);
        }
    }
    // The errors are recounted only when some committed cell changed state.
    if (changed)
        recountErrors();
}

void TestStatus::recountErrors()
{
    job->recountErrors();
    // The errors label stays blank until it has shown a number or there is an error to show.
    if (!ui->ErrorsNumber->text().isEmpty() || job->errorCount != 0)
        ui->ErrorsNumber->setText(QString::number(job->errorCount));
}

// --------------------------------------------------------------- run buttons

void TestStatus::on_ListenerStartButton_clicked()
{
    // Under "XC" the C view is shown at the start; checking its switch runs its slot, which also
    // clears the X switch.
    if (listenerCable == cableXC) {
        ui->ListenerCableXSwitch->setAutoExclusive(false);
        ui->ListenerCableXSwitch->setChecked(false);
        ui->ListenerCableCSwitch->setChecked(true);
    }
    if (controller) {
        controller->onReqResumeComms();
        controller->onReqCmdListen();
    }
    loadInitialListenerTable();
    emit notifyChangeColorButtons(QStringLiteral("Start"));
    ui->ListenerStartButton->setEnabled(false);
    ui->ListenerPauseButton->setEnabled(true);
}

void TestStatus::on_ListenerPauseButton_clicked()
{
    if (controller)
        controller->onReqPauseComms();
    ui->ListenerPauseButton->setEnabled(false);
    ui->ListenerStartButton->setEnabled(true);
    // Pausing commits what was heard and reloads the table so the committed cells are shown.
    commitListenerCells();
    loadInitialListenerTable();
    emit notifyChangeColorButtons(QStringLiteral("Pause"));
}

void TestStatus::on_ListenerSaveButton_clicked()
{
    // Saving needs both the exchange and the site; the dialog saying so replaces any earlier one.
    if (ui->ListenerExchangeEdit->text().isEmpty() || ui->ListenerSiteEdit->text().isEmpty()) {
        delete confirmDialog.data();
        confirmDialog = new ConfirmDialog(this);
        confirmDialog->setMessage(
            tr("Please fill the Listener Exchange and Site details to save the results!"));
        confirmDialog->show();
        return;
    }
    emit notifyChangeColorButtons(QStringLiteral("Save"));
    saveRequested = true;
    if (controller)
        controller->onReqPauseComms();
    commitListenerCells();
    refreshTalkerCells(cableX);
    refreshTalkerCells(cableC);
    loadInitialListenerTable();
    if (controller) {
        // The flag is set before the clean slate, so the close that follows is taken as part of a
        // save.
        reopenAfterSave = true;
        controller->onReqCleanSlate();
    }
    clockTimer.stop();
    // Without a latitude shown, the export waits for a GPS fix; otherwise it runs at once.
    if (ui->LatText->text().isEmpty())
        gpsIdle = false; // the save waits for a fix
    else
        exportTests();
}

void TestStatus::enableListenerButtons(QString text)
{
    // "Next" and "Save" both enable the Save button; any other text enables nothing.
    if (text == QLatin1String("Start"))
        ui->ListenerStartButton->setEnabled(true);
    else if (text == QLatin1String("Pause"))
        ui->ListenerPauseButton->setEnabled(true);
    else if (text == QLatin1String("Next") || text == QLatin1String("Save"))
        ui->ListenerSaveButton->setEnabled(true);
}

// ------------------------------------------------------ filters and panels

void TestStatus::on_ErrorButton_toggled(bool checked)
{
    Q_UNUSED(checked)
    applyErrorFilter();
}

void TestStatus::applyErrorFilter()
{
    TestItem *model = resultsModel();
    if (!model)
        return;
    // Rows are hidden only in the listener role with the error button checked; otherwise every row
    // is shown again.
    const bool filter = ui->ErrorButton->isChecked() && m_mode == listenerRole;
    QSet<int> errorDisplayRows;
    if (filter) {
        const QMap<int, QSet<int>> cells = job->errorCells.value(displayedListenerKey());
        for (auto it = cells.constBegin(); it != cells.constEnd(); ++it)
            for (int column : it.value()) {
                // Each error cell "row-column" is mapped to its place in the view; for example,
                // "2-5" shown as "7-1" keeps display row 7 visible. An empty key means the cell is
                // not in the view.
                const QString view = model->viewKeyFor(QString::number(it.key()) + QLatin1Char('-')
                                                       + QString::number(column));
                if (!view.isEmpty())
                    errorDisplayRows.insert(view.section(QLatin1Char('-'), 0, 0).toInt());
            }
    }
    for (int r = 0; r < model->rowCount(); ++r)
        ui->ResultsTable->setRowHidden(r, filter && !errorDisplayRows.contains(r));
}

void TestStatus::on_DataInputButton_toggled(bool checked)
{
    for (QWidget *panel : {static_cast<QWidget *>(ui->ListenerWidget),
                           static_cast<QWidget *>(ui->SiteInputWidget),
                           static_cast<QWidget *>(ui->TalkerWidget)})
        panel->setVisible(!checked);
    // While checked, the three input panels are hidden and the button shows "+" to bring them
    // back.
    ui->DataInputButton->setText(checked ? QStringLiteral("+") : QStringLiteral("-"));
}
