// SPDX-License-Identifier: MIT
// The table of checks: what --only takes and --help lists, in the order
// they run. A check that needs no loaded plug-in may come before "load";
// every one after it is skipped when the plug-in does not load.
#include "check.h"

namespace check {

const std::vector<Check> &all_checks()
{
    static const std::vector<Check> checks = {
        {"binary", "the file: a shared object for the target, its exports, libraries, C library version, CPU, stack",
         check_binary, true},
        {"load", "the entry, the table, its version, names and formats", check_load},
        {"lifecycle", "create and destroy, no leak, two instances at once, destroy(NULL)", check_lifecycle},
        {"packets", "packets() fills its packets only, each with work_cb, and touches no pixel", check_packets},
        {"memory", "no access outside the frames: no-access pages, read-only input, margins", check_memory},
        {"sizes", "0 and 1 rows and columns, odd, prime and large sizes, odd pitches", check_sizes},
        {"pitches", "rows are found by their pitch: the same picture with other pitches, the same output",
         check_pitches},
        {"determinism", "the same input gives the same output, frame after frame and across instances",
         check_determinism},
        {"uninitialised", "the output does not depend on uninitialised heap memory", check_uninitialised},
        {"no-alloc", "the work routine takes nothing from the heap", check_no_alloc},
    };
    return checks;
}

} // namespace check
