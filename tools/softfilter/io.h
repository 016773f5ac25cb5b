// Files for softfilter apply: whole reads from a descriptor, and output files
// that appear only when complete.
#pragma once

#include <cstddef>
#include <string>

namespace cli {

// Opens path for reading, "-" meaning standard input. Throws
// std::runtime_error naming path when it cannot be opened or is a directory.
// The result is closed by close_input().
int open_input(const std::string &path);
void close_input(int fd);

// Reads up to size bytes, looping over short reads and EINTR; returns fewer
// only at end of file. Throws std::runtime_error "<name>: ..." on a read error.
size_t read_full(int fd, void *data, size_t size, const std::string &name);

// What a path names when it is shown in a message: "-" is standard input
// or output.
std::string input_name(const std::string &path);

// An output file, "-" meaning standard output.
//
// A regular file is written to a temporary file in the same directory and
// renamed over path by commit(), so that a run that fails leaves no partial
// file and an existing file untouched; the new file's mode is that of any
// new file (0666 less the umask). If the object is destroyed without
// commit(), the temporary file is removed. An existing path that is not a
// regular file (a FIFO, a device such as /dev/null) is opened and written in
// place: replacing it would destroy it. A symbolic link is followed, so the
// file it points to is replaced and the link kept.
//
// Standard output is written straight through. A reader that goes away shows
// as an error "standard output: the reader closed the pipe", not as SIGPIPE,
// which the constructor sets to be ignored.
class OutputFile {
public:
    explicit OutputFile(const std::string &path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Throws std::runtime_error naming the output on a write error.
    void write(const void *data, size_t size);
    // Puts the file in place. Throws std::runtime_error when that fails.
    void commit();

    const std::string &name() const { return name_; }
    // The descriptor written to, for a writer that must also seek (a
    // container that fixes up its header at the end); -1 after commit().
    int fd() const { return fd_; }

private:
    void discard();

    std::string name_;      // for messages
    std::string target_;    // the path renamed to, when temp_ is set
    std::string temp_;      // the temporary file, until commit() or discard()
    int fd_ = -1;
    bool owns_fd_ = false;
};

} // namespace cli
