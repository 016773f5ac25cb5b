/* SPDX-License-Identifier: MIT */
// How many threads a run's work may keep busy: the processors it may run on
// and the share of them its control group grants, which the number of
// processors in the machine says nothing about.
#pragma once

namespace cli {

// The processors this process may run on (sched_getaffinity), lowered to a
// cgroup v2 CPU quota of its group or an enclosing one (cpu.max, rounded up
// to whole processors) where one is set. At least 1.
unsigned usable_cores();

// True when a CPU quota, not the affinity, sets usable_cores(): libraries
// that count the processors themselves (as FFmpeg's and x264's do, from the
// affinity) then need the count given to them.
bool cores_held_by_quota();

} // namespace cli
