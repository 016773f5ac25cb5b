// SPDX-License-Identifier: MIT
#include <host/plugin.h>

#include <host/elf_header.h>

#include <dlfcn.h>
#include <sys/stat.h>

namespace host {

std::string not_a_regular_file(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return "";
    return S_ISDIR(st.st_mode)                          ? "a directory"
           : S_ISFIFO(st.st_mode)                       ? "a FIFO"
           : S_ISSOCK(st.st_mode)                       ? "a socket"
           : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                        : "of another kind";
}

Plugin::Plugin(const std::string &path, Observer *observer) : path_(path)
{
    Observer none;
    Observer &watch = observer ? *observer : none;

    // A name without a slash would be searched for on the loader's path, not
    // taken as the file that was named.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // A file built for another machine, or not a library at all, is named
    // as such rather than by the loader's terse message.
    const std::string kind = not_a_regular_file(file);
    if (!kind.empty()) {
        const std::string reason = "it is " + kind + ", not a shared library";
        throw Error(Error::Kind::cannot_load, path + ": cannot load plug-in: " + reason, reason);
    }
    watch.step("reading the ELF header");
    check_loadable(path);
    watch.step("dlopen()");
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        const std::string reason = why ? why : "unknown error";
        throw Error(Error::Kind::cannot_load, path + ": cannot load plug-in: " + reason, reason);
    }
    library_ = std::shared_ptr<void>(handle, [](void *h) { dlclose(h); });

    void *symbol = dlsym(handle, SOFTFILTER_ENTRY_NAME);
    if (!symbol)
        throw Error(Error::Kind::no_entry,
                    path + ": not a softfilter plug-in: no " SOFTFILTER_ENTRY_NAME " entry", "");
    entry_ = reinterpret_cast<softfilter_get_implementation_t>(symbol);

    watch.step(SOFTFILTER_ENTRY_NAME "()");
    table_ = entry_(0);
    if (!table_)
        throw Error(Error::Kind::null_table, path + ": " SOFTFILTER_ENTRY_NAME " returned NULL", "");
    watch.entry_returned(entry_, table_);

    watch.step("reading the table");
    if (table_->interface_version != SOFTFILTER_INTERFACE_VERSION) {
        const std::string version = std::to_string(table_->interface_version);
        throw Error(Error::Kind::wrong_version,
                    path + ": interface version " + version + ", expected " +
                        std::to_string(SOFTFILTER_INTERFACE_VERSION),
                    version);
    }
    // Nothing is ever called through a null pointer: a table with a hole is
    // refused here, for every caller.
    const struct {
        bool set;
        const char *entry;
    } entries[] = {
        {table_->input_fmts != nullptr, "input_fmts"},
        {table_->output_fmts != nullptr, "output_fmts"},
        {table_->create != nullptr, "create"},
        {table_->destroy != nullptr, "destroy"},
        {table_->threads != nullptr, "threads"},
        {table_->output_size != nullptr, "output_size"},
        {table_->packets != nullptr, "packets"},
        {table_->name != nullptr, "name"},
        {table_->short_name != nullptr, "short_name"},
    };
    for (const auto &entry : entries)
        if (!entry.set)
            throw Error(Error::Kind::null_entry,
                        path + ": not a usable plug-in: its table has no " + entry.entry + " entry",
                        entry.entry);
}

} // namespace host
