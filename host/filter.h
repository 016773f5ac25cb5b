/* SPDX-License-Identifier: MIT */
// A plug-in set up for one input format, in the host's calling order:
// negotiation (the input format among input_fmts(), the output format from
// output_fmts()), then an instance created, with its thread count and
// output size.
#pragma once

#include <host/config.h>
#include <host/frame.h>
#include <host/instance.h>
#include <host/plugin.h>

#include <memory>

namespace host {

class Filter {
public:
    // Negotiates in_fmt: throws Error (Kind::format_refused, subject the
    // format's name) when it is not among the plug-in's input_fmts(); then
    // asks output_fmts() for it, and throws Error (Kind::output_unknown,
    // subject the value) when that is not one of the contract's formats.
    // The plug-in outlives the filter.
    Filter(const Plugin &plugin, unsigned in_fmt);

    const Plugin &plugin() const { return *plugin_; }
    unsigned in_fmt() const { return in_fmt_; }
    // What output_fmts() declared, one of the contract's formats.
    unsigned out_fmt() const { return out_fmt_; }

    // Creates the instance, as Instance's constructors do and with their
    // errors: with config's accessor, or with an accessor table and
    // userdata of the caller's own.
    void create(const Config &config, Instance::Observer *observer = nullptr);
    void create(const softfilter_config *config, void *userdata, Instance::Observer *observer = nullptr);

    // After create().
    Instance &instance() const { return *instance_; }
    unsigned threads() const { return instance_->threads(); }
    Size output_size(unsigned width, unsigned height) const { return instance_->output_size(width, height); }
    void run(Frame &output, const Frame &input) { instance_->run(output, input); }

private:
    const Plugin *plugin_;
    unsigned in_fmt_;
    unsigned out_fmt_;
    std::unique_ptr<Instance> instance_;
};

} // namespace host
