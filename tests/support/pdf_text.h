#pragma once
// What a PDF says, read with poppler's pdftotext and pdfinfo: the text of a
// page or of the whole file, every word with its box, the page count and size.

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

// The text with every run of white space made one space; page 0 is the
// whole file. Empty when the tool failed (see pdfToolProblem()).
QString pdfText(const QString& path, int page = 0);
int pdfPageCount(const QString& path);

struct PdfWord {
    QString text;
    QRectF box; // in points, from the page's top left
};
struct PdfPage {
    QSizeF size; // in points
    QList<PdfWord> words;
};
QList<PdfPage> pdfWords(const QString& path);

// Empty when pdftotext and pdfinfo can be run, else what to do about it.
QString pdfToolProblem();
