#pragma once
// Value sets of the problem-report model.

// What a report is; the upload address depends on it.
enum _ZLV_PROBLEM_REPORT_TYPE : int {
    PRT_STATISTICS_REPORT = 9,
    PRT_INSTALLATION_STATISTICS_REPORT = 11,
    PRT_CRASH_REPORT = 14,
    PRT_PROBLEM_REPORT = 15,
};
