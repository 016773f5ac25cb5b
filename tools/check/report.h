/* SPDX-License-Identifier: MIT */
// The report of a run: one verdict per check, shown as lines or as one
// JSON document, every outside text in it escaped.
#pragma once

#include "check.h"

#include <string>
#include <vector>

namespace check {

struct Verdict {
    std::string name;
    std::string verdict; // PASS, FAIL, CRASH, SKIP
    std::string detail;
    std::string case_text;
    std::string step;
    // The earlier check whose verdict had the same detail: one cause, said
    // once in the lines. Empty for the first.
    std::string same_as;
};

// "checking PATH (seed N, key=value ...)", the first line of a report.
void print_heading(const Options &options);
// One check's line.
void print_line(const Verdict &v);
// "N passed, N failed[, N skipped]", the last line.
void print_totals(unsigned passed, unsigned failed, unsigned skipped);
// The whole report as one JSON document.
void print_json(const Options &options, const std::vector<Verdict> &verdicts, unsigned passed,
                unsigned failed, unsigned skipped);

} // namespace check
