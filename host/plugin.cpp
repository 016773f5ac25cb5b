#include "plugin.h"

#include "elf_header.h"

#include <dlfcn.h>

namespace host {

Plugin::Plugin(const std::string &path) : path_(path)
{
    // A name without a slash would be searched for on the loader's path, not
    // taken as the file that was named.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // A file built for another machine, or not a library at all, is named
    // as such rather than by the loader's terse message.
    check_loadable(path);
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        throw Error(path + ": cannot load plug-in: " + (why ? why : "unknown error"));
    }
    library_ = std::shared_ptr<void>(handle, [](void *h) { dlclose(h); });

    void *symbol = dlsym(handle, SOFTFILTER_ENTRY_NAME);
    if (!symbol)
        throw Error(path + ": not a softfilter plug-in: no " SOFTFILTER_ENTRY_NAME " entry");
    entry_ = reinterpret_cast<softfilter_get_implementation_t>(symbol);

    table_ = entry_(0);
    if (!table_)
        throw Error(path + ": " SOFTFILTER_ENTRY_NAME " returned NULL");
    if (table_->interface_version != SOFTFILTER_INTERFACE_VERSION)
        throw Error(path + ": interface version " + std::to_string(table_->interface_version) +
                    ", expected " + std::to_string(SOFTFILTER_INTERFACE_VERSION));
}

unsigned pixel_bytes(unsigned fmt)
{
    switch (fmt) {
    case SOFTFILTER_FMT_RGB565: return 2;
    case SOFTFILTER_FMT_XRGB8888: return 4;
    default: return 0;
    }
}

const char *format_name(unsigned fmt)
{
    switch (fmt) {
    case SOFTFILTER_FMT_RGB565: return "rgb565";
    case SOFTFILTER_FMT_XRGB8888: return "xrgb8888";
    default: return "unknown";
    }
}

} // namespace host
