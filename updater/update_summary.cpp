/*
 * Turns one UpdateSummary into the text the Results pane shows. updateSummaryText builds the
 * serial line, an optional card line, the image line and the result line. imageWentIn decides
 * whether the image line names the file as installed, and resultText supplies the closing verdict
 * for each result.
 */
#include "updater/update_summary.h"

#include <QFileInfo>
#include <QStringList>

namespace {

// True for the three results where the install succeeded; BootloaderUpdateFailed counts because
// the firmware went in before the bootloader step failed.
bool imageWentIn(UpdateResult result)
{
    return result == UpdateResult::Installed || result == UpdateResult::InstalledBootloaderUpdated
        || result == UpdateResult::BootloaderUpdateFailed;
}

QString resultText(const UpdateSummary &s)
{
    switch (s.result) {
    case UpdateResult::Installed:
        return QStringLiteral("OK - new firmware installed; the card's bootloader is up to date.");
    case UpdateResult::InstalledBootloaderUpdated:
        return QStringLiteral("OK - new firmware installed and the card's bootloader updated.");
    // s.attempts fills %1, so a record with attempts 5 reads "(5 attempts)".
    case UpdateResult::InstallFailed:
        return QStringLiteral("FAILED - the firmware could not be installed (%1 attempts). "
                              "Restart the program and try again.")
            .arg(s.attempts);
    case UpdateResult::BootloaderUpdateFailed:
        return QStringLiteral("FAILED - the card's bootloader update failed. Return the card to "
                              "Quillmar for replacement.");
    case UpdateResult::UnsupportedCard:
        return QStringLiteral("NOT UPDATED - there is no firmware for this card's block.");
    case UpdateResult::ImageNotLoaded:
        return QStringLiteral("NOT UPDATED - the firmware image could not be read.");
    case UpdateResult::CardStoppedAnswering:
        return QStringLiteral("FAILED - the card stopped answering. Check that it is seated, "
                              "then press Update card again.");
    case UpdateResult::ControllerLost:
        return QStringLiteral("FAILED - the controller was lost. Check the USB cable, then press "
                              "Connect to controller and Update card again.");
    }
    // Reached only when result holds a value outside the enum; the Result line then ends empty.
    return QString();
}

} // namespace

QString updateSummaryText(const UpdateSummary &s)
{
    QStringList lines;
    lines << QStringLiteral("Card serial: ")
            + (s.cardKnown ? QString::number(s.serialNumber) : QStringLiteral("unknown"));
    if (s.cardKnown && !s.cardName.isEmpty())
        lines << QStringLiteral("Card: ") + s.cardName.simplified();
    // Only the file name of the resource path is shown; an empty path gives an empty name, which
    // selects the bare "none" line below.
    const QString image = QFileInfo(s.imagePath).fileName();
    if (imageWentIn(s.result))
        lines << QStringLiteral("Image installed: ") + image;
    else if (!image.isEmpty())
        lines << QStringLiteral("Image installed: none (") + image + QLatin1Char(')');
    else
        lines << QStringLiteral("Image installed: none");
    lines << QStringLiteral("Result: ") + resultText(s);
    return lines.join(QLatin1Char('\n'));
}
