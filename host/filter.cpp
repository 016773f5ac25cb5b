// SPDX-License-Identifier: MIT
#include <host/filter.h>

#include <host/format.h>

namespace host {

Filter::Filter(const Plugin &plugin, unsigned in_fmt) : plugin_(&plugin), in_fmt_(in_fmt), out_fmt_(0)
{
    const softfilter_implementation &table = plugin.table();
    // The contract lets a host pick only from input_fmts(), before create().
    const unsigned accepted = table.input_fmts();
    if (!(accepted & in_fmt))
        throw Error(Error::Kind::format_refused,
                    plugin.path() + ": does not accept " + format_name(in_fmt) + " input (it accepts " +
                        format_list(accepted) + ")",
                    format_name(in_fmt));
    out_fmt_ = table.output_fmts(in_fmt);
    // A frame of a format of no known size cannot be made, written or read.
    if (!pixel_bytes(out_fmt_))
        throw Error(Error::Kind::output_unknown,
                    plugin.path() + ": declares output format " + format_list(out_fmt_) + " for " +
                        format_name(in_fmt) + " input, which softfilter cannot write",
                    std::to_string(out_fmt_));
}

void Filter::create(const Config &config, Instance::Observer *observer)
{
    instance_ = std::make_unique<Instance>(*plugin_, in_fmt_, config, observer);
}

void Filter::create(const softfilter_config *config, void *userdata, Instance::Observer *observer)
{
    instance_ = std::make_unique<Instance>(*plugin_, in_fmt_, config, userdata, observer);
}

} // namespace host
