/* SPDX-License-Identifier: MIT */
// Loading a filter plug-in: the library, its entry point and its table.
#pragma once

#include <host/error.h>

#include <softfilter.h>

#include <memory>
#include <string>

namespace host {

// What path names when it is there and is not a regular file: "a
// directory", "a FIFO", "a socket", "a device" or "of another kind"; empty
// for a regular file or a path that names nothing. Only a regular file is
// read as a plug-in: opening a FIFO would wait for a writer, and a device
// or a directory holds no library.
std::string not_a_regular_file(const std::string &path);

// A loaded plug-in whose table a host can drive: every entry is set. The
// library stays loaded as long as this object or any instance created from
// it lives.
class Plugin {
public:
    // Sees the steps of loading, for a caller that reports where a plug-in
    // crashed or wants to look at the table before it is checked. A hook
    // may throw; the load then stops with that exception.
    struct Observer {
        virtual ~Observer() = default;
        // Before each step: "reading the ELF header", "dlopen()",
        // SOFTFILTER_ENTRY_NAME "()", "reading the table".
        virtual void step(const char *what) { (void)what; }
        // The entry returned this table, not NULL; nothing in it is read yet.
        virtual void entry_returned(softfilter_get_implementation_t entry,
                                    const softfilter_implementation *table)
        {
            (void)entry, (void)table;
        }
    };

    // Reads the file's ELF header, loads the shared library at path
    // (RTLD_NOW | RTLD_LOCAL), looks up the entry by name and checks its
    // table. Throws Error, of the kind that says why, when the file is not
    // a shared library for this program's architecture (naming what it
    // is), cannot be loaded, has no entry, returns NULL,
    // speaks another interface version or leaves an entry of its table
    // NULL (a function or a name).
    explicit Plugin(const std::string &path, Observer *observer = nullptr);

    const softfilter_implementation &table() const { return *table_; }
    const std::string &path() const { return path_; }
    softfilter_get_implementation_t entry() const { return entry_; }

    // The whole library's lifetime, shared with the instances made from it.
    const std::shared_ptr<void> &library() const { return library_; }

private:
    std::string path_;
    std::shared_ptr<void> library_;
    softfilter_get_implementation_t entry_ = nullptr;
    const softfilter_implementation *table_ = nullptr;
};

} // namespace host
