// SPDX-License-Identifier: MIT
#include <host/config.h>

namespace host {

namespace {

// A getter refuses a NULL key or value pointer: there is nothing to look up
// or nowhere to write. It leaves the default where it can, and returns 0.
int config_get_int(void *userdata, const char *key, int32_t *value, int32_t default_value)
{
    const Config &config = *static_cast<const Config *>(userdata);
    if (!key || !value) {
        config.note_misuse(std::string("get_int was called with a NULL ") + (key ? "value pointer" : "key"));
        if (value)
            *value = default_value;
        return 0;
    }
    auto it = config.values().find(key);
    const bool configured = it != config.values().end();
    *value = configured ? it->second : default_value;
    config.note_read(key, *value, configured, false);
    return configured;
}

int config_get_float(void *userdata, const char *key, float *value, float default_value)
{
    const Config &config = *static_cast<const Config *>(userdata);
    if (!key || !value) {
        config.note_misuse(std::string("get_float was called with a NULL ") + (key ? "value pointer" : "key"));
        if (value)
            *value = default_value;
        return 0;
    }
    auto it = config.values().find(key);
    const bool configured = it != config.values().end();
    *value = configured ? static_cast<float>(it->second) : default_value;
    config.note_read(key, *value, configured, true);
    return configured;
}

} // namespace

Config::Config() : table_{config_get_float, config_get_int} {}

// The table is this object's own: a copy gets a table of its own, and the
// notes, which belong to what a plug-in did with the original, stay behind.
Config::Config(const Config &other) : values_(other.values_), table_{config_get_float, config_get_int} {}

Config &Config::operator=(const Config &other)
{
    values_ = other.values_;
    clear_notes();
    return *this;
}

void Config::clear_notes() const
{
    reads_.clear();
    misuse_.clear();
}

void Config::note_read(const char *key, double value, bool configured, bool as_float) const
{
    // Found again rather than added, so that a key read on every create()
    // takes nothing more from the heap after the first.
    for (Read &read : reads_)
        if (read.key == key) {
            read.value = value;
            read.configured = configured;
            read.as_float = as_float;
            return;
        }
    reads_.push_back(Read{key, value, configured, as_float});
}

void Config::note_misuse(const std::string &what) const
{
    if (misuse_.empty())
        misuse_ = what;
}

} // namespace host
