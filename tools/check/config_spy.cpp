// SPDX-License-Identifier: MIT
#include "config_spy.h"

#include <tools/check/call_watch.h>
#include <tools/check/heap_watch.h>

namespace check {

namespace {

std::vector<ConfigSpy *> &live_spies()
{
    static std::vector<ConfigSpy *> all;
    return all;
}

// A getter called with a userdata that no configuration lent out: noted
// here, as there is no ConfigSpy to note it on.
std::string &stray_call()
{
    static std::string what;
    return what;
}

// The ConfigSpy that userdata names, or null when it names none.
ConfigSpy *lent(void *userdata, const char *getter)
{
    for (ConfigSpy *s : live_spies())
        if (s == userdata)
            return s;
    if (stray_call().empty())
        stray_call() = std::string(getter) +
                       " was called with a userdata pointer other than the one given to create()";
    return nullptr;
}

// The checker's own allocations inside a getter are not the plug-in's: an
// allocation failure meant for the plug-in waits until the getter returns.
// Nor are the C library functions it calls counted as the plug-in's.
struct HoldWatches {
    HoldWatches()
    {
        heap_fail_hold(1);
        call_watch_hold(1);
    }
    ~HoldWatches()
    {
        heap_fail_hold(0);
        call_watch_hold(0);
    }
};

} // namespace

ConfigSpy::ConfigSpy(const host::Config &values) : values_(values) { live_spies().push_back(this); }

ConfigSpy::~ConfigSpy()
{
    std::vector<ConfigSpy *> &all = live_spies();
    for (size_t i = 0; i < all.size(); i++)
        if (all[i] == this) {
            all.erase(all.begin() + static_cast<long>(i));
            break;
        }
}

host::Config ConfigSpy::altered() const
{
    host::Config changed = values_;
    for (const auto &key : asked_) {
        int32_t value = key.second;
        auto it = values_.values().find(key.first);
        if (it != values_.values().end())
            value = it->second;
        changed.set(key.first, value == INT32_MAX ? value - 1 : value + 1);
    }
    return changed;
}

void ConfigSpy::expect_no_late_call() const
{
    if (!late_call_.empty())
        throw Failure(late_call_);
    expect_no_stray_call();
}

void ConfigSpy::expect_no_stray_call()
{
    if (!stray_call().empty())
        throw Failure(stray_call());
}

void ConfigSpy::expect_no_null_call() const
{
    if (!values_.misuse().empty())
        throw Failure(values_.misuse() + " (the host refused the call)");
}

void ConfigSpy::note_call(const char *getter, const char *key, bool as_int, int32_t default_value)
{
    if (!in_create_ && late_call_.empty())
        late_call_ = std::string(getter) + "(\"" + (key ? key : "(null)") +
                     "\") was called outside create(): the configuration is lent for that call only";
    if (!as_int || !key)
        return;
    for (const auto &k : asked_)
        if (k.first == key)
            return;
    asked_.emplace_back(key, default_value);
}

// Each getter is the host's own, once the call is noted: the host decides
// what a NULL key or value pointer gets.
int ConfigSpy::get_int(void *userdata, const char *key, int32_t *value, int32_t default_value)
{
    // Nothing may be thrown from here: the plug-in's frames lie between.
    ConfigSpy *spy = lent(userdata, "get_int");
    if (!spy)
        return 0;
    HoldWatches hold;
    spy->note_call("get_int", key, true, default_value);
    return spy->values_.table()->get_int(spy->values_.userdata(), key, value, default_value);
}

int ConfigSpy::get_float(void *userdata, const char *key, float *value, float default_value)
{
    ConfigSpy *spy = lent(userdata, "get_float");
    if (!spy)
        return 0;
    HoldWatches hold;
    spy->note_call("get_float", key, false, 0);
    return spy->values_.table()->get_float(spy->values_.userdata(), key, value, default_value);
}

} // namespace check
