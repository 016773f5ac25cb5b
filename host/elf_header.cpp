// SPDX-License-Identifier: MIT
#include <host/elf_header.h>

#include <host/error.h>

#include <elf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

namespace host {

namespace {

// ARM e_flags: the float ABI of a file built for the EABI version 5.
const unsigned arm_float_hard = 0x400; // EF_ARM_ABI_FLOAT_HARD
// The two bits exclude each other in practice, and a file may carry neither. this_program() sets
// exactly one of them on ARM, which is what runs_here() compares with.
const unsigned arm_float_soft = 0x200; // EF_ARM_ABI_FLOAT_SOFT

// Names the kind of a file that read_elf_header() rejected, from the bytes it managed to read. The
// tests go from exact signatures to the loose text check, since a script would also pass as text.
// Each one checks size before it looks at the bytes.
std::string what_else(const unsigned char *bytes, size_t size)
{
    if (size == 0)
        return "an empty file";
    if (size >= 8 && std::memcmp(bytes, "\x89PNG\r\n\x1a\n", 8) == 0)
        return "a PNG picture";
    if (size >= 8 && std::memcmp(bytes, "!<arch>\n", 8) == 0)
        return "an ar archive (a static library?)";
    if (size >= 2 && bytes[0] == '#' && bytes[1] == '!')
        return "a script";
    // The ELF magic gets here only when the identification was cut short or its class or byte
    // order byte was not a known value. So 10 bytes starting with the magic are "truncated", while
    // 64 such bytes have an unknown class or byte order.
    if (size >= SELFMAG && std::memcmp(bytes, ELFMAG, SELFMAG) == 0)
        return size < EI_NIDENT ? "a truncated ELF file" : "an ELF file of an unknown class or byte order";
    // Text means no control byte other than newline, carriage return and tab among the bytes read.
    // Values of 0x80 and above pass, so UTF-8 counts as text, and one NUL is enough to make it
    // data.
    bool text = true;
    for (size_t i = 0; i < size && text; i++)
        text = bytes[i] == '\n' || bytes[i] == '\r' || bytes[i] == '\t' || bytes[i] >= 0x20;
    return text ? "text" : "data of an unknown kind";
}

// Puts the number together byte by byte, so neither this machine's byte order nor the alignment of
// at matters. The bytes 12 34 (hex) give 0x3412 when little-endian and 0x1234 when big-endian.
// bytes may be 8 at most, or the shift would leave the 64-bit value.
unsigned long long read_number(const unsigned char *at, unsigned bytes, bool little_endian)
{
    unsigned long long value = 0;
    for (unsigned i = 0; i < bytes; i++)
        value |= static_cast<unsigned long long>(at[little_endian ? i : bytes - 1 - i]) << (8 * i);
    return value;
}

unsigned read_half(const unsigned char *at, bool little_endian)
{
    return static_cast<unsigned>(read_number(at, 2, little_endian));
}

unsigned read_word(const unsigned char *at, bool little_endian)
{
    return static_cast<unsigned>(read_number(at, 4, little_endian));
}

// Whether the tables that the ELF header places in the file (the program
// headers, and the section headers where it has them) lie within its size:
// a file cut short after its header is not read further, and the loader
// would fault on the pages it maps past the end.
bool tables_fit(const unsigned char *bytes, bool elf64, bool little_endian, unsigned long long size)
{
    // e_phoff, e_shoff, then e_phentsize, e_phnum, e_shentsize, e_shnum
    // after e_flags and e_ehsize.
    const unsigned address = elf64 ? 8 : 4;
    // The caller has checked that a full header of the class is present, so these fixed offsets
    // stay inside bytes. The three addresses are 8 bytes wide in ELF64 and 4 in ELF32, which moves
    // all the fields behind them.
    const unsigned long long phoff = read_number(bytes + (elf64 ? 32 : 28), address, little_endian);
    const unsigned long long shoff = read_number(bytes + (elf64 ? 40 : 32), address, little_endian);
    const unsigned char *sizes = bytes + (elf64 ? 54 : 42);
    const unsigned long long phentsize = read_half(sizes, little_endian);
    const unsigned long long phnum = read_half(sizes + 2, little_endian);
    const unsigned long long shentsize = read_half(sizes + 4, little_endian);
    // At least one: past 0xffff sections, e_shnum is 0 and the first
    // section header holds the count.
    const unsigned long long shnum = std::max(1u, read_half(sizes + 6, little_endian));
    // Compares with size - offset instead of adding, because a huge offset plus a length could
    // wrap around and appear to fit.
    const auto fits = [size](unsigned long long offset, unsigned long long bytes_there) {
        return offset <= size && bytes_there <= size - offset;
    };
    // Counts and entry sizes are 16-bit, so the products cannot overflow. For example, 9 program
    // headers of 56 bytes at offset 64 need a file of at least 568 bytes. A shoff of 0 means that
    // there is no section header table to check.
    return fits(phoff, phnum * phentsize) && (shoff == 0 || fits(shoff, shnum * shentsize));
}

} // namespace

// *header is written only on success. On failure *what tells two cases apart: empty when the file
// could not be examined, filled when it was read and found to be something else.
bool read_elf_header(const std::string &path, ElfHeader *header, std::string *what)
{
    what->clear();
    struct stat info;
    // stat() follows symbolic links, so a link to a library passes. Testing the type before
    // opening also matters for a FIFO, where the open would wait for a writer.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // The largest header, Elf64_Ehdr; e_type, e_machine and, after the
    // three addresses, e_flags follow e_ident in both classes.
    unsigned char bytes[sizeof(Elf64_Ehdr)] = {};
    // A file shorter than the buffer makes the read fail, but gcount() still gives the bytes that
    // arrived, and the rest of the buffer stays zero.
    in.read(reinterpret_cast<char *>(bytes), sizeof bytes);
    const size_t size = static_cast<size_t>(in.gcount());
    const bool elf = size >= EI_NIDENT && std::memcmp(bytes, ELFMAG, SELFMAG) == 0 &&
                     (bytes[EI_CLASS] == ELFCLASS32 || bytes[EI_CLASS] == ELFCLASS64) &&
                     (bytes[EI_DATA] == ELFDATA2LSB || bytes[EI_DATA] == ELFDATA2MSB);
    // 64 bytes for ELF64 and 52 for ELF32. A small 32-bit file may therefore fill less than the
    // whole buffer and still have a complete header.
    const size_t header_size = elf && bytes[EI_CLASS] == ELFCLASS64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    // The order counts: tables_fit() reads fields up to the end of the header, so it runs only
    // once the header is known to be whole.
    if (!elf || size < header_size ||
        !tables_fit(bytes, header_size == sizeof(Elf64_Ehdr), bytes[EI_DATA] == ELFDATA2LSB,
                    static_cast<unsigned long long>(info.st_size))) {
        *what = elf ? "a truncated ELF file" : what_else(bytes, size);
        return false;
    }
    header->elf_class = bytes[EI_CLASS] == ELFCLASS64 ? 64 : 32;
    header->little_endian = bytes[EI_DATA] == ELFDATA2LSB;
    header->type = read_half(bytes + 16, header->little_endian);
    header->machine = read_half(bytes + 18, header->little_endian);
    // e_flags lies behind the three addresses, at offset 48 in ELF64 and 36 in ELF32, unlike type
    // and machine, which share their offsets.
    const size_t flags_at = header->elf_class == 64 ? offsetof(Elf64_Ehdr, e_flags) : offsetof(Elf32_Ehdr, e_flags);
    header->flags = read_word(bytes + flags_at, header->little_endian);
    return true;
}

ElfHeader this_program()
{
    ElfHeader h;
    // The class comes from the pointer size and not from the machine, so an x32 build, which has
    // 4-byte pointers but defines __x86_64__, gives class 32 with EM_X86_64.
    h.elf_class = sizeof(void *) == 8 ? 64 : 32;
    h.little_endian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    h.type = ET_DYN;
#if defined(__x86_64__)
    h.machine = EM_X86_64;
#elif defined(__i386__)
    h.machine = EM_386;
#elif defined(__aarch64__)
    h.machine = EM_AARCH64;
#elif defined(__arm__)
    h.machine = EM_ARM;
#if defined(__ARM_PCS_VFP)
    h.flags = arm_float_hard;
#else
    h.flags = arm_float_soft;
#endif
#elif defined(__riscv)
    h.machine = EM_RISCV;
#elif defined(__powerpc64__)
    h.machine = EM_PPC64;
#elif defined(__powerpc__)
    h.machine = EM_PPC;
#elif defined(__s390__)
    h.machine = EM_S390;
#elif defined(__mips__)
    h.machine = EM_MIPS;
#endif
    return h;
}

namespace {

// The machines this program names. The description is what a user reads in
// a refusal; bits: it follows the class's "NN-bit ".
struct Machine {
    unsigned number;
    const char *name;
    const char *description;
    bool bits;
    const char *multiarch;
};

// An empty multiarch means that none is known. Two cases are not in the table because the machine
// number alone does not settle them: multiarch() picks the names for x32 and hard-float ARM itself
// before it falls back to these entries.
const Machine machines[] = {
    {EM_X86_64, "x86-64", "x86-64", false, "x86_64-linux-gnu"},
    {EM_386, "i386", "32-bit x86", false, "i386-linux-gnu"},
    {EM_ARM, "ARM", "32-bit ARM", false, "arm-linux-gnueabi"},
    {EM_AARCH64, "AArch64", "AArch64 (64-bit ARM)", false, "aarch64-linux-gnu"},
    {EM_RISCV, "RISC-V", "RISC-V", true, "riscv64-linux-gnu"},
    {EM_MIPS, "MIPS", "MIPS", true, ""},
    {EM_PPC, "PowerPC", "32-bit PowerPC", false, ""},
    {EM_PPC64, "PowerPC64", "64-bit PowerPC", false, ""},
    {EM_S390, "S/390", "IBM Z (s390)", true, ""},
    {EM_SPARCV9, "SPARC V9", "SPARC V9", true, ""},
    {258, "LoongArch", "LoongArch", true, ""}, // EM_LOONGARCH, newer than some <elf.h>
};

// Returns nullptr for a machine not listed, which each caller turns into its own wording. The
// pointer is into the static table, so it stays valid.
const Machine *find_machine(unsigned number)
{
    for (const Machine &m : machines)
        if (m.number == number)
            return &m;
    return nullptr;
}

} // namespace

// Failures are remembered like successes, along with their *what. A file that is replaced or
// appears later under the same path keeps its first answer, and two spellings of one path are read
// separately. On failure *header receives the default values.
bool plugin_header(const std::string &path, ElfHeader *header, std::string *what)
{
    struct Seen {
        bool elf;
        ElfHeader header;
        std::string what;
    };
    static std::mutex lock;
    static std::map<std::string, Seen> seen;
    // Held while the file is read too, so that two threads asking for the same new path cannot
    // both read it.
    const std::lock_guard<std::mutex> hold(lock);
    auto found = seen.find(path);
    if (found == seen.end()) {
        Seen file{};
        file.elf = read_elf_header(path, &file.header, &file.what);
        found = seen.emplace(path, file).first;
    }
    *header = found->second.header;
    *what = found->second.what;
    return found->second.elf;
}

std::string machine_name(unsigned machine)
{
    const Machine *m = find_machine(machine);
    return m ? m->name : "machine " + std::to_string(machine);
}

// Builds the name in steps: the machine, then the ARM float ABI, then the byte order if big. A
// big-endian hard-float ARM file gives "32-bit ARM (hard-float), big-endian".
std::string architecture_name(const ElfHeader &h)
{
    const Machine *m = find_machine(h.machine);
    std::string name;
    if (!m) {
        char text[64];
        std::snprintf(text, sizeof text, "%u-bit ELF machine %u (unknown here)", h.elf_class, h.machine);
        name = text;
    } else if (h.machine == EM_X86_64 && h.elf_class == 32) {
        name = "x32 (32-bit x86-64)";
    } else {
        // The class is put in front only where the description lacks it: class 64 MIPS becomes
        // "64-bit MIPS", while EM_386 already reads "32-bit x86".
        name = (m->bits ? std::to_string(h.elf_class) + "-bit " : "") + m->description;
    }
    if (h.machine == EM_ARM) {
        if (h.flags & arm_float_hard)
            name += " (hard-float)";
        else if (h.flags & arm_float_soft)
            name += " (soft-float)";
    }
    if (!h.little_endian)
        name += ", big-endian";
    return name;
}

std::string multiarch(const ElfHeader &h)
{
    const Machine *m = find_machine(h.machine);
    if (!m)
        return "";
    if (h.machine == EM_X86_64 && h.elf_class == 32)
        return "x86_64-linux-gnux32";
    if (h.machine == EM_ARM && (h.flags & arm_float_hard))
        return "arm-linux-gnueabihf";
    return m->multiarch;
}

// Machine, class and byte order must all match; the file type is left to check_loadable(). On ARM,
// a file with neither float bit is accepted, while one stating 0x200 is refused by a program whose
// flags are 0x400.
bool runs_here(const ElfHeader &h)
{
    const ElfHeader self = this_program();
    if (self.machine == 0)
        return true; // nothing to compare with: the loader decides
    if (h.machine != self.machine || h.elf_class != self.elf_class || h.little_endian != self.little_endian)
        return false;
    // An ARM file that states the other float ABI passes its floats elsewhere.
    if (h.machine == EM_ARM && (h.flags & (arm_float_hard | arm_float_soft)) &&
        (h.flags & (arm_float_hard | arm_float_soft)) != self.flags)
        return false;
    return true;
}

bool is_arm32(const ElfHeader &h)
{
    return h.machine == EM_ARM && h.elf_class == 32 && h.little_endian;
}

// Only words the refusal and does not test anything: call it after runs_here() has returned false.
std::string foreign_refusal(const ElfHeader &header)
{
    return "it is built for " + architecture_name(header) + ", and this program runs " +
           architecture_name(this_program()) + " code";
}

// The architecture is checked before the file type, so an object file for another machine is
// reported as foreign, not as a .o file.
void check_loadable(const std::string &path)
{
    ElfHeader header;
    std::string what;
    if (!plugin_header(path, &header, &what)) {
        // An empty what means that the file could not be examined, and the function returns so
        // that dlopen() reports the reason.
        if (!what.empty())
            throw Error(path + ": cannot load plug-in: it is " + what + ", not an ELF shared library");
        return;
    }
    if (!runs_here(header))
        throw Error(path + ": cannot load plug-in: " + foreign_refusal(header));
    if (header.type == ET_REL)
        throw Error(path + ": cannot load plug-in: it is an ELF object file (.o), not a shared library");
    if (header.type == ET_EXEC)
        throw Error(path + ": cannot load plug-in: it is an ELF executable, not a shared library");
    if (header.type != ET_DYN)
        throw Error(path + ": cannot load plug-in: it is an ELF file of type " + std::to_string(header.type) +
                    ", not a shared library");
}

} // namespace host
