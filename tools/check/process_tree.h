/* SPDX-License-Identifier: MIT */
// A process's place in the tree, read from /proc: its parent, the
// children of this process, and ending them.
#pragma once

#include <sys/types.h>

#include <vector>

namespace check {

// The parent of pid; 0 when it cannot be read.
pid_t parent_of(pid_t pid);

// This process's children; with session set, every process of that
// session or process group as well.
std::vector<pid_t> own_children(pid_t session = 0);

// Ends and reaps this process's children: returns how many there were.
unsigned end_own_children();

} // namespace check
