// The host's configuration store, lent to create() as a softfilter_config.
#pragma once

#include <softfilter.h>

#include <map>
#include <string>

namespace host {

// Keys map to 32-bit integers. get_int writes the configured value, or the
// default when the key has none; get_float reads the same store.
class Config {
public:
    Config();

    void set(const std::string &key, int32_t value) { values_[key] = value; }
    const std::map<std::string, int32_t> &values() const { return values_; }

    // The accessor to hand to create(), with userdata().
    const softfilter_config *table() const { return &table_; }
    void *userdata() const { return const_cast<Config *>(this); }

private:
    std::map<std::string, int32_t> values_;
    softfilter_config table_;
};

} // namespace host
