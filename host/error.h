/* SPDX-License-Identifier: MIT */
// The one error type of the host layer. Including it pulls in nothing else
// of the host.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace host {

// Every failure of the host layer is one of these, with a message that names
// the file or filter concerned. kind() says which rule the plug-in broke,
// for a caller that words the report its own way; subject() is the part
// that varies (the loader's reason, an entry's name, a format, a count).
class Error : public std::runtime_error {
public:
    enum class Kind {
        other,
        cannot_load,     // subject: the loader's reason
        no_entry,        // no entry point exported
        null_table,      // the entry returned NULL
        wrong_version,   // subject: the table's interface version
        null_entry,      // subject: the NULL entry's name ("create", "name"...)
        create_failed,   // subject: the input format's name
        bad_threads,     // subject: what threads() reported
        config_misuse,   // subject: how create() misused the accessor
        format_refused,  // subject: the input format's name, not among input_fmts()
        output_unknown,  // subject: what output_fmts() returned, a format of no known size
    };

    explicit Error(const std::string &what) : std::runtime_error(what) {}
    Error(Kind kind, const std::string &what, std::string subject)
        : std::runtime_error(what), kind_(kind), subject_(std::move(subject))
    {
    }

    Kind kind() const { return kind_; }
    const std::string &subject() const { return subject_; }

private:
    Kind kind_ = Kind::other;
    std::string subject_;
};

} // namespace host
