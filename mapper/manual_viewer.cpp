#include "mapper/manual_viewer.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QTextBrowser>
#include <QVBoxLayout>

static void initManualResources()
{
    // The manual lives in the mapper's static library; naming its resource
    // keeps the linker from dropping it.
    Q_INIT_RESOURCE(manual);
}

namespace {
constexpr int startWidth = 820;
constexpr int startHeight = 700;
} // namespace

const char *const ManualViewer::title = "VK880 User Manual";
const char *const ManualViewer::resourceFolder = ":/manual";
const char *const ManualViewer::resourcePath = ":/manual/VK880.md";

ManualViewer::ManualViewer(QWidget *parent)
    : QDialog(parent)
{
    initManualResources();
    setWindowTitle(QLatin1String(title));
    // A window of its own beside the mapper, not a box that blocks it.
    setWindowFlag(Qt::Window);
    resize(startWidth, startHeight);

    auto *layout = new QVBoxLayout(this);
    m_browser = new QTextBrowser;
    m_browser->setObjectName(QStringLiteral("manualText"));
    m_browser->setOpenExternalLinks(true);
    // Pictures are named relative to the Markdown file.
    m_browser->setSearchPaths({QLatin1String(resourceFolder)});
    QFile file{QLatin1String(resourcePath)};
    if (file.open(QIODevice::ReadOnly)) {
        m_browser->setMarkdown(QString::fromUtf8(file.readAll()));
        m_loaded = true;
    }
    layout->addWidget(m_browser);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(buttons);
}
