// TestStatus: the listener run. The user picks the cable and the start pair,
// the window has the controller identify the line cards, counts them (one row
// of cells per card) and, while listening, turns every listen report into
// cell texts and statuses and counts the errors.

#include "mapper/test_status.h"

#include "link/line_card_info.h"
#include "link/vr880_controller.h"
#include "mapper/confirm_dialog.h"
#include "mapper/line_card_rules.h"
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
const QString cableX = QStringLiteral("X");
const QString cableC = QStringLiteral("C");
const QString cableXC = QStringLiteral("XC");
const QString legA = QStringLiteral("A");
const QString legB = QStringLiteral("B");
const QString noPair = QStringLiteral("?");
const QString noMark = QStringLiteral("-");
const QString success = QStringLiteral("/");
const QString nothingHeard = QStringLiteral("N/N");
const QChar slash = QLatin1Char('/');

// The leg flag byte that marks a report as a run-counter tick.
constexpr int runMarkerFlags = LineCard::kFlagExtraHigh;
// A leg counts as active when its identity counter moved by more than this
// between two checks.
constexpr qint64 activeCountStep = 10;
// About five seconds, in microseconds less one.
constexpr qint64 watchWindowUs = 4999999;
constexpr int identityMask = kIdentifyXCableBit - 1;

bool isOpenError(const QString &status)
{
    return status == CellStatus::Error || status == CellStatus::Absent;
}

bool isAnyError(const QString &status)
{
    return isOpenError(status) || status == CellStatus::ErrorCommitted
        || status == CellStatus::AbsentCommitted;
}

QString talkerPairColumn(bool padding, int heardRaw)
{
    if (padding)
        return kPaddingText;
    return heardRaw == 0 ? noPair : QString::number(heardRaw);
}

// What a cell shows: the talker pair it heard ("12"), or per leg the pair
// and a leg letter that is not the leg's own ("12B/12A", "11/?"). This is the
// text the result file rebuilds for the cell, so a saved job reopens showing
// what was on screen.
QString heardText(const PairMapping &expected, const PairMapping &heard)
{
    const QString a = talkerPairColumn(expected.isPaddingA(), heard.rawA);
    const QString b = talkerPairColumn(expected.isPaddingB(), heard.rawB);
    const QString markA = expected.label.section(slash, 0, 0);
    if (a == b && markA.isEmpty())
        return a;
    const QString letterA = heard.legA == legA ? QString() : heard.legA;
    const QString letterB = heard.legB == legB ? QString() : heard.legB;
    if (letterA.isEmpty() && letterB.isEmpty() && a != noPair && a == b)
        return a;
    return a + letterA + slash + b + letterB;
}

// Row-and-pair codes of a cell text under "NBN-Splitter (Row+Pair)".
QString rowPairCellText(const QString &text, const QString &status, const QString &comparison)
{
    const bool wholeText = status != CellStatus::Error
        || (comparison.section(slash, 0, 0) == QLatin1String("P")
            && comparison.section(slash, -1) == QLatin1String("P"))
        || !text.contains(slash);
    if (wholeText)
        return rowPairText(text);
    return rowPairText(text.section(slash, 0, 0)) + slash + rowPairText(text.section(slash, -1));
}

} // namespace

int TestStatus::frameThreshold(int frameIntervalUs, int slotCount)
{
    const qint64 product = qint64(frameIntervalUs) * slotCount;
    if (product < 1)
        return 0;
    return int(1 + watchWindowUs / product);
}

TestItem *TestStatus::resultsModel() const
{
    return qobject_cast<TestItem *>(ui->ResultsTable->model());
}

// ------------------------------------------------------------ cable and start

void TestStatus::on_ListenerCableX_toggled(bool checked)
{
    if (!checked)
        return;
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
    if (!checked)
        return;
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
    const QString text = cable == cableX ? tr("C Cable already set as input!")
                                         : tr("X Cable already set as input!");
    QMessageBox box(QMessageBox::Warning, tr("Warning!"), text, QMessageBox::NoButton,
                    this);
    QPushButton *ok = box.addButton(tr("OK"), QMessageBox::AcceptRole);
    box.addButton(tr("CANCEL"), QMessageBox::RejectRole);
    box.setModal(true);
    box.exec();
    if (box.clickedButton() != ok) {
        chosen->setChecked(false);
        return;
    }
    commitListenerCells();
    listenerCable = cable;
    listenerIdentifiedCable = cable;
    // One cable is the input at a time: the other is free to be chosen again.
    {
        const QSignalBlocker blocker(other);
        other->setChecked(false);
    }
    other->setEnabled(true);
    identify_listenerStartPair();
    emit notifyChangeColorButtons(QString());
}

void TestStatus::identify_listenerStartPair()
{
    if (listenerCable == cableC) {
        ui->ListenerCableC->setEnabled(false);
        ui->ListenerCableCSwitch->setChecked(true);
        ui->ListenerCableXSwitch->setChecked(false);
    } else if (listenerCable == cableX) {
        ui->ListenerCableX->setEnabled(false);
        ui->ListenerCableXSwitch->setChecked(true);
        ui->ListenerCableCSwitch->setChecked(false);
    }
    listenerStartPair[listenerCable] = ui->ListenerStartPair->value();
    listenerReadyShown = false;
    if (controller) {
        controller->onReqResumeComms();
        controller->onReqCmdIdentify(identifyAddress(listenerStartPair.value(listenerCable), false));
    }
    if (ui->StartTime->text().isEmpty())
        on_TestBegin();
    ui->ListenerRetry->setEnabled(true);
    showBusyCursor();
}

void TestStatus::on_ListenerStartPair_editingFinished()
{
    const bool xChosen = ui->ListenerCableX->isChecked();
    const bool cChosen = ui->ListenerCableC->isChecked();
    const int startPair = ui->ListenerStartPair->value();

    if (xChosen && cChosen) {
        // Both cables at once cannot be the input: the user chooses again.
        for (QPushButton *cable : {ui->ListenerCableX, ui->ListenerCableC}) {
            cable->setEnabled(true);
            cable->toggle();
        }
        return;
    }
    if ((listenerCable == cableX && xChosen) || (listenerCable == cableC && cChosen)) {
        if (startPair == listenerStartPair.value(listenerCable))
            return;
        emit notifyChangeColorButtons(QString());
        // Moving the cards along the cable: rows already committed are part
        // of the job and stay; only rows never measured are dropped.
        if (listenerCounted)
            removeListenerRows(listenerCable, 0, true);
        QRadioButton *viewSwitch =
            listenerCable == cableX ? ui->ListenerCableXSwitch : ui->ListenerCableCSwitch;
        viewSwitch->setChecked(true);
        listenerStartPair[listenerCable] = startPair;
        commitListenerCells();
        listenerReadyShown = false;
        if (controller) {
            controller->onReqResumeComms();
            log(QStringLiteral("startPair: ") + QString::number(startPair));
            controller->onReqCmdIdentify(identifyAddress(startPair, false));
        }
        showBusyCursor();
        loadInitialListenerTable();
        return;
    }
    if (!xChosen && !cChosen) {
        listenerStartPair[listenerCable] = startPair;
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
    QList<ResultCell *> removed;
    for (const QString &key : keys) {
        QList<int> &starts = listenerCardStart[key];
        removed += takeCardRows(listenerRows[key], starts, listenerCardIndex[key],
                                listenerCardPairs[key], listenerCardAddress[key], fromStartPair,
                                keepCommitted);
        if (starts.isEmpty())
            listenerCounted = false;
    }
    deleteUnreferenced(removed);
    recountErrors();
}

void TestStatus::on_ListenerRetry_toggled(bool checked)
{
    Q_UNUSED(checked)
    showBusyCursor();
    removeListenerRows(listenerCable, ui->ListenerStartPair->value(), true);
    listenerReadyShown = false;
    loadInitialListenerTable();
    if (controller) {
        controller->onReqResumeComms();
        const int startPair = listenerStartPair.value(listenerCable);
        if (startPair >= 1)
            controller->onReqCmdIdentify(identifyAddress(startPair, false));
    }
}

// ------------------------------------------------------------------- views

QString TestStatus::displayedListenerKey() const
{
    if (listenerCable != cableXC)
        return listenerCable;
    return ui->ListenerCableXSwitch->isChecked() ? cableX : cableC;
}

void TestStatus::loadInitialListenerTable()
{
    const QString key = displayedListenerKey();
    QMap<int, int> blockStarts;
    const QList<int> starts = listenerCardStart.value(key);
    for (int i = 0; i < starts.size(); ++i)
        blockStarts.insert(i, starts.at(i));
    showRows(listenerRows.value(key), listenerWidth, blockStarts);
    // After New Job no role is chosen until the user picks one.
    if (!m_mode.isEmpty())
        m_mode = listenerRole;
    applyErrorFilter();
}

void TestStatus::showRows(const ResultRows &rows, int columns, const QMap<int, int> &blockStarts)
{
    QAbstractItemModel *oldModel = ui->ResultsTable->model();
    QItemSelectionModel *oldSelection = ui->ResultsTable->selectionModel();
    auto *model = new TestItem(rows, columns, blockStarts);
    ui->ResultsTable->setModel(model);
    delete oldSelection;
    delete oldModel;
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
    for (QRadioButton *other : {ui->TalkerCableXSwitch, ui->TalkerCableCSwitch,
                                ui->ListenerCableCSwitch}) {
        other->setAutoExclusive(false);
        other->setChecked(false);
    }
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
    if (cannotListenBox && cannotListenBox->isVisible())
        return;
    if (m_mode == listenerRole && !LineCardRules::listenerAccepts(info->blockPairCount)) {
        if (!cannotListenBox) {
            showCannotListen();
            controller->onReqDeselectLineCards();
            showNormalCursor();
        }
        return;
    }
    if (!(ui->ListenerCableX->isChecked() || ui->ListenerCableC->isChecked())
        || m_mode != listenerRole || listenerStartPair.value(listenerCable) < 1)
        return;

    if (LineCardRules::needsFirmwareUpgrade(info->firmwareVersion)
        && !listenerUpgradeSerials.contains(int(info->serialNumber)))
        listenerUpgradeSerials.append(int(info->serialNumber));

    const int address = info->cardAddress & identityMask;
    const QStringList keys =
        listenerCable == cableXC ? QStringList{cableX, cableC} : QStringList{listenerCable};
    if (!listenerCardAddress.value(keys.first()).contains(address)) {
        ResultRow row;
        const QString layout = effectiveLayoutName(ui->TalkerLayoutDropdown->currentText(),
                                                   ui->ListenerLayoutDropdown->currentText());
        for (int i = 0; i < info->blockPairCount; ++i) {
            auto *cell = new ResultCell;
            const QString side = keys.size() == 1 ? listenerCable : cableX;
            cell->setExpected(PairMapping(address + i, legA, address + i, legB, side, side, layout));
            row.append(cell);
        }
        for (const QString &key : keys) {
            listenerCardStart[key].append(address);
            listenerCardIndex[key].append(listenerRows.value(key).size());
            listenerCardPairs[key].append(info->blockPairCount);
            listenerCardAddress[key].append(address);
            listenerRows[key].append(row);
        }
        listenerCounted = true;
        listenerReadyShown = false;
        emit initialListenerValuesAdded();
        return;
    }

    // A counted card reports again: every card has answered.
    if (listenerReadyShown)
        return;
    listenerReadyShown = true;
    emit notifyEnableListenerButtons(QStringLiteral("Start"));
    controller->onReqCmdFastFrames();
    showNormalCursor();
    if (!listenerUpgradeSerials.isEmpty())
        showUpgradeNotice(tr("The following line card(s) require a firmware upgrade"),
                          tr("Line card serial number ending in: "), listenerUpgradeSerials);
}

// ----------------------------------------------------------- listen results

void TestStatus::updateListenerValues(int card)
{
    showNormalCursor();
    if (!controller)
        return;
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
    const int counted = listenerCardAddress.value(key).indexOf(address);
    if (counted < 0)
        return;
    const int rowIndex = listenerCardIndex.value(key).value(counted, -1);
    const ResultRows &rows = listenerRows[key];
    if (rowIndex < 0 || rowIndex >= rows.size())
        return;
    const ResultRow &row = rows.at(rowIndex);
    const int start = listenerCardStart.value(key).value(counted);

    const QString layout = effectiveLayoutName(ui->TalkerLayoutDropdown->currentText(),
                                               ui->ListenerLayoutDropdown->currentText());
    const bool rowPairCodes = layout == LayoutName::NbnRowPair;
    const int threshold =
        frameThreshold(controller->lastFrameInterval(), controller->slotCount());

    for (int i = 0; i < row.size() && i < results->size(); ++i) {
        ResultCell *cell = row.at(i);
        const PairListenResult &result = results->at(i);

        cell->setRunCountA(result.flagsA == runMarkerFlags
                               ? (cell->runCountA() < INT_MAX ? cell->runCountA() + 1 : INT_MAX)
                               : 0);
        cell->setRunCountB(result.flagsB == runMarkerFlags
                               ? (cell->runCountB() < INT_MAX ? cell->runCountB() + 1 : INT_MAX)
                               : 0);
        int tick = cell->frameTick() < INT_MAX ? cell->frameTick() + 1 : INT_MAX;
        if (tick == threshold) {
            tick = 0;
            const qint64 totalA = qint32(result.totalA);
            const qint64 totalB = qint32(result.totalB);
            cell->setActiveA(totalA - cell->lastFrameA() > activeCountStep);
            cell->setActiveB(totalB - cell->lastFrameB() > activeCountStep);
            cell->setLastFrameA(int(totalA));
            cell->setLastFrameB(int(totalB));
        }
        cell->setFrameTick(tick);

        const int position = start + i;
        const QString side = key;
        PairMapping expected(position, legA, position, legB, side, side, layout);
        const PairMapping heard(result.valueA, legLetter(result.flagsA), result.valueB,
                                legLetter(result.flagsB), sideLetter(result.flagsA),
                                sideLetter(result.flagsB), layout);
        const QString label = expected.buildLabel(result.flagsA, result.flagsB, cell->runCountA(),
                                                  cell->runCountB(), threshold, cell->activeA(),
                                                  cell->activeB());
        const QString comparison = expected.compareWith(
            label.section(slash, 0, 0), label.section(slash, -1), heard.shownA, heard.shownB,
            heard.legA, heard.legB, heard.sideA, heard.sideB, layout);

        const QString previous = cell->status();
        QString status;
        if (cell->committed()) {
            status = TestItem::combineStatus(comparison, previous);
        } else if (comparison == success) {
            status = (expected.isPaddingA() || expected.isPaddingB()) ? CellStatus::Pad
                                                                      : CellStatus::Success;
        } else if (comparison == nothingHeard) {
            status = CellStatus::Absent;
        } else {
            status = CellStatus::Error;
        }

        // A committed success stays what was committed, and so does what the
        // file will say about it.
        if (!(cell->committed() && status == CellStatus::SuccessCommitted)) {
            cell->setExpected(expected);
            cell->setHeard(heard);
            QString text = heardText(expected, heard);
            if (rowPairCodes && status != CellStatus::Absent && text != kPaddingText)
                text = rowPairCellText(text, status, comparison);
            cell->setText(text);
        }
        cell->setStatus(status);

        // The committed forms of an error were counted when the cell first
        // went wrong; only a change between right and wrong moves the count.
        if (status == CellStatus::Success && isAnyError(previous)) {
            --errorCount;
            QMap<int, QSet<int>> &cells = errorRows[key];
            cells[rowIndex].remove(i);
            if (cells[rowIndex].isEmpty())
                cells.remove(rowIndex);
        } else if (isOpenError(status) && !isAnyError(previous)) {
            ++errorCount;
            errorRows[key][rowIndex].insert(i);
        }
    }

    if (!cellDelegate || cellDelegate->fontPixelSize() != fontSize) {
        auto *delegate = new TableCellDelegate(fontSize, this);
        ui->ResultsTable->setItemDelegate(delegate);
        delete cellDelegate;
        cellDelegate = delegate;
    }
    ui->ResultsTable->viewport()->update();
    ui->ErrorsNumber->setText(QString::number(errorCount));
    if (ui->ErrorButton->isChecked())
        applyErrorFilter();
    emit notifyEnableListenerButtons(QStringLiteral("Save"));
}

void TestStatus::updateCommittedTestErrorStatus()
{
    const QString key = displayedListenerKey();
    const QString layout = effectiveLayoutName(ui->TalkerLayoutDropdown->currentText(),
                                               ui->ListenerLayoutDropdown->currentText());
    const int threshold = controller
        ? frameThreshold(controller->lastFrameInterval(), controller->slotCount())
        : 0;
    bool changed = false;
    for (const ResultRow &row : listenerRows.value(key)) {
        for (ResultCell *cell : row) {
            if (!cell->committed())
                continue;
            const PairMapping oldExpected = cell->expected();
            const PairMapping oldHeard = cell->heard();
            PairMapping expected(oldExpected.rawA, oldExpected.legA, oldExpected.rawB,
                                 oldExpected.legB, oldExpected.sideA, oldExpected.sideB, layout);
            const PairMapping heard(oldHeard.rawA, oldHeard.legA, oldHeard.rawB, oldHeard.legB,
                                    oldHeard.sideA, oldHeard.sideB, layout);
            const QString label = expected.buildLabel(oldExpected.flagsA, oldExpected.flagsB,
                                                      cell->runCountA(), cell->runCountB(),
                                                      threshold, cell->activeA(), cell->activeB());
            const QString comparison = expected.compareWith(
                label.section(slash, 0, 0), label.section(slash, -1), heard.shownA,
                heard.shownB, heard.legA, heard.legB, heard.sideA, heard.sideB, layout);
            cell->setExpected(expected);
            cell->setHeard(heard);

            QString status;
            if (comparison == success)
                status = CellStatus::SuccessCommitted;
            else if (comparison == nothingHeard)
                status = CellStatus::AbsentCommitted;
            else
                status = CellStatus::ErrorCommitted;
            if (status == CellStatus::ErrorCommitted && !comparison.contains(QLatin1Char('S'))) {
                QString text = heardText(expected, heard);
                if (layout == LayoutName::NbnRowPair)
                    text = rowPairCellText(text, status, comparison);
                cell->setText(text);
            }
            if (cell->status() != status)
                changed = true;
            cell->setStatus(status);
        }
    }
    if (changed)
        recountErrors();
}

void TestStatus::recountErrors()
{
    errorRows.clear();
    QSet<ResultCell *> counted;
    int errors = 0;
    for (auto it = listenerRows.constBegin(); it != listenerRows.constEnd(); ++it) {
        for (int r = 0; r < it.value().size(); ++r) {
            const ResultRow &row = it.value().at(r);
            for (int c = 0; c < row.size(); ++c) {
                if (!isAnyError(row.at(c)->status()))
                    continue;
                errorRows[it.key()][r].insert(c);
                if (!counted.contains(row.at(c))) {
                    counted.insert(row.at(c));
                    ++errors;
                }
            }
        }
    }
    errorCount = errors;
    if (!ui->ErrorsNumber->text().isEmpty() || errorCount != 0)
        ui->ErrorsNumber->setText(QString::number(errorCount));
}

// --------------------------------------------------------------- run buttons

void TestStatus::on_ListenerStartButton_clicked()
{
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
    commitListenerCells();
    loadInitialListenerTable();
    emit notifyChangeColorButtons(QStringLiteral("Pause"));
}

void TestStatus::on_ListenerSaveButton_clicked()
{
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
    if (controller)
        controller->onReqCleanSlate();
    clockTimer.stop();
    if (ui->LatText->text().isEmpty())
        gpsIdle = false; // the save waits for a fix
    else
        exportTests();
}

void TestStatus::enableListenerButtons(QString text)
{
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
    const bool filter = ui->ErrorButton->isChecked() && m_mode == listenerRole;
    QSet<int> errorDisplayRows;
    if (filter) {
        const QMap<int, QSet<int>> cells = errorRows.value(displayedListenerKey());
        for (auto it = cells.constBegin(); it != cells.constEnd(); ++it)
            for (int column : it.value()) {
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
    ui->DataInputButton->setText(checked ? QStringLiteral("+") : QStringLiteral("-"));
}

// ------------------------------------------------------------ cell ownership

void TestStatus::dropRows(ResultRowMap &map, const QString &cable)
{
    QList<ResultCell *> cells;
    for (const ResultRow &row : map.value(cable))
        cells += row;
    map.remove(cable);
    deleteUnreferenced(cells);
}

QList<ResultCell *> TestStatus::takeCardRows(ResultRows &rows, QList<int> &starts,
                                             QList<int> &indexes, QList<int> &pairs,
                                             QList<int> &addresses, int fromStartPair,
                                             bool keepCommitted)
{
    QList<ResultCell *> taken;
    for (int i = starts.size() - 1; i >= 0; --i) {
        if (starts.at(i) < fromStartPair)
            continue;
        const int row = indexes.value(i, i);
        if (row < 0 || row >= rows.size())
            continue;
        const ResultRow &cells = rows.at(row);
        if (keepCommitted && !cells.isEmpty() && cells.first()->committed())
            continue;
        taken += cells;
        rows.removeAt(row);
        starts.removeAt(i);
        indexes.removeAt(i);
        pairs.removeAt(i);
        addresses.removeAt(i);
        // Rows after the removed one move up by one.
        for (int &index : indexes)
            if (index > row)
                --index;
    }
    return taken;
}

void TestStatus::deleteUnreferenced(const QList<ResultCell *> &candidates)
{
    if (candidates.isEmpty())
        return;
    QSet<ResultCell *> kept;
    for (const ResultRowMap *map : {&listenerRows, &talkerRows})
        for (const ResultRows &rows : *map)
            for (const ResultRow &row : rows)
                for (ResultCell *cell : row)
                    kept.insert(cell);
    QSet<ResultCell *> doomed;
    for (ResultCell *cell : candidates)
        if (cell && !kept.contains(cell))
            doomed.insert(cell);
    if (doomed.isEmpty())
        return;
    // The table only borrows cells: it lets go of them before they are freed,
    // and the caller draws the table again.
    if (QAbstractItemModel *model = ui->ResultsTable->model()) {
        QItemSelectionModel *selection = ui->ResultsTable->selectionModel();
        ui->ResultsTable->setModel(nullptr);
        delete selection;
        delete model;
    }
    qDeleteAll(doomed);
}
