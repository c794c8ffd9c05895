/*
 * ConfigDialog opens a user-scope INI Settings store, hands it to a ConfigPage and owns both. The
 * page seeds its combo boxes and path field from the store when built. Apply reads the widgets
 * back, converts the auto-save and font texts to numbers and writes everything in one saveAll
 * before telling listeners. Browse is the exception: a chosen directory is written to the store at
 * once.
 */
#include "mapper/config_dialog.h"

#include "mapper/settings.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

// Shown for an auto-save time of 0 minutes, and turned back into 0 on Apply.
const char* const ConfigPage::neverText = "Never";

namespace {

constexpr int groupMinimumWidth = 400;
constexpr int labelMinimumWidth = 250;
constexpr int pageStretch = 20;
constexpr int buttonRowSpacing = 12;

QComboBox* makeBox(const QStringList& items, const QString& initial, const char* objectName)
{
    auto* box = new QComboBox;
    box->setObjectName(QLatin1String(objectName));
    box->addItems(items);
    // Not editable: a value that is not among the items leaves the first one.
    const int index = box->findText(initial);
    // findText gives -1 for text not among the items; the box then keeps index 0, so a stored font
    // size of 13 shows as 8.
    if (index >= 0)
        box->setCurrentIndex(index);
    return box;
}

QHBoxLayout* labelledRow(const QString& label, QWidget* editor)
{
    auto* text = new QLabel(label);
    // The fixed minimum width lines the editors up in one column across all groups.
    text->setMinimumWidth(labelMinimumWidth);
    auto* row = new QHBoxLayout;
    row->addWidget(text);
    row->addWidget(editor);
    return row;
}

QGroupBox* group(const QString& title, const QList<QHBoxLayout*>& rows)
{
    auto* box = new QGroupBox(title);
    box->setMinimumWidth(groupMinimumWidth);
    auto* layout = new QVBoxLayout;
    for (QHBoxLayout* row : rows)
        layout->addLayout(row);
    // setLayout makes the group box own the layout and, through it, the rows' widgets.
    box->setLayout(layout);
    return box;
}

} // namespace

ConfigPage::ConfigPage(Settings* settings, QWidget* parent)
    : QWidget(parent)
    , settings(settings)
{
    talkerLayoutBox = makeBox({"Normal", "NBN-Splitter (Decimal)", "NBN-Splitter (Row+Pair)", "Loopback"},
                              settings->talkerLayout(), "talkerLayoutBox");
    listenerLayoutBox = makeBox({"Normal", "48/50-Terminations", "96/100-Terminations", "384/400-Terminations"},
                                settings->listenerLayout(), "listenerLayoutBox");
    fontSizeBox = makeBox({"8", "9", "10", "11", "12", "14", "16", "18", "20"},
                          QString::number(settings->fontSize()), "fontSizeBox");
    // 0 minutes maps to the Never item, e.g. 0 gives "Never" and 10 gives "10".
    const int minutes = settings->autoSaveTime();
    autoSaveBox = makeBox({"5", "10", "15", neverText},
                          minutes == 0 ? QString(neverText) : QString::number(minutes), "autoSaveBox");

    saveLocationEdit = new QLineEdit(settings->fileSaveLocation());
    saveLocationEdit->setObjectName(QStringLiteral("saveLocationEdit"));
    auto* browseButton = new QPushButton(tr("Browse"));
    browseButton->setObjectName(QStringLiteral("browseButton"));
    // Pressed, not clicked: the directory dialog opens as soon as the button goes down.
    connect(browseButton, &QPushButton::pressed, this, &ConfigPage::showDirectoryDialog);
    auto* saveRow = new QHBoxLayout;
    saveRow->addWidget(saveLocationEdit);
    saveRow->addWidget(browseButton);

    auto* mainLayout = new QVBoxLayout;
    mainLayout->addWidget(group(tr("Layout Configuration"),
                                {labelledRow(tr("Talker Layout Default"), talkerLayoutBox),
                                 labelledRow(tr("Listener Layout Default"), listenerLayoutBox)}));
    mainLayout->addWidget(group(tr("Grid Configuration"),
                                {labelledRow(tr("Font Default"), fontSizeBox)}));
    mainLayout->addWidget(group(tr("Save File Configuration"), {saveRow}));
    mainLayout->addWidget(group(tr("Auto Save Configuration"),
                                {labelledRow(tr("Auto Save Default Time (Mins)"), autoSaveBox)}));
    mainLayout->addStretch(pageStretch);
    setLayout(mainLayout);
}

void ConfigPage::showDirectoryDialog()
{
    const QString directory = QFileDialog::getExistingDirectory(
        this, tr("Open Directory"), settings->fileSaveLocation(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (directory.isEmpty())
        return; // cancelled: keep both the field and the store as they were
    // Stored at once, before Apply, so the main window's next save uses it.
    if (settings->setFileSaveLocation(directory))
        saveLocationEdit->setText(directory);
}

ConfigDialog::ConfigDialog(QWidget* parent)
    : QDialog(parent)
    , organisation(Settings::storeOrganisation)
    , application(Settings::storeApplication)
{
    applyButton = new QPushButton(tr("Apply"));
    applyButton->setObjectName(QStringLiteral("applyButton"));
    auto* closeButton = new QPushButton(tr("Close"));
    closeButton->setObjectName(QStringLiteral("closeButton"));

    connect(applyButton, &QPushButton::pressed, this, &ConfigDialog::updateSettings);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);

    // Allocated here and deleted in the destructor; the page only keeps the pointer.
    settings = new Settings(QSettings::IniFormat, QSettings::UserScope, organisation, application);
    // Created without a parent; adding it to pageRow and setting the layout gives it this dialog
    // as parent.
    page = new ConfigPage(settings);

    auto* pageRow = new QHBoxLayout;
    pageRow->addWidget(page);

    auto* buttonsRow = new QHBoxLayout;
    buttonsRow->addStretch(1);
    buttonsRow->addWidget(applyButton);
    buttonsRow->addWidget(closeButton);

    auto* mainLayout = new QVBoxLayout;
    mainLayout->addLayout(pageRow);
    mainLayout->addStretch(1);
    mainLayout->addSpacing(buttonRowSpacing);
    mainLayout->addLayout(buttonsRow);
    setLayout(mainLayout);

    setWindowTitle(tr("Properties"));
}

ConfigDialog::~ConfigDialog()
{
    // The page borrows the settings: it goes first, with the other children.
    delete page;
    page = nullptr;
    // The page is gone by now, so nothing reads the store after it is freed.
    delete settings;
}

void ConfigDialog::updateSettings()
{
    // One Apply per opening of the dialog.
    applyButton->setEnabled(false);
    const QString autoSaveText = page->autoSaveBox->currentText();
    // Items other than Never are digits, so toInt succeeds: "15" gives 15.
    const int autoSaveMinutes = autoSaveText == QLatin1String(ConfigPage::neverText) ? 0 : autoSaveText.toInt();
    const int fontSize = page->fontSizeBox->currentText().toInt();
    // The path is taken from the field as it stands, so an edit typed by hand is saved too, not
    // only a browsed one.
    settings->saveAll(page->talkerLayoutBox->currentText(), page->listenerLayoutBox->currentText(),
                      page->saveLocationEdit->text(), fontSize, autoSaveMinutes);
    // Emitted after saveAll, so a listener reading the store sees the new values.
    emit notifyUpdateTestStatusSettings();
}
