// SPDX-License-Identifier: MIT
#include "settings.h"

#include "options.h"
#include "text.h"

#include <softfilter.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace cli {

namespace {

// Gathers integer settings from configuration files and --set options into a host::Config, and
// words the reports on which of them were read. Settings::take() only queues what the command line
// gives; build() then reads the files in the order given and applies the --set pairs after them.
// read_config_file() cuts a file into bounded lines and passes each to parse_config_line(), whose
// errors carry the path and line number.
std::string trim(const std::string &text)
{
    const char *blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// One line of a configuration file, without its newline.
void parse_config_line(const std::string &line, const std::string &path, unsigned number,
                       host::Config &config)
{
    const std::string where = path + ":" + std::to_string(number) + ": ";
    // A '#' starts a comment anywhere in the line, so "a = 1 # b" is read as "a = 1", and a line
    // with only a comment counts as empty.
    const size_t hash = line.find('#');
    const std::string text = trim(hash == std::string::npos ? line : line.substr(0, hash));
    if (text.empty())
        return;
    const size_t equals = text.find('=');
    if (equals == std::string::npos)
        throw std::runtime_error(where + "expected \"key = value\"");
    const std::string key = trim(text.substr(0, equals));
    const std::string value = trim(text.substr(equals + 1));
    if (key.empty())
        throw std::runtime_error(where + "no key before '='");
    // The outer blanks are already trimmed, so one found here lies inside the key, as in "a b =
    // 1".
    if (key.find_first_of(" \t") != std::string::npos)
        throw std::runtime_error(where + "key \"" + key + "\" has blanks in it");
    int32_t parsed = 0;
    // parse_int32 refuses blanks and empty text, so the value had to be trimmed, and "key =" fails
    // here.
    if (!parse_int32(value, &parsed))
        throw std::runtime_error(where + "value of \"" + key + "\" is not a 32-bit integer: \"" +
                                 value + "\"");
    config.set(key, parsed);
}

} // namespace

void read_config_file(const std::string &path, host::Config &config)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(path + ": cannot open the configuration file: " +
                                 std::strerror(errno));
    // Closes the descriptor on every way out, including the exceptions thrown by fail() and
    // parse_config_line().
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st;
    // Opening a directory for reading succeeds and only read() would fail, so it is caught here
    // with a clearer message.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        throw std::runtime_error(path + ": is a directory, not a configuration file");

    // Read in blocks and cut into lines, each bounded as it grows: a file
    // such as /dev/zero must not take memory without end.
    std::string line;
    // The number of the line now being collected; fail() and end_line() both report it, and only
    // end_line() advances it.
    unsigned number = 1;
    size_t total = 0;
    auto fail = [&](const std::string &what) {
        throw std::runtime_error(path + ":" + std::to_string(number) + ": " + what);
    };
    auto end_line = [&]() {
        // A UTF-8 byte-order mark is not part of the first key.
        if (number == 1 && line.compare(0, 3, "\xef\xbb\xbf") == 0)
            line.erase(0, 3);
        parse_config_line(line, path, number, config);
        line.clear();
        number++;
    };
    char block[4096];
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got < 0) {
            // A signal interrupted the read before any data came, so it is simply tried again.
            if (errno == EINTR)
                continue;
            throw std::runtime_error(path + ": read error in the configuration file: " +
                                     std::strerror(errno));
        }
        if (got == 0)
            break;
        // The total is checked before the block is parsed, so no line of the block that passes the
        // limit is applied. Lines from earlier blocks are already in config by then.
        total += size_t(got);
        if (total > max_config_bytes)
            fail("the file is longer than " + std::to_string(max_config_bytes) +
                 " bytes, too long for a configuration file");
        for (ssize_t i = 0; i < got; i++) {
            if (block[i] == '\n') {
                end_line();
            } else if (block[i] == '\0') {
                fail("a NUL byte in the line");
            } else if (line.size() == max_config_line) {
                // A line of exactly max_config_line bytes passes and one more byte fails. A
                // carriage return counts too, as it is trimmed only later.
                fail("the line is longer than " + std::to_string(max_config_line) + " bytes");
            } else {
                line += block[i];
            }
        }
    }
    // Handles a last line that has no newline. After a final newline, or in an empty file, the
    // line is empty and is ignored.
    end_line();
}

bool Settings::take(ArgScanner &args)
{
    std::string value;
    // A malformed pair throws UsageError right here, while a bad configuration file is noticed
    // only in build(). When neither option matches, the argument stays untaken for the caller to
    // try as something else.
    if (args.value("--set", &value)) {
        sets.push_back(parse_setting(value));
        return true;
    }
    if (args.value("--config", &value)) {
        config_files.push_back(value);
        return true;
    }
    return false;
}

host::Config Settings::build() const
{
    host::Config config;
    for (const std::string &path : config_files)
        read_config_file(path, config);
    // Applied after all the files, wherever --set stood on the command line.
    for (const auto &set : sets)
        config.set(set.first, set.second);
    return config;
}

std::string setting_text(const host::Config::Read &read)
{
    std::string text = printable(read.key) + " = ";
    if (read.as_float) {
        // %g shows at most six significant digits, so a float may be shown rounded.
        char number[32];
        std::snprintf(number, sizeof number, "%g", read.value);
        text += number;
    } else {
        text += std::to_string(static_cast<int32_t>(read.value));
    }
    return read.configured ? text : text + " (default)";
}

std::string settings_read(const host::Config &config)
{
    std::string list;
    for (const host::Config::Read &read : config.reads())
        list += (list.empty() ? "" : ", ") + setting_text(read);
    // The list reads like "a = 3, b = 1 (default)".
    return list.empty() ? "none" : list;
}

void warn_unread_settings(const char *command, const std::string &path, const host::Config &config)
{
    std::string keys;
    for (const host::Config::Read &read : config.reads())
        keys += (keys.empty() ? "" : ", ") + printable(read.key);
    // Each given key is looked up among the recorded reads. Called before the settings have been
    // read, this would warn about every one of them.
    for (const auto &given : config.values()) {
        bool read = false;
        for (const host::Config::Read &r : config.reads())
            read = read || r.key == given.first;
        if (!read)
            std::fprintf(stderr, "softfilter %s: warning: %s does not read setting \"%s\"; %s\n", command,
                         printable(path).c_str(), printable(given.first).c_str(),
                         keys.empty() ? "it reads no setting" : ("it reads " + keys).c_str());
    }
}

unsigned parse_format(const std::string &name)
{
    if (name == "rgb565")
        return SOFTFILTER_FMT_RGB565;
    if (name == "xrgb8888")
        return SOFTFILTER_FMT_XRGB8888;
    // Names must match exactly, so "RGB565" also ends here; callers have to test for 0.
    return 0;
}


} // namespace cli
