// SPDX-License-Identifier: MIT
// load: the plug-in loads through host::Plugin, its entry gives one table
// whatever the host passes, and the table's names and formats are sound.
#include "rules.h"
#include "subject.h"

#include <cstring>

namespace check {

namespace {

// By value this is 1 | 2 = 3; check_load() refuses any other bit in what input_fmts() returns.
const unsigned all_known_formats = SOFTFILTER_FMT_RGB565 | SOFTFILTER_FMT_XRGB8888;

// Fails the check when the step that ran last wrote to a standard stream.
void expect_quiet()
{
    const std::string written = streams_written_in(last_step());
    if (!written.empty())
        throw Failure(written);
}

// Names each step of loading, and asks the entry again before anything in
// its table is read.
struct LoadWatch : host::Plugin::Observer {
    void step(const char *what) override
    {
        // The order matters: the streams are checked while last_step() still names the step that
        // has just ended. Setting the new name first would blame the wrong step.
        expect_quiet();
        set_step(what);
    }
    void entry_returned(softfilter_get_implementation_t entry, const softfilter_implementation *table) override
    {
        // The words include the top bit alone and all bits set. Zero comes again at the end, to
        // show that the other words did not change its answer. A Failure thrown here is not a
        // host::Error, so the catch in check_load() lets it through.
        for (unsigned word : {0u, 1u, 2u, 3u, 0x80000000u, 0xffffffffu, 0u})
            if (entry(word) != table)
                throw Failure(SOFTFILTER_ENTRY_NAME "(" + std::to_string(word) +
                              ") returned another table than the first call");
    }
};

// The host's refusal, in the checker's words.
Failure refusal(const host::Error &e)
{
    using Kind = host::Error::Kind;
    switch (e.kind()) {
    case Kind::cannot_load: return Failure("cannot load: " + e.subject());
    case Kind::no_entry: return Failure("no " SOFTFILTER_ENTRY_NAME " is exported");
    case Kind::null_table: return Failure(SOFTFILTER_ENTRY_NAME "(0) returned NULL");
    case Kind::wrong_version:
        return Failure("interface version " + e.subject() + ", expected " +
                       std::to_string(SOFTFILTER_INTERFACE_VERSION));
    case Kind::null_entry:
        // These two entries are strings, so they get a wording of their own.
        if (e.subject() == "name" || e.subject() == "short_name")
            return Failure(e.subject() + " is NULL");
        return Failure("the table's " + e.subject() + " entry is NULL");
    // Kinds that have no wording here keep the host's own text.
    default: return Failure(std::string("error: ") + e.what());
    }
}

} // namespace

std::string check_load(const Options &options)
{
    // Declared before plugin, so it is destroyed after it, also when a rule below throws.
    LoadWatch watch;
    std::unique_ptr<host::Plugin> plugin;
    try {
        plugin = std::make_unique<host::Plugin>(options.plugin, &watch);
    } catch (const host::Error &e) {
        throw refusal(e);
    }
    const softfilter_implementation *table = &plugin->table();

    set_step("reading the names");
    const std::pair<const char *, const char *> names[] = {{"name", table->name},
                                                           {"short_name", table->short_name}};
    for (const auto &n : names) {
        // At most 257 bytes are read, even when no NUL follows. A name of 256 bytes gives 256 and
        // passes; a longer one gives 257 and fails.
        const size_t length = strnlen(n.second, 257);
        if (length == 0)
            throw Failure(std::string(n.first) + " is empty");
        if (length > 256)
            throw Failure(std::string(n.first) + " is not a NUL-terminated name of 256 bytes or less");
    }

    set_step("input_fmts()");
    const unsigned fmts = table->input_fmts();
    if (fmts == 0)
        throw Failure("input_fmts() offers no format");
    // For example, 5 & ~3 leaves 4 and fails, while 3 leaves 0 and passes.
    if (fmts & ~all_known_formats)
        throw Failure("input_fmts() returned " + hex(fmts) + ": bits other than rgb565 (1) and xrgb8888 (2)");
    if (table->input_fmts() != fmts)
        throw Failure("input_fmts() changed between two calls");
    // The step is still input_fmts(), so this covers both calls.
    expect_quiet();
    std::string formats;
    for (unsigned fmt : known_formats) {
        // output_fmts() is asked only about formats the plug-in offers.
        if (!(fmts & fmt))
            continue;
        set_step("output_fmts()");
        const unsigned out = table->output_fmts(fmt);
        expect_quiet();
        // A pixel size of 0 stands for a format the host does not know.
        if (host::pixel_bytes(out) == 0)
            throw Failure("output_fmts(" + std::to_string(fmt) + ") returned " + std::to_string(out) +
                          ", not a known format");
        formats += std::string(formats.empty() ? "" : ", ") + host::format_name(fmt) + " -> " +
                   host::format_name(out);
    }
    // The names are copied into the summary now, because the table and its strings may be gone
    // once the plug-in is unloaded.
    const std::string summary = "\"" + std::string(table->name) + "\" / \"" + table->short_name + "\", " + formats;
    set_step("dlclose()");
    // Unloading is done here, not left to the end of the scope, so that a crash in it is reported
    // under its own step.
    plugin.reset();
    return summary;
}

} // namespace check
