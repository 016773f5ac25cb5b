// SPDX-License-Identifier: MIT
// The "binary" check: what analyse_binary found in the plug-in file, as one
// verdict line. A failure fails the check; warnings and notes pass it, and
// show in the line as "warning: ..." and "note: ...".
#include "binary.h"
#include "check.h"

#include <host/error.h>

namespace check {

std::string check_binary(const Options &options)
{
    BinaryReport report;
    try {
        report = analyse_binary(options.plugin, options.binary);
    } catch (const host::Error &e) {
        throw Failure(e.what());
    }
    std::string failures, facts, remarks;
    for (const BinaryFinding &f : report.findings) {
        switch (f.kind) {
        case BinaryFinding::failure: failures += (failures.empty() ? "" : "; ") + f.text; break;
        case BinaryFinding::fact: facts += "; " + f.text; break;
        case BinaryFinding::warning: remarks += "; warning: " + f.text; break;
        case BinaryFinding::note: remarks += "; note: " + f.text; break;
        }
    }
    if (!failures.empty())
        throw Failure(report.identity + ": " + failures + remarks);
    return report.identity + facts + remarks;
}

} // namespace check
