/* SPDX-License-Identifier: MIT */
// Standard input, output and error for the softfilter programs: made safe to
// open files beside, and standard output checked before a program says it
// succeeded.
#pragma once

namespace cli {

// Makes sure descriptors 0, 1 and 2 are open, so that no file opened later
// takes one of their numbers and is read or written as a standard stream.
// Each one found closed is opened on /dev/null the wrong way round (standard
// input write-only, output and error read-only), so that any use of it
// fails instead of reading nothing or writing nowhere. Call it first in
// main(), before anything is opened.
void guard_standard_descriptors();

// True when descriptor fd (0, 1 or 2) was closed when the program started.
bool standard_descriptor_was_closed(int fd);

// Flushes standard output and checks that everything written to it got
// out. Throws std::runtime_error "standard output: write error: ..." (or
// "standard output: the reader closed the pipe") when not; a program then
// exits with status 1. Call it last, before returning from main() with any
// status.
void finish_standard_output();

} // namespace cli
