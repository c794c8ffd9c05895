// The plain end of one update run for the Results pane: which card, which
// image went in, and how it ended, in words a technician acts on. Pure text.
#pragma once

#include <QString>

enum class UpdateResult {
    Installed,                  // new firmware, the card's bootloader was up to date
    InstalledBootloaderUpdated, // new firmware, and the card updated its bootloader
    InstallFailed,              // every install attempt failed
    BootloaderUpdateFailed,     // firmware in, the bootloader update failed
    UnsupportedCard,            // no image for the card's block
    ImageNotLoaded,             // the image was chosen but could not be read
    CardStoppedAnswering,       // no reply from the card during the update
    ControllerLost,             // the USB link to the controller went during the update
};

struct UpdateSummary
{
    bool cardKnown = false;
    quint32 serialNumber = 0;
    QString cardName;  // as "Detected" names it
    QString imagePath; // resource path of the image chosen; empty when none
    int attempts = 0;  // install attempts made
    UpdateResult result = UpdateResult::Installed;
};

// Lines "Card serial: ...", "Card: ...", "Image installed: ...", "Result: ...".
QString updateSummaryText(const UpdateSummary &summary);
