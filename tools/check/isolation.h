/* SPDX-License-Identifier: MIT */
// Each check runs as a process tree the checker owns: a process in a
// session of its own, whose verdict reaches the checker on a socket that
// names the sender, and whose every descendant is adopted, killed and
// reaped when the check ends, times out or the checker is stopped.
#pragma once

#include "check.h"
#include "report.h"

namespace check {

// Sets the checker up to own its checks' processes: it adopts every orphan
// among them, and SIGINT, SIGTERM and SIGHUP are taken only while it waits
// for a check. Call once, before the first check.
void own_check_processes();

// Runs check.run in a process tree of its own and returns its verdict: the
// one its first process sent, or CRASH for a process that died, exited
// without a verdict or took longer than timeout seconds. A check whose
// processes forked, or left one running, fails. A stop signal ends the tree
// and then the checker, by that signal.
Verdict run_isolated(const Check &check, const Options &options, unsigned timeout);

// Ends the checker by a stop signal that came between checks, if one did.
void stop_if_asked();

} // namespace check
