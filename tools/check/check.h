/* SPDX-License-Identifier: MIT */
// What the checks share with the harness that gives each one a process of
// its own: the options, the table of checks, and where the running check
// notes what it is doing.
#pragma once

#include "binary.h"

#include <host/config.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace check {

// A broken rule of the contract, with what was seen. A check throws it and
// the harness reports the check as failed.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string plugin;
    host::Config settings; // --config FILE and --set KEY=VALUE
    uint32_t seed = 1;
    BinaryOptions binary; // --glibc-floor, --arm-cpu
    std::string save_failures; // --save-failures DIR: where the pictures of failing cases go
};

struct Check {
    const char *name;
    // One line for --help: what the check covers.
    const char *description;
    // Returns a short account of what was covered; throws Failure.
    std::string (*run)(const Options &options);
    // It only reads the file: nothing of the plug-in is loaded or run.
    bool reads_file_only = false;
};

// Every check, in the order they run (checks.cpp). "binary" comes first: it reads the
// file before anything loads it. Then "load": the others need a plug-in
// that loads.
const std::vector<Check> &all_checks();

// The check that reads the file without loading it (binary_check.cpp).
std::string check_binary(const Options &options);

// What the running check is doing, kept where the harness can read it even
// after the process died: the case (format, sizes, pitches, placement,
// seed) and the step within it (create(), packets(), work_cb...).
void set_case(const std::string &text);
void set_step(const char *text);
// The step set last.
std::string last_step();
// Notes the first contract rule the plug-in broke (what rules.h watches):
// the check fails with it even when its process dies afterwards.
void note_broken_rule(const std::string &detail);

// The checks, each in a file of its own or with its group.
std::string check_load(const Options &options);
std::string check_lifecycle(const Options &options);
std::string check_packets(const Options &options);
std::string check_memory(const Options &options);
std::string check_sizes(const Options &options);
std::string check_pitches(const Options &options);
std::string check_determinism(const Options &options);
std::string check_uninitialised(const Options &options);
std::string check_no_alloc(const Options &options);

} // namespace check
