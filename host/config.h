/* SPDX-License-Identifier: MIT */
// The host's configuration store, lent to create() as a softfilter_config.
#pragma once

#include <softfilter.h>

#include <map>
#include <string>
#include <vector>

namespace host {

// Keys map to 32-bit integers. get_int writes the configured value, or the
// default when the key has none; get_float reads the same store.
//
// The store notes what the plug-in did with it: each key read, with the
// value it got, and the first call that broke the accessor's contract (a
// NULL key or value pointer), which the getter refuses rather than follow.
// The notes are kept through a const Config, as a plug-in reads through one.
class Config {
public:
    Config();
    Config(const Config &other);
    Config &operator=(const Config &other);

    void set(const std::string &key, int32_t value) { values_[key] = value; }
    const std::map<std::string, int32_t> &values() const { return values_; }

    // The accessor to hand to create(), with userdata().
    const softfilter_config *table() const { return &table_; }
    void *userdata() const { return const_cast<Config *>(this); }

    // A key the plug-in read, in the order first read, with the value the
    // getter gave it the last time: the configured one or its default.
    struct Read {
        std::string key;
        double value;    // an int32_t, unless as_float
        bool configured; // false: the default was given
        bool as_float;   // read through get_float
    };
    const std::vector<Read> &reads() const { return reads_; }
    // The first misuse of a getter, as "get_int was called with a NULL
    // key"; empty when there was none.
    const std::string &misuse() const { return misuse_; }
    // Forgets the reads and the misuse, for a new create().
    void clear_notes() const;

    // Called by the getters.
    void note_read(const char *key, double value, bool configured, bool as_float) const;
    void note_misuse(const std::string &what) const;

private:
    std::map<std::string, int32_t> values_;
    softfilter_config table_;
    mutable std::vector<Read> reads_;
    mutable std::string misuse_;
};

} // namespace host
