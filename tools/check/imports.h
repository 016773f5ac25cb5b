/* SPDX-License-Identifier: MIT */
// The C library's functions that break a rule of the contract whenever a
// filter calls them: threads, processes, locks, files, the standard
// streams, exiting, process-wide state, signals.
#pragma once

#include <string>
#include <vector>

namespace check {

// Of the names a file imports, those that break a rule, grouped by the rule
// ("pthread_create (starts threads), printf (writes to the standard
// streams)"); empty when none does.
std::string rule_breaking_imports(const std::vector<std::string> &imports);

} // namespace check
