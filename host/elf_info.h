// What a built plug-in file asks of the dynamic loader and offers to it,
// read straight from its ELF dynamic section, for either ELF class.
#pragma once

#include <string>
#include <vector>

namespace host {

struct ElfDynamicInfo {
    unsigned elf_class = 0;              // 32 or 64
    unsigned machine = 0;                // e_machine (EM_ARM, EM_X86_64, ...)
    unsigned flags = 0;                  // e_flags (on ARM: EABI version, float ABI)
    std::vector<std::string> needed;     // DT_NEEDED entries, in order
    std::vector<std::string> functions;  // defined, exported function symbols
    std::vector<std::string> objects;    // defined, exported data symbols
};

// Throws host::Error when path is not a readable ELF shared object.
ElfDynamicInfo read_elf_dynamic(const std::string &path);

} // namespace host
