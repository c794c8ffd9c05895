#pragma once
// The printable reports: one job's PDF (header, verification, summary, the
// colour map of each cable key, the faulty positions in words) and the PDF of
// a re-test after repair. Every page carries its number and, for a file that
// failed its digest check, the red banner.

#include "report/report_job.h"

#include <QPageSize>
#include <QString>

struct ReportOptions {
    QPageSize pageSize = QPageSize(QPageSize::A4);
    QString creator; // program name and version, written into the PDF
};

// Exact texts of the verification line and banner.
extern const char* const kVerifiedLine;
extern const char* const kNotVerifiedBanner;

// False with the reason when the PDF could not be written.
bool writeJobReport(const ReportJob& job, const QString& pdfPath, const ReportOptions& options,
                    QString* error);
bool writeComparisonReport(const ReportJob& before, const ReportJob& after,
                           const QString& pdfPath, const ReportOptions& options, QString* error);

// Paper of a locale name ("en_US", "de_DE.UTF-8"): Letter where Letter is the
// office paper, A4 everywhere else.
QPageSize::PageSizeId paperForLocale(const QString& localeName);
// The locale that decides the paper, as the C library picks it: LC_ALL, then
// LC_PAPER, then LANG.
QString paperLocaleName();
