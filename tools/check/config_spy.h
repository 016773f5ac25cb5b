/* SPDX-License-Identifier: MIT */
// The configuration spy: the configuration lent to create() in every check,
// which answers as the host's does and notes how the plug-in used it.
#pragma once

#include "check.h"

#include <host/config.h>

#include <softfilter.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace check {

// The configuration lent to create(): host::Config's getters, watched. It
// answers from the --set values as the host does, notes every key asked and
// its default, any call made outside create() or with another userdata, and
// keeps the host's refusal of a NULL key or value pointer.
class ConfigSpy {
public:
    explicit ConfigSpy(const host::Config &values);
    ~ConfigSpy();
    ConfigSpy(const ConfigSpy &) = delete;
    ConfigSpy &operator=(const ConfigSpy &) = delete;

    const softfilter_config *table() const { return &table_; }
    void *userdata() { return this; }

    // A table whose get_float is NULL, as a host may give.
    const softfilter_config *table_without_float() const { return &no_float_; }

    void creating(bool on) { in_create_ = on; }

    const std::vector<std::pair<std::string, int32_t>> &asked() const { return asked_; }

    // The same keys, each moved off the value this one gave.
    host::Config altered() const;

    // Throws Failure for a getter called outside create() or with a
    // userdata that no configuration lent out.
    void expect_no_late_call() const;
    static void expect_no_stray_call();
    // Throws Failure for the first getter called with a NULL key or value
    // pointer, which the host refused.
    void expect_no_null_call() const;

private:
    static int get_int(void *userdata, const char *key, int32_t *value, int32_t default_value);
    static int get_float(void *userdata, const char *key, float *value, float default_value);
    // Notes a getter's call: outside create(), a misuse; a key first asked
    // through get_int, with its default.
    void note_call(const char *getter, const char *key, bool as_int, int32_t default_value);

    host::Config values_;
    softfilter_config table_{get_float, get_int};
    softfilter_config no_float_{nullptr, get_int};
    std::vector<std::pair<std::string, int32_t>> asked_;
    bool in_create_ = false;
    std::string late_call_;
};

} // namespace check
