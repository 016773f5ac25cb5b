/* SPDX-License-Identifier: MIT */
// How this program hands a video's frames to the armhf build of itself
// (foreign_video.h) and how that build answers (serve_frames.cpp): one
// shared memory file that both map, holding the input frame and the output
// frame, and a socket that carries one line per message.
//
// The child is "softfilter serve-frames --format FMT [--set K=V]...
// [--config FILE]... -- PLUGIN" with the socket as descriptor 3 and the
// memory file as descriptor 4. It loads the plug-in, creates the instance
// and says "name NAME", then "setting VALUE KEY" for each whole-number
// setting the plug-in read (NAME and KEY escaped, to the end of the line),
// then "ready OUTFMT"; then it answers each line until the socket ends:
//   size W H            -> output OW OH       (the declared output size)
//   frame W H OW OH     -> done               (the frame is in the memory)
// and any of them, or its start, with "error MESSAGE" when the plug-in
// refuses (MESSAGE one line, escaped) before it ends with exit status 1.
// The input frame lies at offset 0, rows of W pixels packed; the output
// frame at output_offset(), rows of OW pixels packed. The parent makes the
// memory file large enough before it sends "frame".
#pragma once

#include <cstddef>
#include <string>

namespace cli {

// The descriptors of the child.
const int frame_socket_fd = 3;
const int frame_memory_fd = 4;

// Where the output frame starts, after an input frame of in_bytes.
inline size_t output_offset(size_t in_bytes) { return (in_bytes + 4095) & ~size_t(4095); }

// One end of the socket: lines out and in.
class LineChannel {
public:
    explicit LineChannel(int fd) : fd_(fd) {}
    // Throws std::runtime_error when the other end has gone.
    void send(const std::string &line);
    // The next line, without its newline; false when the other end has
    // closed the socket (or a read failed).
    bool receive(std::string *line);
    int fd() const { return fd_; }

private:
    int fd_;
    std::string buffer_;
};

} // namespace cli
