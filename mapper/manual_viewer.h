// The technician's manual shown inside the program, for machines where no
// PDF viewer opens VK880.pdf: the Markdown the PDF is made from, built into
// the program, rendered in a text browser.
#pragma once

#include <QDialog>

class QTextBrowser;

class ManualViewer : public QDialog
{
    Q_OBJECT
public:
    static const char *const title;
    // The manual's Markdown and its pictures, under this resource folder.
    static const char *const resourceFolder;
    static const char *const resourcePath;

    explicit ManualViewer(QWidget *parent = nullptr);

    // False when the built-in manual could not be read.
    bool hasManual() const { return m_loaded; }
    QTextBrowser *browser() const { return m_browser; }

private:
    QTextBrowser *m_browser = nullptr;
    bool m_loaded = false;
};
