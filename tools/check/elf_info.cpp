// SPDX-License-Identifier: MIT
#include "elf_info.h"

#include <host/elf_header.h>
#include <host/error.h>

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#ifndef DF_1_PIE
// Reads an ELF file through libelf into a plain ElfInfo, without loading or running it. The file
// header comes first, as its class, byte order and machine decide how later sections are decoded.
// One pass over the sections then reads those that stand alone and remembers the symbol tables,
// which are read afterwards because they need the version map and the load-time code addresses.
// ElfHandle owns the descriptor and the libelf handle throughout. Some unreadable parts throw
// host::Error, while others end the reading of their section and leave what was gathered. A second
// entry point lists just the exported names.
#define DF_1_PIE 0x08000000
#endif
#ifndef SHT_ARM_ATTRIBUTES
#define SHT_ARM_ATTRIBUTES 0x70000003
#endif

namespace check {

namespace {

// An ELF file opened for reading through libelf, closed on every path.
class ElfHandle {
public:
    explicit ElfHandle(const std::string &path) : path_(path)
    {
        // libelf requires this call before any other use of the library.
        if (elf_version(EV_CURRENT) == EV_NONE)
            throw host::Error(path + ": libelf is too old: " + elf_errmsg(-1));
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0)
            throw host::Error(path + ": cannot open: " + std::strerror(errno));
        // A file cut short is said to be, before libelf reads less of it
        // than its header promises.
        host::ElfHeader header;
        std::string what;
        struct stat st{};
        // Just the truncated verdict is acted on here. Any other header trouble falls through to
        // elf_begin() and elf_kind() below, which give the general message.
        if (!host::read_elf_header(path, &header, &what) && what == "a truncated ELF file" && fstat(fd_, &st) == 0) {
            // A constructor that throws gets no destructor call, so the descriptor has to be
            // released by hand here and in the failure below.
            close();
            throw host::Error(path + ": it is a truncated ELF file, cut short at " + std::to_string(st.st_size) +
                              " bytes");
        }
        elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
        // elf_begin() also accepts files of other kinds, such as ar archives, so a handle alone
        // does not prove that this is an ELF file.
        if (!elf_ || elf_kind(elf_) != ELF_K_ELF) {
            close();
            throw host::Error(path + ": not an ELF file");
        }
    }
    ~ElfHandle() { close(); }
    ElfHandle(const ElfHandle &) = delete;
    ElfHandle &operator=(const ElfHandle &) = delete;

    Elf *get() const { return elf_; }
    // The message ends with libelf's most recent error, so call this directly after the call that
    // failed, before another libelf call can replace it.
    [[noreturn]] void fail(const std::string &what) const
    {
        throw host::Error(path_ + ": " + what + ": " + elf_errmsg(-1));
    }

private:
    void close()
    {
        // The libelf handle goes first, while the descriptor it reads from is still open.
        // Resetting both members makes a second call harmless.
        if (elf_)
            elf_end(elf_);
        if (fd_ >= 0)
            ::close(fd_);
        elf_ = nullptr;
        fd_ = -1;
    }

    std::string path_;
    int fd_ = -1;
    Elf *elf_ = nullptr;
};

// The scn pointer belongs to the ElfHandle and is valid no longer than it; the header is a copy.
struct Section {
    Elf_Scn *scn;
    GElf_Shdr header;
};

std::vector<Section> sections_of(const ElfHandle &elf)
{
    std::vector<Section> out;
    // Starting from a null section gives the one after the reserved section 0, which is therefore
    // not in the list.
    for (Elf_Scn *scn = elf_nextscn(elf.get(), nullptr); scn; scn = elf_nextscn(elf.get(), scn)) {
        Section s{scn, {}};
        if (!gelf_getshdr(scn, &s.header))
            elf.fail("unreadable section header");
        out.push_back(s);
    }
    return out;
}

std::string string_at(Elf *elf, size_t strtab, size_t offset)
{
    // An offset that libelf cannot resolve gives an empty string, so callers cannot tell a bad
    // name from an empty one.
    const char *text = elf_strptr(elf, strtab, offset);
    return text ? text : "";
}

// Decides whether other files can bind to a symbol: it must be defined here, have a non-local
// binding and not be hidden or internal. Protected symbols count, since protection stops them
// being overridden, not being seen.
bool exported(const GElf_Sym &sym)
{
    const unsigned bind = GELF_ST_BIND(sym.st_info);
    const unsigned visibility = GELF_ST_VISIBILITY(sym.st_other);
    return sym.st_shndx != SHN_UNDEF && (bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE) &&
           (visibility == STV_DEFAULT || visibility == STV_PROTECTED);
}

// Reads a ULEB128 number at p, moving p past it; stops at end.
uint64_t uleb(const unsigned char *&p, const unsigned char *end)
{
    // Each byte gives seven bits, lowest first, and its top bit says that more follow: 0x83 0x01
    // is 3 + (1 << 7) = 131.
    uint64_t value = 0;
    unsigned shift = 0;
    while (p < end) {
        const unsigned char byte = *p++;
        // A shift of 64 or more would be undefined. Bytes beyond that are still consumed, so p
        // ends up after the number.
        if (shift < 64)
            value |= static_cast<uint64_t>(byte & 0x7f) << shift;
        shift += 7;
        if (!(byte & 0x80))
            break;
    }
    return value;
}

// The caller must make sure that four bytes are there. Working byte by byte allows any alignment:
// 01 00 00 00 is 1 in little-endian order and 0x01000000 in big-endian.
uint32_t word32(const unsigned char *p, bool big_endian)
{
    return big_endian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                      : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}

// The "aeabi" file attributes of an ARM build attributes section: format
// version 'A', then vendor subsections of (length, name, tagged parts).
ArmAttributes read_arm_attributes(const unsigned char *p, size_t size, bool big_endian)
{
    ArmAttributes arm;
    const unsigned char *end = p + size;
    // The size test has to come first, as the second half reads a byte. It also steps p past the
    // version, to the first subsection.
    if (size < 1 || *p++ != 'A')
        return arm;
    while (end - p >= 4) {
        const uint32_t length = word32(p, big_endian);
        // The length counts its own four bytes. A smaller value could leave p standing still, and
        // a larger one than the bytes left would put sub_end past the section.
        if (length < 4 || length > static_cast<size_t>(end - p))
            break;
        const unsigned char *sub_end = p + length;
        const unsigned char *q = p + 4;
        const unsigned char *name_end = static_cast<const unsigned char *>(std::memchr(q, 0, sub_end - q));
        if (!name_end)
            break;
        const bool aeabi = std::string(reinterpret_cast<const char *>(q), name_end - q) == "aeabi";
        q = name_end + 1;
        // Five bytes are the smallest part: one for its kind and four for a length that includes
        // all five. Subsections of other vendors skip this loop and are passed over whole.
        while (aeabi && sub_end - q >= 5) {
            const unsigned kind = *q;
            const uint32_t part_length = word32(q + 1, big_endian);
            if (part_length < 5 || part_length > static_cast<size_t>(sub_end - q))
                break;
            const unsigned char *part_end = q + part_length;
            const unsigned char *a = q + 5;
            // Parts that describe single sections or symbols are stepped over through part_length.
            if (kind == 1) { // Tag_File: attributes of the whole file
                arm.present = true;
                while (a < part_end) {
                    const uint64_t tag = uleb(a, part_end);
                    // Tags 4, 5 and 67 and odd tags above 32 hold strings;
                    // Tag_compatibility (32) a number and a string.
                    const bool text = tag == 4 || tag == 5 || tag == 67 || (tag > 32 && (tag & 1));
                    // The number is read and dropped, which leaves a at the string that the next
                    // branch skips.
                    if (tag == 32)
                        uleb(a, part_end);
                    if (text || tag == 32) {
                        const unsigned char *z = static_cast<const unsigned char *>(std::memchr(a, 0, part_end - a));
                        // Without a terminator there is no telling where the next tag starts, so
                        // the rest of this part is given up; the attributes already found stay.
                        if (!z)
                            break;
                        if (tag == 5)
                            arm.cpu_name.assign(reinterpret_cast<const char *>(a), z - a);
                        a = z + 1;
                        continue;
                    }
                    // Read even for tags that the switch ignores, or the value would be taken for
                    // the next tag. The bytes 6, 10 set cpu_arch to 10.
                    const uint64_t value = uleb(a, part_end);
                    switch (tag) {
                    case 6: arm.cpu_arch = static_cast<unsigned>(value); break;
                    case 7: arm.cpu_profile = static_cast<char>(value); break;
                    case 9: arm.thumb_isa_use = static_cast<unsigned>(value); break;
                    case 10: arm.fp_arch = static_cast<unsigned>(value); break;
                    case 28:
                        // Noted separately, because a value of 0 is different from a tag that is
                        // absent.
                        arm.has_vfp_args = true;
                        arm.vfp_args = static_cast<unsigned>(value);
                        break;
                    default: break;
                    }
                }
            }
            q = part_end;
        }
        p = sub_end;
    }
    return arm;
}

// The addresses held in an array section (.init_array and its kin), which
// libelf hands over as addresses in the host's byte order.
std::vector<ElfCode> read_code_array(const Section &s, unsigned elf_class)
{
    std::vector<ElfCode> out;
    Elf_Data *data = elf_getdata(s.scn, nullptr);
    if (!data || !data->d_buf)
        return out;
    const size_t word = elf_class == 64 ? 8 : 4;
    const unsigned char *bytes = static_cast<const unsigned char *>(data->d_buf);
    // A remainder shorter than one address is ignored: 20 bytes of 8-byte addresses give two
    // entries.
    for (size_t at = 0; at + word <= data->d_size; at += word) {
        uint64_t address = 0;
        if (word == 8) {
            std::memcpy(&address, bytes + at, 8);
        } else {
            uint32_t a32;
            std::memcpy(&a32, bytes + at, 4);
            address = a32;
        }
        // The name stays empty until name_load_time_code() finds a function at this address.
        out.push_back(ElfCode{address, ""});
    }
    return out;
}

// The version that each index of SHT_GNU_verneed stands for: (version, file).
using VersionIndex = std::map<unsigned, std::pair<std::string, std::string>>;

// Each symbol of a symbol table section after the null one, with its name;
// stops at the first it cannot read, and returns false there.
template <typename Visit> bool for_each_symbol(const ElfHandle &elf, const Section &s, Visit visit)
{
    Elf_Data *data = elf_getdata(s.scn, nullptr);
    // An entry size of 0 in a damaged header would divide by zero; it counts as no entries
    // instead. A section without data likewise gives no visits, and the result is then true.
    const size_t count = s.header.sh_entsize ? s.header.sh_size / s.header.sh_entsize : 0;
    for (size_t i = 1; data && i < count; i++) {
        GElf_Sym sym;
        if (!gelf_getsym(data, static_cast<int>(i), &sym))
            return false;
        // The symbol table's sh_link is the index of the string table that holds its names.
        visit(i, sym, string_at(elf.get(), s.header.sh_link, sym.st_name));
    }
    return true;
}

void read_file_header(const ElfHandle &elf, ElfInfo &info)
{
    GElf_Ehdr eh;
    if (!gelf_getehdr(elf.get(), &eh))
        elf.fail("unreadable ELF header");
    // A class that is neither 32 nor 64 bit is recorded as 0.
    info.elf_class = eh.e_ident[EI_CLASS] == ELFCLASS64 ? 64 : eh.e_ident[EI_CLASS] == ELFCLASS32 ? 32 : 0;
    info.data = eh.e_ident[EI_DATA];
    info.type = eh.e_type;
    info.machine = eh.e_machine;
    info.flags = eh.e_flags;
}

// PT_GNU_STACK and PT_GNU_RELRO.
void read_program_headers(const ElfHandle &elf, ElfInfo &info)
{
    size_t phnum = 0;
    // Asked of libelf rather than taken from e_phnum, which cannot hold a very large count.
    if (elf_getphdrnum(elf.get(), &phnum) != 0)
        elf.fail("unreadable program headers");
    for (size_t i = 0; i < phnum; i++) {
        GElf_Phdr ph;
        if (!gelf_getphdr(elf.get(), static_cast<int>(i), &ph))
            elf.fail("unreadable program header");
        if (ph.p_type == PT_GNU_STACK) {
            // Kept apart from the flag below, so that a file without this header differs from one
            // that asks for a non-executable stack.
            info.has_gnu_stack = true;
            info.executable_stack = (ph.p_flags & PF_X) != 0;
        } else if (ph.p_type == PT_GNU_RELRO) {
            info.has_relro = true;
        }
    }
}

// SHT_DYNAMIC: the libraries needed, TEXTREL, PIE, DT_INIT and DT_FINI.
void read_dynamic(const ElfHandle &elf, const Section &s, ElfInfo &info)
{
    Elf_Data *data = elf_getdata(s.scn, nullptr);
    const size_t count = s.header.sh_entsize ? s.header.sh_size / s.header.sh_entsize : 0;
    for (size_t i = 0; data && i < count; i++) {
        GElf_Dyn dyn;
        // DT_NULL ends the table even when the section has room for more entries. An unreadable
        // entry ends it the same way, without an error.
        if (!gelf_getdyn(data, static_cast<int>(i), &dyn) || dyn.d_tag == DT_NULL)
            break;
        switch (dyn.d_tag) {
        case DT_NEEDED: info.needed.push_back(string_at(elf.get(), s.header.sh_link, dyn.d_un.d_val)); break;
        case DT_TEXTREL: info.textrel = true; break;
        // Text relocations may be announced by DT_TEXTREL or by this flag, in either order, so a
        // clear flag must not undo an earlier DT_TEXTREL.
        case DT_FLAGS: info.textrel = info.textrel || (dyn.d_un.d_val & DF_TEXTREL); break;
        // A position-independent executable has the same file type as a shared object; this flag
        // tells them apart.
        case DT_FLAGS_1: info.pie = (dyn.d_un.d_val & DF_1_PIE) != 0; break;
        case DT_INIT:
            info.has_init = true;
            info.init.address = dyn.d_un.d_ptr;
            break;
        case DT_FINI:
            info.has_fini = true;
            info.fini.address = dyn.d_un.d_ptr;
            break;
        default: break;
        }
    }
}

// SHT_GNU_verneed: every version needed, and what each index stands for.
void read_versions_needed(const ElfHandle &elf, const Section &s, ElfInfo &info, VersionIndex &version_of)
{
    Elf_Data *data = elf_getdata(s.scn, nullptr);
    size_t at = 0;
    // Records are chained by byte offsets, while sh_info gives their number and so bounds the loop
    // even if the offsets run in a circle.
    for (size_t n = 0; data && n < s.header.sh_info; n++) {
        GElf_Verneed need;
        if (!gelf_getverneed(data, static_cast<int>(at), &need))
            break;
        const std::string file = string_at(elf.get(), s.header.sh_link, need.vn_file);
        // vn_aux counts from the start of its own record, and each vna_next from the current
        // entry. A record at 0 with vn_aux 16 has its first entry at 16; a vna_next of 16 puts the
        // second at 32.
        size_t aux_at = at + need.vn_aux;
        for (unsigned k = 0; k < need.vn_cnt; k++) {
            GElf_Vernaux aux;
            if (!gelf_getvernaux(data, static_cast<int>(aux_at), &aux))
                break;
            const std::string version = string_at(elf.get(), s.header.sh_link, aux.vna_name);
            info.versions_needed.push_back(version);
            // vna_other is the number that the version symbol section uses for this version, which
            // lets read_dynamic_symbols() look it up.
            version_of[aux.vna_other] = {version, file};
            if (!aux.vna_next)
                break;
            aux_at += aux.vna_next;
        }
        if (!need.vn_next)
            break;
        at += need.vn_next;
    }
}

// SHT_DYNSYM: the symbols needed from other files, with their versions,
// and the functions and data exported.
void read_dynamic_symbols(const ElfHandle &elf, const Section &dynsym, const Section *versym,
                          const VersionIndex &version_of, ElfInfo &info)
{
    // A file without symbol versions has no such section; its undefined symbols then keep an empty
    // version and library.
    Elf_Data *versions = versym ? elf_getdata(versym->scn, nullptr) : nullptr;
    const bool whole = for_each_symbol(elf, dynsym, [&](size_t i, const GElf_Sym &sym, const std::string &name) {
        const unsigned type = GELF_ST_TYPE(sym.st_info);
        if (sym.st_shndx == SHN_UNDEF) {
            if (name.empty())
                return;
            ElfUndefined u{name, "", "", GELF_ST_BIND(sym.st_info) == STB_WEAK};
            GElf_Versym index;
            if (versions && gelf_getversym(versions, static_cast<int>(i), &index)) {
                // The top bit marks a hidden version and is not part of the index: 0x8003 looks up
                // 3. An index that is not in the map leaves the version empty.
                const auto found = version_of.find(index & 0x7fff);
                if (found != version_of.end()) {
                    u.version = found->second.first;
                    u.library = found->second.second;
                }
            }
            info.undefined.push_back(u);
        } else if (exported(sym)) {
            // Exported symbols of other types, such as those without a type, go in neither list.
            if (type == STT_FUNC || type == STT_GNU_IFUNC)
                info.functions.push_back(name);
            else if (type == STT_OBJECT || type == STT_TLS || type == STT_COMMON)
                info.objects.push_back(name);
        }
    });
    // A partial list would pass for a complete one and make present symbols look absent, so it is
    // an error.
    if (!whole)
        elf.fail("unreadable dynamic symbol");
}

// SHT_SYMTAB, when the file still has it: names for the code run at load
// and unload time. ARM Thumb code has bit 0 set.
void name_load_time_code(const ElfHandle &elf, const Section &symtab, ElfInfo &info)
{
    info.has_symtab = true;
    // On other machines bit 0 is a real part of the address and must be kept. On ARM, a Thumb
    // function at 0x8001 is filed under 0x8000, and lookups clear the same bit.
    const uint64_t thumb_bit = info.machine == EM_ARM ? 1 : 0;
    std::map<uint64_t, std::string> functions;
    for_each_symbol(elf, symtab, [&](size_t, const GElf_Sym &sym, const std::string &name) {
        // When several functions share an address, emplace() keeps the name that came first in the
        // table.
        if (GELF_ST_TYPE(sym.st_info) == STT_FUNC && sym.st_shndx != SHN_UNDEF)
            functions.emplace(sym.st_value & ~thumb_bit, name);
    });
    auto name = [&](ElfCode &code) {
        const auto found = functions.find(code.address & ~thumb_bit);
        if (found != functions.end())
            code.name = found->second;
    };
    name(info.init);
    name(info.fini);
    for (auto *array : {&info.init_array, &info.fini_array, &info.preinit_array})
        for (ElfCode &code : *array)
            name(code);
}

} // namespace

ElfInfo read_elf(const std::string &path)
{
    const ElfHandle elf(path);
    ElfInfo info;
    read_file_header(elf, info);
    read_program_headers(elf, info);

    // The pointers taken below point into this vector, so it must stay unchanged until the symbols
    // have been read.
    const std::vector<Section> sections = sections_of(elf);
    VersionIndex version_of;
    const Section *dynsym = nullptr, *versym = nullptr, *symtab = nullptr;
    for (const Section &s : sections) {
        switch (s.header.sh_type) {
        case SHT_DYNAMIC: read_dynamic(elf, s, info); break;
        case SHT_GNU_verneed: read_versions_needed(elf, s, info, version_of); break;
        case SHT_DYNSYM: dynsym = &s; break;
        case SHT_GNU_versym: versym = &s; break;
        case SHT_SYMTAB: symtab = &s; break;
        case SHT_INIT_ARRAY: info.init_array = read_code_array(s, info.elf_class); break;
        case SHT_FINI_ARRAY: info.fini_array = read_code_array(s, info.elf_class); break;
        case SHT_PREINIT_ARRAY: info.preinit_array = read_code_array(s, info.elf_class); break;
        case SHT_ARM_ATTRIBUTES:
            // This section type lies in the processor-specific range, where the same number can
            // mean something else on another machine.
            if (info.machine == EM_ARM) {
                // Taken raw because the contents are a byte stream with lengths in the file's own
                // order, which word32() decodes.
                Elf_Data *data = elf_rawdata(s.scn, nullptr);
                if (data && data->d_buf)
                    info.arm = read_arm_attributes(static_cast<const unsigned char *>(data->d_buf), data->d_size,
                                                   info.data == ELFDATA2MSB);
            }
            break;
        default: break;
        }
    }
    // The symbols once every version is known, the names once every array is.
    if (dynsym)
        read_dynamic_symbols(elf, *dynsym, versym, version_of, info);
    // A stripped file has no such table, and its load-time code is then reported by address alone.
    if (symtab)
        name_load_time_code(elf, *symtab, info);
    return info;
}

std::vector<std::string> read_elf_exports(const std::string &path)
{
    const ElfHandle elf(path);
    std::vector<std::string> names;
    // The returned vector lives until the loop ends. The test is the one read_elf() uses, but
    // functions and data share one list here and untyped symbols are included.
    for (const Section &s : sections_of(elf))
        if (s.header.sh_type == SHT_DYNSYM)
            for_each_symbol(elf, s, [&](size_t, const GElf_Sym &sym, const std::string &name) {
                if (exported(sym))
                    names.push_back(name);
            });
    return names;
}

} // namespace check
