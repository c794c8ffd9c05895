#pragma once
// Result files into report jobs, through the mapper's own reader and digest
// check. This is the one place that knows both the reading and the report's
// records.

#include "report/report_job.h"

class ResultFileReading;

// The positions and header of a reading, in cable key order "X", "C".
ReportJob reportJobFromReading(const ResultFileReading& reading);

// Files larger than this are no result file of any job.
constexpr qint64 kMaxResultFileBytes = 32 * 1024 * 1024;

// Reads, checks and converts one result file. False with a short reason
// ("not a result file (...)") when the file is unreadable or foreign; a file
// that fails the digest check loads with verified false.
bool loadResultJob(const QString& path, ReportJob* job, QString* problem);
