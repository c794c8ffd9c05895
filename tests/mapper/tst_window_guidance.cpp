// The main window telling the technician where things are and what they
// mean: the save folder made on first need and every file dialog starting in
// it, where a saved file went, boxes on top of the window they are about, the
// viewer named after its file, the colour legend, and the manual shown inside
// the program when the desktop cannot open it.

#include "mapper/test_status.h"

#include "mapper/colour_legend.h"
#include "mapper/confirm_dialog.h"
#include "mapper/csv_file_view.h"
#include "mapper/export_csv.h"
#include "mapper/manual_viewer.h"
#include "mapper/result_cell.h"
#include "mapper/settings.h"
#include "support/message_box_answerer.h"
#include "mapper/table_cell_delegate.h"
#include "settings_sandbox.h"
#include "support/file_dialog_answerer.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>

#include <memory>

namespace {

template <typename T>
T *visibleWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<T *>(w))
            if (found->isVisible())
                return found;
    return nullptr;
}

// Where a file dialog started and whose it was, noted as the user cancels it.
struct DialogStart
{
    QString directory;
    QWidget *parent = nullptr;
};
using StartingPlace = std::shared_ptr<DialogStart>;

StartingPlace cancelNextFileDialog()
{
    auto place = std::make_shared<DialogStart>();
    answerNextFileDialog([place](QFileDialog *dialog) {
        place->directory = dialog->directory().absolutePath();
        place->parent = dialog->parentWidget();
        dialog->reject();
    });
    return place;
}

QString canonical(const QString &path)
{
    return QDir(path).canonicalPath();
}

} // namespace

class tst_WindowGuidance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void defaultSaveFolderMadeOnFirstNeed();
    void everyFileDialogStartsInTheSaveFolder();
    void listenerStartTakenAsShown();
    void colourLegendShowsTheTableColours();
    void manualShownInsideWhenDesktopCannotOpenIt();
    void websiteThatCannotBeOpenedIsReported();

private:
    void makeWindow();
    QAction *action(const char *name) const
    {
        return window->findChild<QAction *>(QLatin1String(name));
    }

    QTemporaryDir home;
    std::unique_ptr<SettingsSandbox> sandbox;
    std::unique_ptr<TestStatus> window;
};

void tst_WindowGuidance::initTestCase()
{
    // A home without a Documents folder, as on a new laptop.
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toLocal8Bit());
    sandbox = std::make_unique<SettingsSandbox>();
    QVERIFY(sandbox->isValid());
}

void tst_WindowGuidance::init()
{
    sandbox->clear();
}

void tst_WindowGuidance::cleanup()
{
    window.reset();
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox *>(w) || qobject_cast<ConfirmDialog *>(w)
            || qobject_cast<CSVFileView *>(w))
            w->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tst_WindowGuidance::makeWindow()
{
    window = std::make_unique<TestStatus>();
    window->show();
}

void tst_WindowGuidance::defaultSaveFolderMadeOnFirstNeed()
{
    const QString documents = Settings::documentsDirectory();
    QVERIFY2(documents.startsWith(home.path()), qPrintable(documents));
    QDir(documents).removeRecursively();
    makeWindow();
    // Nothing is made before it is needed.
    QVERIFY(!QDir(documents).exists());

    const StartingPlace place = cancelNextFileDialog();
    action("actionOpen")->trigger();
    QVERIFY(QDir(documents).exists());
    QCOMPARE(place->directory, documents);
}

void tst_WindowGuidance::everyFileDialogStartsInTheSaveFolder()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString folder = root.path() + QStringLiteral("/jobs/2026");
    {
        std::unique_ptr<Settings> store(SettingsSandbox::open());
        QVERIFY(store->setFileSaveLocation(folder));
    }
    makeWindow();
    QVERIFY(!QDir(folder).exists());
    window->findChild<QLabel *>(QStringLiteral("LatText"))->setText(QStringLiteral("-33.8"));
    window->findChild<QLineEdit *>(QStringLiteral("ListenerExchangeEdit"))
        ->setText(QStringLiteral("Redfern"));
    window->findChild<QLineEdit *>(QStringLiteral("ListenerSiteEdit"))
        ->setText(QStringLiteral("Pit 4"));
    auto *cell = new ResultCell(QStringLiteral("1"), CellStatus::SuccessCommitted);
    cell->setCommitted(true);
    cell->setExpected(PairMapping(1, QStringLiteral("A"), 1, QStringLiteral("B"),
                                  QStringLiteral("X"), QStringLiteral("X"), LayoutName::Normal));
    cell->setHeard(cell->expected());
    window->job->setRows(JobRole::Listener, QStringLiteral("X"), {{cell}}, QList<int>{1});

    // Save: the dialog starts in the folder, made for it, and the notice
    // says where the file went.
    QString saved;
    {
        FileDialogAnswerer dialogs;
        window->exportTests();
        QCOMPARE(dialogs.titles, QStringList{QStringLiteral("Save file")});
        QVERIFY(QDir(folder).exists());
        QCOMPARE(canonical(dialogs.directories.value(0)), canonical(folder));
        QCOMPARE(dialogs.parents.value(0), window.get());
        const QStringList files = QDir(folder).entryList({QStringLiteral("*.csv")});
        QCOMPARE(files.size(), 1);
        saved = folder + QLatin1Char('/') + files.at(0);
    }
    auto *notice = visibleWindow<ConfirmDialog>();
    QVERIFY(notice);
    QCOMPARE(notice->parentWidget(), window.get());
    const QStringList lines = notice->message().split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("Data has been exported to a csv file."));
    QCOMPARE(canonical(QFileInfo(lines.value(1)).absolutePath()), canonical(folder));
    QCOMPARE(QFileInfo(lines.value(1)).fileName(), QFileInfo(saved).fileName());

    // Open As CSV: from the same folder, into a viewer named after the file.
    {
        FileDialogAnswerer dialogs(saved);
        action("actionOpen")->trigger();
        QCOMPARE(dialogs.titles, QStringList{QStringLiteral("Open CSV file")});
        QCOMPARE(canonical(dialogs.directories.value(0)), canonical(folder));
        QCOMPARE(dialogs.parents.value(0), window.get());
    }
    CSVFileView *view = visibleWindow<CSVFileView>();
    QVERIFY(view);
    QCOMPARE(view->windowTitle(), QStringLiteral("CSVFile: ") + QFileInfo(saved).fileName());
    QVERIFY(!visibleBox(QStringLiteral("Warning!")));
    view->close();

    // An edited file: the warning sits on the viewer that shows it.
    {
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Append));
        file.write("1,AX,-,1,AX,1,BX,-,1,BX,1,0,0\n");
    }
    {
        FileDialogAnswerer dialogs(saved);
        action("actionOpen")->trigger();
    }
    QMessageBox *warning = visibleBox(QStringLiteral("Warning!"));
    QVERIFY(warning);
    QCOMPARE(warning->text(), QStringLiteral("File has been modified!"));
    view = qobject_cast<CSVFileView *>(warning->parentWidget());
    QVERIFY(view);
    QVERIFY(view->isVisible());

    // Open In App: from the same folder again.
    const StartingPlace place = cancelNextFileDialog();
    action("actionOpen_In_App")->trigger();
    QCOMPARE(canonical(place->directory), canonical(folder));
    QCOMPARE(place->parent, window.get());
}

void tst_WindowGuidance::listenerStartTakenAsShown()
{
    makeWindow();
    auto *start = window->findChild<QSpinBox *>(QStringLiteral("ListenerStartPair"));
    auto *cableX = window->findChild<QPushButton *>(QStringLiteral("ListenerCableX"));
    auto *cableC = window->findChild<QPushButton *>(QStringLiteral("ListenerCableC"));
    QVERIFY(start && cableX && cableC);

    // After New Job the box is empty; opening the inputs shows a start pair
    // again, and it is the one the cable choice will use.
    start->setValue(21);
    window->reset();
    QVERIFY(start->text().isEmpty());
    QVERIFY(!cableX->isEnabled());
    window->enableListenerInputs();
    QCOMPARE(start->text(), QStringLiteral("21"));
    QVERIFY(cableX->isEnabled() && cableC->isEnabled());
    QCOMPARE(window->currentJob().listener.startPair.value(window->listenerCableKey()), 21);

    // A cable already chosen stays as it is.
    window->disableListenerInputs();
    cableX->setEnabled(true);
    cableX->setChecked(true);
    cableX->setEnabled(false);
    window->enableListenerInputs();
    QVERIFY(!cableX->isEnabled());
    QVERIFY(!cableC->isEnabled());
}

void tst_WindowGuidance::colourLegendShowsTheTableColours()
{
    makeWindow();
    action("actionColour_Legend")->trigger();
    ColourLegend *legend = window->colourLegend();
    QVERIFY(legend && legend->isVisible());
    QCOMPARE(legend->parentWidget(), window.get());
    QCOMPARE(legend->windowTitle(), QStringLiteral("Colour Legend"));

    // Every status word a cell can hold, each in the colour the table paints.
    QStringList statuses;
    for (const ColourLegendEntry &entry : colourLegendEntries()) {
        statuses << entry.status;
        auto *swatch = legend->findChild<QLabel *>(QStringLiteral("swatch_") + entry.status);
        QVERIFY2(swatch, qPrintable(entry.status));
        QCOMPARE(swatch->palette().color(QPalette::Window),
                 TableCellDelegate::statusColour(entry.status));
    }
    statuses.sort();
    QStringList every{CellStatus::None, CellStatus::Success, CellStatus::SuccessCommitted,
                      CellStatus::Error, CellStatus::ErrorCommitted, CellStatus::Absent,
                      CellStatus::AbsentCommitted, CellStatus::Pad};
    every.sort();
    QCOMPARE(statuses, every);

    // Asked for again, the one legend comes forward.
    action("actionColour_Legend")->trigger();
    QCOMPARE(window->colourLegend(), legend);
}

void tst_WindowGuidance::manualShownInsideWhenDesktopCannotOpenIt()
{
    makeWindow();
    QList<QUrl> asked;
    window->setUrlOpener([&asked](const QUrl &url) {
        asked << url;
        return false;
    });
    // The PDF is there, but nothing on this machine opens it.
    const QString pdf = QCoreApplication::applicationDirPath() + QStringLiteral("/VK880.pdf");
    {
        QFile file(pdf);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
    }
    action("actionContent")->trigger();
    QFile::remove(pdf);
    QCOMPARE(asked, QList<QUrl>{QUrl::fromLocalFile(pdf)});

    ManualViewer *viewer = window->manualViewer();
    QVERIFY(viewer && viewer->isVisible());
    QCOMPARE(viewer->parentWidget(), window.get());
    QCOMPARE(viewer->windowTitle(), QStringLiteral("VK880 User Manual"));
    QVERIFY(!visibleBox(QStringLiteral("Content")));
    const QString text = viewer->browser()->toPlainText();
    QVERIFY(text.contains(QStringLiteral("VK880 Cable Mapper")));
    QVERIFY(text.contains(QStringLiteral("Reading the table")));
    // The window picture the manual shows comes with it.
    QVERIFY(!viewer->browser()
                 ->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("mapper-window.png")))
                 .isNull());
}

void tst_WindowGuidance::websiteThatCannotBeOpenedIsReported()
{
    makeWindow();
    window->setUrlOpener([](const QUrl &) { return false; });
    action("actionWebsite")->trigger();
    QMessageBox *box = visibleBox(QStringLiteral("Website"));
    QVERIFY(box);
    QCOMPARE(box->parentWidget(), window.get());
    QVERIFY(box->text().endsWith(QString::fromLatin1(TestStatus::websiteAddress)));
    QVERIFY(!box->isModal());
}

QTEST_MAIN(tst_WindowGuidance)
#include "tst_window_guidance.moc"
