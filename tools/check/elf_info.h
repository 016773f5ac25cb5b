/* SPDX-License-Identifier: MIT */
// What a built plug-in file asks of the dynamic loader and offers to it,
// read with libelf from the file alone, for any ELF class, data encoding
// and machine: nothing of the file is loaded or run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace check {

// A symbol of the dynamic symbol table that the file needs from elsewhere.
struct ElfUndefined {
    std::string name;
    std::string version; // e.g. "GLIBC_2.4", empty when unversioned
    std::string library; // the file the version belongs to, e.g. "libc.so.6"
    bool weak = false;   // a weak reference: loading does not need it
};

// A function that runs at load or unload time: its address and, when the
// file keeps its full symbol table, its name.
struct ElfCode {
    uint64_t address = 0;
    std::string name;
};

// The build attributes of an ARM file (the "aeabi" part of .ARM.attributes).
struct ArmAttributes {
    bool present = false;
    unsigned cpu_arch = 0;      // Tag_CPU_arch: 6 v6, 8 v6T2, 10 v7, 14 v8-A...
    char cpu_profile = 0;       // Tag_CPU_arch_profile: 'A', 'R', 'M', 'S' or 0
    std::string cpu_name;       // Tag_CPU_name, e.g. "7-A"
    unsigned thumb_isa_use = 0; // Tag_THUMB_ISA_use: 0 none, 1 Thumb-1, 2 Thumb-2, 3 as the arch allows
    unsigned fp_arch = 0;       // Tag_FP_arch: 2 VFPv2, 3/4 VFPv3, 5/6 VFPv4...
    bool has_vfp_args = false;
    unsigned vfp_args = 0;      // Tag_ABI_VFP_args: 0 core registers, 1 VFP registers, 3 both
};

struct ElfInfo {
    unsigned elf_class = 0;              // 32 or 64
    unsigned data = 0;                   // ELFDATA2LSB or ELFDATA2MSB
    unsigned type = 0;                   // e_type (ET_DYN for a shared object)
    unsigned machine = 0;                // e_machine (EM_ARM, EM_X86_64, ...)
    unsigned flags = 0;                  // e_flags (on ARM: EABI version, float ABI)
    bool pie = false;                    // DF_1_PIE: an executable, not a library
    std::vector<std::string> needed;     // DT_NEEDED entries, in order
    std::vector<std::string> functions;  // defined, exported function symbols
    std::vector<std::string> objects;    // defined, exported data symbols
    std::vector<ElfUndefined> undefined; // symbols needed from other files
    std::vector<std::string> versions_needed; // every version of SHT_GNU_verneed
    bool has_gnu_stack = false;          // PT_GNU_STACK is there
    bool executable_stack = false;       // ... and asks for an executable stack
    bool has_relro = false;              // PT_GNU_RELRO is there
    bool textrel = false;                // DT_TEXTREL or DF_TEXTREL
    bool has_init = false, has_fini = false; // DT_INIT, DT_FINI
    ElfCode init, fini;
    std::vector<ElfCode> init_array, fini_array, preinit_array;
    bool has_symtab = false;             // the full symbol table is there (not stripped)
    ArmAttributes arm;
};

// Throws host::Error naming path when it cannot be read as an ELF file.
ElfInfo read_elf(const std::string &path);

// The defined symbols that an ELF file exports, by name: what a library
// such as libc offers to the files that need it.
std::vector<std::string> read_elf_exports(const std::string &path);

} // namespace check
