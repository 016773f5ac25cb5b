/*
 * Loads a whole ELF file into memory and collects the libraries it needs and the function and data
 * symbols it exports. The entry function checks the identification bytes, then picks the template
 * instantiation for the file's class, which walks the section headers. Dynamic sections give the
 * needed names and dynamic symbol tables give the exports, both through their linked string table.
 * Offsets taken from the file are bounds-checked before use, and a bad one ends the read with an
 * Error. Structures are copied without byte swapping, and big-endian files are refused.
 */
#include <host/elf_info.h>

#include <host/error.h>

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace host {

namespace {

template <typename Ehdr, typename Shdr, typename Sym, typename Dyn>
void read_class(const std::string &path, const std::vector<char> &file, ElfDynamicInfo &info)
{
    // Gives a pointer to size bytes at offset, or throws if they are not all in the file. The
    // subtraction avoids the wrap that offset + size could have.
    auto at = [&](size_t offset, size_t size) -> const char * {
        if (offset > file.size() || size > file.size() - offset)
            throw Error(path + ": truncated ELF file");
        return file.data() + offset;
    };
    Ehdr eh;
    // Copied, not cast, because data in the buffer need not be aligned for the structure.
    std::memcpy(&eh, at(0, sizeof eh), sizeof eh);
    info.machine = eh.e_machine;
    info.flags = eh.e_flags;
    // The headers are copied below as one array of Shdr, so the file's entry size has to equal the
    // structure's. This is checked even when there are no sections.
    if (eh.e_shentsize != sizeof(Shdr))
        throw Error(path + ": unexpected ELF section header size");

    std::vector<Shdr> sections(eh.e_shnum);
    if (eh.e_shnum)
        std::memcpy(sections.data(), at(eh.e_shoff, eh.e_shnum * sizeof(Shdr)),
                    eh.e_shnum * sizeof(Shdr));

    // An index equal to the table size is already outside. A string without a terminator ends with
    // the table: at index 7 of a 10-byte table, at most 3 bytes are taken.
    auto string_at = [&](const Shdr &strtab, size_t index) {
        const char *base = at(strtab.sh_offset, strtab.sh_size);
        if (index >= strtab.sh_size)
            throw Error(path + ": bad ELF string index");
        return std::string(base + index, strnlen(base + index, strtab.sh_size - index));
    };
    auto linked = [&](const Shdr &section) -> const Shdr & {
        if (section.sh_link >= sections.size())
            throw Error(path + ": bad ELF section link");
        return sections[section.sh_link];
    };

    for (const Shdr &section : sections) {
        if (section.sh_type == SHT_DYNAMIC) {
            const Shdr &strtab = linked(section);
            // Rounds down, so a partial entry at the end is ignored.
            const size_t count = section.sh_size / sizeof(Dyn);
            const char *base = at(section.sh_offset, count * sizeof(Dyn));
            for (size_t i = 0; i < count; i++) {
                Dyn dyn;
                std::memcpy(&dyn, base + i * sizeof dyn, sizeof dyn);
                // DT_NULL ends the array; whatever follows in the section is not an entry.
                if (dyn.d_tag == DT_NULL)
                    break;
                if (dyn.d_tag == DT_NEEDED)
                    info.needed.push_back(string_at(strtab, dyn.d_un.d_val));
            }
        } else if (section.sh_type == SHT_DYNSYM) {
            const Shdr &strtab = linked(section);
            const size_t count = section.sh_size / sizeof(Sym);
            const char *base = at(section.sh_offset, count * sizeof(Sym));
            // Entry 0 of a symbol table is the reserved undefined symbol.
            for (size_t i = 1; i < count; i++) {
                Sym sym;
                std::memcpy(&sym, base + i * sizeof sym, sizeof sym);
                // The upper four bits hold the binding and the lower four the type: 0x12 is a
                // global (1) function (2).
                const unsigned bind = sym.st_info >> 4;
                const unsigned type = sym.st_info & 0xf;
                const unsigned visibility = sym.st_other & 0x3;
                // Undefined symbols are imports, and local, hidden or internal ones cannot be
                // reached from another module.
                if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) ||
                    (visibility != STV_DEFAULT && visibility != STV_PROTECTED))
                    continue;
                if (type == STT_FUNC || type == STT_GNU_IFUNC)
                    info.functions.push_back(string_at(strtab, sym.st_name));
                else if (type == STT_OBJECT || type == STT_TLS || type == STT_COMMON)
                    info.objects.push_back(string_at(strtab, sym.st_name));
            }
        }
    }
}

} // namespace

ElfDynamicInfo read_elf_dynamic(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Error(path + ": cannot open");
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0)
        throw Error(path + ": not an ELF file");
    if (file[EI_DATA] != ELFDATA2LSB)
        throw Error(path + ": not a little-endian ELF file");

    ElfDynamicInfo info;
    if (file[EI_CLASS] == ELFCLASS32) {
        info.elf_class = 32;
        read_class<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, Elf32_Dyn>(path, file, info);
    } else if (file[EI_CLASS] == ELFCLASS64) {
        info.elf_class = 64;
        read_class<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, Elf64_Dyn>(path, file, info);
    } else {
        throw Error(path + ": unknown ELF class");
    }
    return info;
}

} // namespace host
