/* SPDX-License-Identifier: MIT */
// What a file is, from its first bytes: the ELF header's architecture of a
// shared library, or what else the file looks like. Read before dlopen(), so
// that a plug-in built for another machine gets a message that names both
// machines rather than the loader's "wrong ELF class".
#pragma once

#include <string>

namespace host {

// The parts of an ELF header that say where the code can run.
struct ElfHeader {
    unsigned elf_class = 0;     // 32 or 64
    bool little_endian = true;
    unsigned type = 0;          // e_type (ET_DYN for a shared library)
    unsigned machine = 0;       // e_machine (EM_ARM, EM_X86_64, ...)
    unsigned flags = 0;         // e_flags (on ARM: the float ABI)
};

// Reads the ELF header of the regular file at path into *header and returns
// true. Returns false, with *what saying what the file is instead ("an empty
// file", "text", "a PNG picture", ...), when it is not an ELF file, or when it
// cannot be opened or is not a regular file (*what then empty).
bool read_elf_header(const std::string &path, ElfHeader *header, std::string *what);

// The architecture this program was built for, as an ELF header would give
// it (type ET_DYN); machine 0 where the compiler's macros do not tell.
ElfHeader this_program();

// The header of the file at path as read_elf_header() gives it, read once
// in this process: later calls for the same path answer from the first
// read. Every question about a plug-in file asks this one.
bool plugin_header(const std::string &path, ElfHeader *header, std::string *what);

// The machine's short name as tools print it after the class and byte
// order ("ELF32 little-endian ARM"): "x86-64", "i386", "ARM", "AArch64",
// ...; "machine N" for one unknown here.
std::string machine_name(unsigned machine);

// "x86-64", "32-bit ARM (hard-float)", "AArch64 (64-bit ARM)", ...
std::string architecture_name(const ElfHeader &header);

// The Debian multiarch name of the header's platform
// ("arm-linux-gnueabihf"); empty when unknown.
std::string multiarch(const ElfHeader &header);

// True when code of header's architecture can be loaded into this program.
bool runs_here(const ElfHeader &header);

// Why code of header's architecture cannot be loaded here, the one wording
// of that refusal: "it is built for 32-bit ARM (hard-float), and this
// program runs x86-64 code".
std::string foreign_refusal(const ElfHeader &header);

// A 32-bit little-endian ARM file, which an armhf build can load.
bool is_arm32(const ElfHeader &header);

// Throws Error naming the file and what it is when the file at path cannot
// be a plug-in of this program: not an ELF file, not a shared library, or
// one for another architecture. Leaves a file it cannot read to dlopen().
void check_loadable(const std::string &path);

} // namespace host
