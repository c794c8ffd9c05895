// TestStatus: the Help menu's own windows. The colour legend of the results
// table, and the manual shown inside the program when the desktop has no
// viewer for the PDF.

#include "mapper/test_status.h"

#include "mapper/colour_legend.h"
#include "mapper/manual_viewer.h"
#include "mapper/mapper_log.h"
#include "ui_test_status.h"

#include <QAction>
#include <QDesktopServices>
#include <QMenu>
#include <QUrl>

void TestStatus::setUpHelpMenu()
{
    urlOpener = [](const QUrl &url) { return QDesktopServices::openUrl(url); };

    auto *legend = new QAction(tr("Colour Legend"), this);
    legend->setObjectName(QStringLiteral("actionColour_Legend"));
    // Beside the manual: both explain what the window shows.
    ui->menuHelp->insertAction(ui->actionWebsite, legend);
    connect(legend, &QAction::triggered, this, &TestStatus::showColourLegend);
}

void TestStatus::setUrlOpener(UrlOpener opener)
{
    urlOpener = std::move(opener);
}

ManualViewer *TestStatus::manualViewer() const
{
    return m_manualViewer;
}

ColourLegend *TestStatus::colourLegend() const
{
    return m_colourLegend;
}

void TestStatus::showColourLegend()
{
    if (!m_colourLegend) {
        m_colourLegend = new ColourLegend(this);
        m_colourLegend->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_colourLegend->show();
    m_colourLegend->raise();
    m_colourLegend->activateWindow();
}

void TestStatus::showManualInApp()
{
    qCDebug(lcMapper) << "showing the built-in manual";
    if (!m_manualViewer) {
        m_manualViewer = new ManualViewer(this);
        m_manualViewer->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_manualViewer->show();
    m_manualViewer->raise();
    m_manualViewer->activateWindow();
}
