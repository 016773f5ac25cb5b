// SPDX-License-Identifier: MIT
// Scratch files for the tests that run the programs: a temporary folder,
// removed with everything in it, and whole files read and written.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

namespace test {

class TempDir {
public:
    // A new folder /tmp/softfilter-<what>-XXXXXX.
    explicit TempDir(const std::string &what = "test")
    {
        std::string name = "/tmp/softfilter-" + what + "-XXXXXX";
        if (!mkdtemp(&name[0]))
            throw std::runtime_error("mkdtemp failed");
        path = name;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    std::string operator/(const std::string &name) const { return path + "/" + name; }

    // The names in the folder, "." and ".." left out.
    std::set<std::string> entries() const
    {
        std::set<std::string> names;
        if (DIR *dir = opendir(path.c_str())) {
            while (dirent *entry = readdir(dir))
                if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, ".."))
                    names.insert(entry->d_name);
            closedir(dir);
        }
        return names;
    }

    std::string path;
};

inline std::string read_file(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string &path, const std::string &bytes, mode_t mode = 0644)
{
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), std::streamsize(bytes.size()));
    }
    chmod(path.c_str(), mode);
}

} // namespace test
