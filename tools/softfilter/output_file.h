/* SPDX-License-Identifier: MIT */
// softfilter apply's output files, which appear only when complete.
#pragma once

#include <cstddef>
#include <string>

namespace cli {

// An output file, "-" meaning standard output.
//
// A regular file is written to a file of its own in the same directory and
// put in place by commit(), so that a run that fails leaves no partial file
// and an existing file untouched. Where the file system allows, that file
// has no name until commit() links it under a temporary name and renames it
// over path: a process that dies before, by any signal, leaves nothing
// behind. Elsewhere it is a named temporary file ".NAME.XXXXXX", removed by
// the destructor and by a handler of every catchable signal that ends a
// process. Setting SOFTFILTER_NAMED_TEMP in the environment forces the
// named file, for tests of that path.
//
// A file that replaces an existing one keeps its permission bits, and its
// owner and group where the process may set them; a new file gets the mode
// of any new file (0666 less the umask). An existing path that is not a
// regular file (a FIFO, a device such as /dev/null) is opened and written in
// place: replacing it would destroy it. A symbolic link is followed, so the
// file it points to is replaced and the link kept.
//
// Standard output is written straight through. A reader that goes away shows
// as an error "standard output: the reader closed the pipe", not as SIGPIPE,
// which the constructor sets to be ignored. Standard output that was closed
// when the program started is an error at once.
// Notes the current folder and the umask, for a program to call before it
// loads a plug-in: from then on, an output named by a relative name is made
// in that folder, and a new file gets the mode that umask gives, whatever
// the process's folder and umask are when the file is made.
void keep_start_folder();

// Removes the named temporary file of the output being written, if there is
// one: for a program that ends before the output is complete. Safe in a
// signal handler.
void remove_unfinished_output();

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

    // The descriptor written to, until commit(), for writers that write or
    // seek themselves. A regular file's is open for reading and writing, at
    // offset 0 when the object is made, and may be seeked: commit() takes
    // the file as it is.
    int fd() const { return fd_; }

private:
    void discard();

    std::string name_;   // for messages
    std::string target_; // the path renamed to, when the file is a new one
    std::string dir_;    // target_'s directory, "" for the current one
    std::string shown_dir_; // the directory as messages name it
    std::string temp_;   // the named temporary file, while it exists
    int fd_ = -1;
    bool owns_fd_ = false;
    bool unnamed_ = false;  // fd_ is a file without a name yet
    mode_t mode_ = 0;       // the permission bits the file is kept with
    size_t unflushed_ = 0;  // bytes written since write-back was last started
};

} // namespace cli
