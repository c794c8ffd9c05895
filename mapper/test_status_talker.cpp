// TestStatus: the talker run. The user picks the cable and the start
// position, the window has the controller identify the line cards from that
// start pair, counts them as they report (one row of cells per card), and
// then starts and stops the cards driving their pairs.

#include "mapper/test_status.h"

#include "link/line_card_info.h"
#include "link/vr880_controller.h"
#include "mapper/line_card_rules.h"
#include "mapper/mapper_log.h"
#include "mapper/pair_mapping.h"
#include "mapper/talker_status_text.h"
#include "mapper/test_item.h"
#include "mapper/test_status_style.h"
#include "ui_test_status.h"

#include <QIntValidator>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStatusBar>
#include <QTimer>

namespace {
// Keys of the talker start pairs and per-cable rows: X and C are the two cables. XC is the key
// used when a four-wire card fixes the cable or when no cable button is checked.
const QString cableX = QStringLiteral("X");
const QString cableC = QStringLiteral("C");
const QString cableXC = QStringLiteral("XC");
// How long the "Line cards have started talking." notice stays up.
constexpr int talkingNoticeMs = 800;
// Under "NBN-Splitter (Row+Pair)" a talker row is one splitter row: 16 raw
// positions, two per shown pair.
constexpr int splitterRowPositions = 16;
// Stride through the listener's raw positions when a splitter row is rebuilt: from a row's start
// the cells read positions +0, +2, +4 and so on of its 16.
constexpr int splitterRawPerPair = 2;
} // namespace

// Swaps the talker start field's label and validator for the layout: a numeric range gets a
// QIntValidator, anything else a pattern validator.
void TestStatus::applyTalkerStartRule(const QString &talkerLayout)
{
    const StartFieldRule rule = startFieldRule(talkerLayout);
    ui->TalkerStartPairField->setText(rule.label);
    QValidator *validator = nullptr;
    if (rule.hasRange())
        validator = new QIntValidator(rule.minimum, rule.maximum, this);
    else
        validator = new QRegularExpressionValidator(QRegularExpression(rule.pattern), this);
    ui->TalkerStartPair->setValidator(validator);
    // The new validator is installed before the old one is deleted, so the field never holds a
    // freed validator. Deleting it also keeps validators from piling up as children of the window
    // on each layout change.
    delete talkerStartValidator;
    talkerStartValidator = validator;
}

// Committed results are judged again under the new layout first; the listener table is redrawn
// only while the listener role is shown.
void TestStatus::on_TalkerLayoutDropdown_currentTextChanged(QString arg1)
{
    updateCommittedTestErrorStatus();
    applyTalkerStartRule(arg1);
    if (m_mode == listenerRole)
        loadInitialListenerTable();
}

// Records the start pair for the cable key, read under the current talker layout, and asks the
// controller to identify cards from it. Without a controller only the start pair is stored.
void TestStatus::identifyTalker(const QString &cable, bool xCable)
{
    talkerCable = cable;
    job->talker.startPair[cable] =
        startPairFromText(ui->TalkerStartPair->text(), ui->TalkerLayoutDropdown->currentText());
    if (controller) {
        controller->onReqResumeComms();
        controller->onReqCmdIdentify(identifyAddress(job->talker.startPair.value(cable), xCable));
    }
}

void TestStatus::on_TalkerCableX_toggled(bool checked)
{
    // Unchecking this button also fires the slot; only the checked state acts.
    if (!checked)
        return;
    identifyTalker(cableX, true);
    ui->TalkerCableX->setChecked(true);
    ui->TalkerRetry->setEnabled(true);
    ui->TalkerCableC->setChecked(false);
    showBusyCursor();
}

void TestStatus::on_TalkerCableC_toggled(bool checked)
{
    if (!checked)
        return;
    identifyTalker(cableC, false);
    // Only the C cable asks for fast frames at once; on X they are requested once every card has
    // answered.
    if (controller)
        controller->onReqCmdFastFrames();
    ui->TalkerCableC->setChecked(true);
    ui->TalkerRetry->setEnabled(true);
    ui->TalkerCableX->setChecked(false);
    showBusyCursor();
}

void TestStatus::on_TalkerCableXSwitch_toggled(bool checked)
{
    if (!checked)
        return;
    // Clears the three other view switches of both roles. Auto-exclusion is turned off first
    // because an auto-exclusive radio button cannot be unchecked directly.
    for (QRadioButton *other : {ui->ListenerCableXSwitch, ui->ListenerCableCSwitch,
                                ui->TalkerCableCSwitch}) {
        other->setAutoExclusive(false);
        other->setChecked(false);
    }
    talkerCable = cableX;
    // Both cables are rebuilt from the listener results so either view is current, then the X
    // table is shown.
    refreshTalkerCells(cableX);
    refreshTalkerCells(cableC);
    loadInitialTalkerTable();
}

void TestStatus::on_TalkerCableCSwitch_toggled(bool checked)
{
    if (!checked)
        return;
    for (QRadioButton *other : {ui->ListenerCableXSwitch, ui->ListenerCableCSwitch,
                                ui->TalkerCableXSwitch}) {
        other->setAutoExclusive(false);
        other->setChecked(false);
    }
    talkerCable = cableC;
    refreshTalkerCells(cableX);
    refreshTalkerCells(cableC);
    loadInitialTalkerTable();
}

void TestStatus::on_TalkerStartPair_editingFinished()
{
    const QString layout = ui->TalkerLayoutDropdown->currentText();
    const int startPair = startPairFromText(ui->TalkerStartPair->text(), layout);
    // A text that names no pair (an empty field, a row out of range) is not
    // sent: an identify from pair 0 would number the cards wrongly.
    if (startPair < 1)
        return;
    const bool xChosen = ui->TalkerCableX->isChecked();
    const bool cChosen = ui->TalkerCableC->isChecked();

    // Re-identifies when the checked cable button matches the current talker cable. With no cable
    // button checked, it identifies under the XC key. Any other state, such as XC with a cable
    // button still checked, does nothing.
    if ((talkerCable == cableX && xChosen) || (talkerCable == cableC && cChosen)) {
        // An unchanged start pair sends nothing and keeps the counted rows.
        if (startPair == job->talker.startPair.value(talkerCable))
            return;
        emit notifyChangeColorButtons(QString());
        // A new start pair drops every counted row of the cable, committed cells included, before
        // the cards are counted again.
        if (talkerCounted)
            removeTalkerRows(talkerCable, 0, false);
        job->talker.startPair[talkerCable] = startPair;
        if (controller) {
            controller->onReqResumeComms();
            controller->onReqCmdIdentify(identifyAddress(startPair, xChosen));
        }
        log(QStringLiteral("talkerStartPair: ") + QString::number(startPair));
        showBusyCursor();
    } else if (!xChosen && !cChosen) {
        if (startPair == job->talker.startPair.value(cableXC))
            return;
        emit notifyChangeColorButtons(QString());
        if (talkerCounted)
            removeTalkerRows(talkerCable, 0, false);
        talkerCable = cableXC;
        job->talker.startPair[cableXC] = startPair;
        log(QStringLiteral("startPairTalker: ") + QString::number(startPair));
        if (controller) {
            controller->onReqResumeComms();
            controller->onReqCmdIdentify(identifyAddress(startPair, false));
        }
        showBusyCursor();
    }
}

// Hands the removal to the job and then calls freeLooseCells. talkerCounted is cleared only when
// the cable has no card left, so the next report starts a new count.
void TestStatus::removeTalkerRows(const QString &cable, int fromStartPair, bool keepCommitted)
{
    job->removeCards(JobRole::Talker, {cable}, fromStartPair, keepCommitted);
    freeLooseCells();
    if (!job->talker.hasCards(cable))
        talkerCounted = false;
}

void TestStatus::on_TalkerRetry_toggled(bool checked)
{
    Q_UNUSED(checked)
    showBusyCursor();
    // The field's start pair bounds the removal and, on the X cable, is also the identify address.
    // The other keys identify from their stored start pair, and nothing is sent when that pair is
    // below 1.
    const int fieldStart =
        startPairFromText(ui->TalkerStartPair->text(), ui->TalkerLayoutDropdown->currentText());
    // Rows whose cells already carry committed results stay; the others are
    // counted again.
    removeTalkerRows(talkerCable, fieldStart, true);
    if (controller) {
        controller->onReqResumeComms();
        const int startPair =
            talkerCable == cableX ? fieldStart : job->talker.startPair.value(talkerCable);
        if (startPair >= 1)
            controller->onReqCmdIdentify(identifyAddress(startPair, talkerCable == cableX));
    }
    // Cleared so that the next repeat report of a counted card announces readiness again.
    talkerReadyShown = false;
    loadInitialTalkerTable();
    emit notifyChangeColorButtons(QString());
}

// Runs for each card report in the talker role. A new address adds a row of fresh cells. The first
// repeat from an address already counted means every card has answered, which enables Start once.
void TestStatus::obtainTalkerPairs(int card)
{
    const LineCardInfo *info = controller ? controller->lineCardInfo(card) : nullptr;
    if (!info || m_mode != talkerRole)
        return;

    // A four-wire card switches the layout to NBN-Splitter (Row+Pair) and the key to XC. It
    // carries over the current cable's start pair when XC has none yet.
    if (LineCardRules::isFourWireCard(info->wiresPerPair)) {
        // A splitter card decides the layout and the cable by itself.
        ui->TalkerRetry->setEnabled(true);
        if (ui->TalkerLayoutDropdown->currentText() != LayoutName::NbnRowPair)
            ui->TalkerLayoutDropdown->setCurrentText(LayoutName::NbnRowPair);
        if (talkerCable != cableXC && job->talker.startPair.value(cableXC) < 1)
            job->talker.startPair[cableXC] = job->talker.startPair.value(talkerCable);
        talkerCable = cableXC;
    } else if (!ui->TalkerCableX->isChecked() && !ui->TalkerCableC->isChecked()) {
        // The cards answer, but the user has to choose a cable first.
        ui->TalkerCableX->setEnabled(true);
        ui->TalkerCableC->setEnabled(true);
        showNormalCursor();
        return;
    }

    // Only cards identified from a start pair are counted.
    if (job->talker.startPair.value(talkerCable) < 1)
        return;
    // The first counted card fixes the talker controller's serial and disables ui->Talker.
    if (talkerSerial == noSerial) {
        talkerSerial = controller->controllerSerialNumber();
        ui->Talker->setEnabled(false);
    }
    QList<int> &upgradeSerials = job->talker.upgradeSerials;
    // Each serial needing an upgrade is listed once, however often its card reports.
    if (LineCardRules::needsFirmwareUpgrade(info->firmwareVersion)
        && !upgradeSerials.contains(int(info->serialNumber)))
        upgradeSerials.append(int(info->serialNumber));

    int address = info->cardAddress;
    // On X the kIdentifyXCableBit is cleared from the reported address, so cards are looked up by
    // their plain address.
    if (talkerCable == cableX)
        address &= ~kIdentifyXCableBit;

    if (job->talker.cardWithAddress(talkerCable, address) < 0) {
        showNormalCursor();
        talkerCounted = true;
        int cells = info->blockPairCount;
        // A splitter block gets a splitter-wide row and table. Otherwise the row has one cell per
        // block pair, and only the NBN layout widens the table.
        if (LineCardRules::isSplitterBlock(info->blockPairCount)) {
            cells = LineCardRules::kSplitterTableWidth;
            talkerWidth = LineCardRules::kSplitterTableWidth;
        } else if (ui->TalkerLayoutDropdown->currentText() == LayoutName::NbnRowPair) {
            talkerWidth = LineCardRules::kSplitterTableWidth;
        }
        ResultRow row;
        for (int i = 0; i < cells; ++i)
            row.append(job->newCell());
        job->addCard(JobRole::Talker, talkerCable, address, address, row, info->blockPairCount);
        emit talkerDataReceived();
        talkerReadyShown = false;
        return;
    }

    // A counted card reports again: every card has answered.
    if (talkerReadyShown)
        return;
    // Set here so the ready step, fast frames and upgrade notice happen once per count.
    talkerReadyShown = true;
    controller->onReqCmdFastFrames();
    emit notifyEnableTalkerButtons(QStringLiteral("Start"));
    if (!upgradeSerials.isEmpty())
        showUpgradeNotice(tr("The following line card(s) have firmware upgrade available"),
                          tr("Line card serial number number ending in: "), upgradeSerials);
}

void TestStatus::showUpgradeNotice(const QString &text, const QString &linePrefix,
                                   const QList<int> &serials)
{
    // Example: serials 1234 and 56 give the text, then a line of prefix plus 1234, one of prefix
    // plus 56, and the closing line about the update tool.
    QString message = text;
    for (int serial : serials)
        message += QLatin1Char('\n') + linePrefix + QString::number(serial);
    message += QLatin1Char('\n') + tr("Use the line card update tool to perform the update.");
    QMessageBox *box = makeBox(QMessageBox::Warning, tr("Warning!"), message);
    box->addButton(tr("OK"), QMessageBox::AcceptRole);
    box->show();
}

// Cleans a cell text of the form first/last, using only the text before the first slash and after
// the last one. With a ? on one side, the sides are swapped or kept: "A/?" gives "?/B", "?/B"
// gives "A/?", and "B/?" gives "?/B". Otherwise "A12/B12" returns "12" and stores "B12" under 12
// in strippedPairTexts, and "B5/A7" returns "7" and stores "B5" under 7. A text with no slash
// counts as both sides, so "?" becomes "?/?" and "12" stays "12".
QString TestStatus::stripText(QString value)
{
    const QChar slash = QLatin1Char('/');
    const QString first = value.section(slash, 0, 0);
    const QString last = value.section(slash, -1);
    const QString unknown = QStringLiteral("?");
    const QChar a = QLatin1Char('A');
    const QChar b = QLatin1Char('B');

    if (first == unknown || last == unknown) {
        if (first == QLatin1String("A") || last == QLatin1String("B"))
            return QString(last).replace(b, a) + slash + QString(first).replace(a, b);
        if (first == QLatin1String("B") || last == QLatin1String("A"))
            return last + slash + first;
        return first + slash + last;
    }
    if (first.contains(a) && last.contains(b)) {
        const QString pair = QString(last).remove(b);
        job->strippedPairTexts.insert(pair.toInt(), QString(first).replace(a, b));
        return pair;
    }
    if (first.contains(b) && last.contains(a)) {
        const QString pair = QString(last).remove(a);
        job->strippedPairTexts.insert(pair.toInt(), first);
        return pair;
    }
    return value;
}

// Rebuilds a cable's talker rows from the listener's cells. Each listener cell is mapped at its
// raw position (its card's start pair plus its index, or 1 plus its index for a row with no card),
// then talker rows are cut from that map.
void TestStatus::refreshTalkerCells(const QString &cable)
{
    const ResultRows listener = job->listener.rows.value(cable);
    // Nothing heard on this cable yet: the counted talker rows stay as they are.
    if (listener.isEmpty())
        return;

    QMap<int, ResultCell *> byPosition;
    const QList<CountedCard> listenerCards = job->listener.cards.value(cable);
    int lastPosition = 0;
    for (int r = 0; r < listener.size(); ++r) {
        const int start = r < listenerCards.size() ? listenerCards.at(r).startPair : 1;
        for (int i = 0; i < listener.at(r).size(); ++i) {
            byPosition.insert(start + i, listener.at(r).at(i));
            lastPosition = qMax(lastPosition, start + i);
        }
    }

    const bool splitter = ui->TalkerLayoutDropdown->currentText() == LayoutName::NbnRowPair;
    talkerWidth = splitter ? LineCardRules::kSplitterTableWidth : LineCardRules::kTableWidth;
    const int rowStep = splitter ? splitterRowPositions : talkerWidth;
    const int stride = splitter ? splitterRawPerPair : 1;
    int firstPosition = job->listener.startPair.value(cable);
    // With no stored listener start pair, the listener start spin box gives the first position.
    if (firstPosition < 1)
        firstPosition = ui->ListenerStartPair->value();

    ResultRows rows;
    QList<CountedCard> cards;
    // Example, splitter layout from position 1: the first row reads positions 1, 3, 5 and on, and
    // the next row starts at 17. Otherwise rows step by the table width with stride 1. Rows
    // continue up to the last heard position.
    for (int start = firstPosition; start <= lastPosition; start += rowStep) {
        if (splitter)
            log(QStringLiteral("address: ") + QString::number(start));
        ResultRow row;
        for (int c = 0; c < talkerWidth; ++c) {
            ResultCell *heard = byPosition.value(start + c * stride, nullptr);
            // Positions never heard, or heard with no status, get a fresh cell.
            if (!heard || heard->status() == CellStatus::None) {
                row.append(job->newCell());
                continue;
            }
            const QString status = heard->status();
            if (status == CellStatus::Success || status == CellStatus::SuccessCommitted
                || heard->text().isEmpty()) {
                // One record for both tables: the talker shows the listener's cell.
                row.append(heard);
                continue;
            }
            const QString cleaned = stripText(heard->text());
            ResultCell *cell = job->newCell();
            cell->setText(cleaned);
            // A copy keeps the listener's status only while its cleaned text still has a slash; a
            // text stripped to a bare pair, like "12", becomes ErrorCommitted.
            cell->setStatus(cleaned.contains(QLatin1Char('/')) ? status
                                                               : CellStatus::ErrorCommitted);
            cell->setExpected(heard->expected());
            cell->setHeard(heard->heard());
            cell->setCommitted(heard->committed());
            row.append(cell);
        }
        CountedCard card;
        card.role = JobRole::Talker;
        card.cableKey = cable;
        card.startPair = start;
        card.index = rows.size();
        card.pairs = row.size();
        card.address = start;
        cards.append(card);
        rows.append(row);
    }
    // The rebuilt rows and cards replace the cable's talker rows before freeLooseCells is called.
    job->setRows(JobRole::Talker, cable, rows, cards);
    freeLooseCells();
}

// Shows the current cable's talker rows at talkerWidth with their block starts.
void TestStatus::loadInitialTalkerTable()
{
    showRows(job->talker.rows.value(talkerCable), talkerWidth,
             job->talker.blockStarts(talkerCable));
    // After New Job no role is chosen until the user picks one.
    if (!m_mode.isEmpty())
        m_mode = talkerRole;
}

void TestStatus::on_TalkerStartButton_clicked()
{
    // The view switch follows the talker cable. Under XC neither switch stays checked, so
    // auto-exclusion is turned off to clear them.
    if (talkerCable == cableX) {
        ui->TalkerCableXSwitch->setChecked(true);
    } else if (talkerCable == cableC) {
        ui->TalkerCableCSwitch->setChecked(true);
    } else {
        for (QRadioButton *viewSwitch : {ui->TalkerCableXSwitch, ui->TalkerCableCSwitch}) {
            viewSwitch->setAutoExclusive(false);
            viewSwitch->setChecked(false);
        }
    }
    ui->TalkerStartButton->setEnabled(false);
    ui->TalkerStopButton->setEnabled(true);
    if (controller) {
        controller->onReqResumeComms();
        controller->onReqCmdBeacon();
    }
    talkerCounted = false;
    emit notifyChangeColorButtons(QStringLiteral("Start"));
    emit notifyEnableTalkerButtons(QStringLiteral("Next"));
    // Nothing is heard at this end, so the clock and the status bar show
    // that the job is under way.
    if (!clockTimer.isActive())
        startJobClock();
    showTalkerStatus(true);

    QMessageBox *notice = makeBox(QMessageBox::Information, tr("Talker Status"),
                                  tr("Line cards have started talking."));
    notice->setStandardButtons(QMessageBox::NoButton);
    notice->show();
    // A box without buttons refuses to be closed: it is hidden and let go.
    QTimer::singleShot(talkingNoticeMs, notice, [notice] {
        notice->hide();
        notice->deleteLater();
    });
}

void TestStatus::on_TalkerStopButton_clicked()
{
    if (controller)
        controller->onReqPauseComms();
    ui->TalkerStopButton->setEnabled(false);
    ui->TalkerStartButton->setEnabled(true);
    emit notifyChangeColorButtons(QStringLiteral("Stop"));
    showTalkerStatus(false);
}

// The status text is built from the current cable's card start pairs and pair counts.
void TestStatus::showTalkerStatus(bool talking)
{
    const DrivenPairs driven =
        drivenPairs(job->talker.cardStarts(talkerCable), job->talker.cardPairs(talkerCable));
    const QString text = talkerStatusText(talkerCable, driven, talking);
    qCDebug(lcMapper) << text;
    statusBar()->showMessage(text);
}

// Only "Start" has an effect; "Next" and any other text change nothing.
void TestStatus::enableTalkerButtons(QString text)
{
    if (text == QLatin1String("Start"))
        ui->TalkerStartButton->setEnabled(true);
}
