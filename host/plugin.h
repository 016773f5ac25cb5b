// Loading a filter plug-in: the library, its entry point and its table.
#pragma once

#include <softfilter.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace host {

// Every failure of the host layer is one of these, with a message that names
// the file or filter concerned.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A loaded plug-in. The library stays loaded as long as this object or any
// instance created from it lives.
class Plugin {
public:
    // Reads the file's ELF header, loads the shared library at path
    // (RTLD_NOW | RTLD_LOCAL), looks up the entry by name and checks its
    // table. Throws Error when the file is not a shared library for this
    // program's architecture (naming what it is), cannot be loaded, has no
    // entry, returns NULL or speaks another interface version.
    explicit Plugin(const std::string &path);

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

// Bytes of one pixel of a format code, or 0 for an unknown code.
unsigned pixel_bytes(unsigned fmt);

// "rgb565", "xrgb8888" or "unknown".
const char *format_name(unsigned fmt);

} // namespace host
