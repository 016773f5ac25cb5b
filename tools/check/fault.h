/* SPDX-License-Identifier: MIT */
// What a memory fault in a check's process was: the address and the kind of
// access that the machine reports (the page-fault error code on x86-64, the
// fault status on ARM), told against the frames of the case that ran: which
// frame, which side of it, how far from its edge, a read or a write.
#pragma once

#include <host/frame.h>

#include <string>

namespace check {

// In the checker, before the first check: the record that a check's
// process writes and the checker reads after it died.
void prepare_fault_record();
// Clears it, before each check.
void clear_fault_record();

// In the check's process: SIGSEGV and SIGBUS are noted in the record, and
// the process then dies by the signal as before.
void catch_faults();
// The frames of the case about to run (either may be null); accessible
// false while the plug-in may touch neither.
void note_frames(const host::Frame *input, const host::Frame *output, bool accessible = true);

// In the checker: the fault the check's process noted, in words ("a write
// 1 byte past the output frame's last byte (row 161, byte 0 at its pitch of
// 480)"); empty when none was noted.
std::string describe_fault();

} // namespace check
