/* SPDX-License-Identifier: MIT */
// softfilter apply's inputs: opened by name or as standard input, read in
// whole frames, and kept apart from the output.
#pragma once

#include <cstddef>
#include <string>

namespace cli {

// Opens path for reading, "-" meaning standard input. Throws
// std::runtime_error naming path when it cannot be opened or is a directory,
// and for "-" when standard input was closed when the program started.
// The result is closed by close_input().
int open_input(const std::string &path);
void close_input(int fd);

// Reads up to size bytes, looping over short reads and EINTR; returns fewer
// only at end of file. Throws std::runtime_error "<name>: ..." on a read error.
size_t read_full(int fd, void *data, size_t size, const std::string &name);

// When fd is a pipe, makes its buffer hold up to bytes (a frame), as far as
// the system lets the process (/proc/sys/fs/pipe-max-size): each read or
// write of a frame then moves it in a few large steps instead of one wake-up
// of the other side for every 64 KiB. Anything else, or a refusal, leaves
// fd as it is. For either end of a raw stream.
void widen_pipe(int fd, size_t bytes);

// What a path names when it is shown in a message: "-" is standard input
// or output.
std::string input_name(const std::string &path);

// Throws std::runtime_error when output names the same file as input (the
// same device and inode: one name, a symbolic link or a hard link; "-" is
// standard input or output), which writing would destroy. A path that does
// not exist yet, or a character device such as /dev/null, passes.
void refuse_output_over_input(const std::string &input, const std::string &output);

// Whether input is a video file: not standard input, the test card, a
// directory, a name ending in .png or a regular file that begins with PNG's
// signature, which are pictures. A FIFO or device is not read, so that the
// video reader gets all of it.
bool is_video_input(const std::string &input);

} // namespace cli
