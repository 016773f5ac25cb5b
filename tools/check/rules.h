/* SPDX-License-Identifier: MIT */
// The rules that bind every plug-in whatever it does to the picture, watched
// around each call into it in a check's process: it writes nothing to the
// standard streams, starts no threads, takes no locks, opens no files and
// changes nothing process-wide (the working folder, the umask, signal
// dispositions, the environment, resource limits, open descriptors).
#pragma once

#include <string>

namespace check {

// Makes the check's standard output and error pipes that this process reads
// after each call (the plug-in's writes to them are found there, not in the
// report); a sanitizer's reports still go to the checker's standard error.
// Call once in the check's process, before the check runs.
void watch_standard_streams();

// What reached the standard streams since they were last read, said as
// written in `when` ("input_fmts() wrote 6 byte(s) to the standard output,
// ..."); empty when nothing did. The plug-in's calls that the driver does
// not watch (loading, input_fmts(), output_fmts()) are found so.
std::string streams_written_in(const std::string &when);

// Notes the process's state before a call into the plug-in, and starts
// counting what it asks of the C library.
void rules_before_call();

// After the call named `call` ("create()", "work_cb of packet 0"): what it
// changed or asked for that the contract forbids, one clause for each, in
// one line; empty when it kept every rule.
std::string rules_after_call(const char *call);

} // namespace check
