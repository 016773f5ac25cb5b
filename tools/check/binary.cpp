// SPDX-License-Identifier: MIT
#include "binary.h"

#include "arm_arch.h"
#include "elf_info.h"
#include "imports.h"

#include <host/elf_header.h>
#include <host/error.h>

#include <softfilter.h>

#include <elf.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace check {

namespace {

// Turns the parsed contents of an ELF file into a report: one identity line and a list of findings
// graded as fact, warning, failure or note. analyse_binary parses the file and hands the result to
// an Analysis, whose run() calls one method per topic. Those methods read the same parsed data and
// options and append to one shared report, so their order sets the order of the findings and
// nothing else. The free helpers above the class parse versions, sort libraries and word the cures
// that the failures quote. foreign_binary stands apart: it looks at the header alone and asks the
// host whether this machine could load the file.
const char entry_name[] = SOFTFILTER_ENTRY_NAME;

// How to build a hard-float file that cpu (an --arm-cpu name) runs, as GCC
// takes it: ARM state with VFP; below ARMv7, linked without the start files
// and libgcc, which the armhf cross compiler has as ARMv7 code alone.
std::string arm_build_advice(const std::string &cpu)
{
    const ArmCpu *found = find_arm_cpu(cpu);
    // Ranks are compared here, not raw architecture numbers, since the numbers are out of order:
    // armv6k is 9 and armv6kz is 7, yet both rank 7. An unknown name gets rank 0 and so the advice
    // for the oldest CPUs.
    const int rank = found ? arm_arch_rank(found->arch, 'A') : 0;
    if (rank >= arm_arch_rank(14, 'A'))
        return "compile with -march=armv8-a -marm -mfloat-abi=hard";
    std::string advice = "compile with -march=" + cpu + "+fp -marm -mfpu=vfp -mfloat-abi=hard";
    // For armv6 (rank 6) the text gains both the link advice and the pkg-config hint; for armv7-a
    // (rank 9) the hint alone; for armv5te (rank 4) the link advice alone.
    if (rank < arm_arch_rank(10, 'A'))
        advice += " and link with -nostdlib -l:libc.so.6, without the compiler's ARMv7 start files and libgcc";
    // softfilter.pc's ARM flags are ARMv6's, which every later CPU runs.
    return rank >= arm_arch_rank(6, 'A')
               ? advice + "; pkg-config --variable=arm_cflags softfilter and --variable=arm_libs give flags that do"
               : advice;
}

// Splits at the dots, so that versions compare as numbers: "2.17" gives {2, 17} and "2.2.5" gives
// {2, 2, 5}. One part that is not a plain number voids the whole text, and callers take the empty
// result as "not a version".
std::vector<unsigned> version_numbers(const std::string &text)
{
    std::vector<unsigned> parts;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, '.')) {
        // The limit of six digits keeps std::stoul from throwing on a huge number and the result
        // within unsigned; the digit test also shuts out the signs and leading blanks that stoul
        // would accept.
        if (part.empty() || part.size() > 6 || part.find_first_not_of("0123456789") != std::string::npos)
            return {};
        parts.push_back(static_cast<unsigned>(std::stoul(part)));
    }
    return parts;
}

bool starts_with(const std::string &text, const std::string &prefix)
{
    // compare() cuts the range at the end of text, so a text shorter than the prefix compares
    // unequal instead of reading past its end.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The ELF header's part of info, for the host's questions about machines.
host::ElfHeader header_of(const ElfInfo &info)
{
    host::ElfHeader h;
    h.elf_class = info.elf_class;
    // Any encoding other than ELFDATA2MSB counts as little-endian, the same reading that
    // identity() prints.
    h.little_endian = info.data != ELFDATA2MSB;
    h.type = info.type;
    h.machine = info.machine;
    h.flags = info.flags;
    return h;
}

// Libraries that are the C library: libc, libm and the dynamic loader.
bool is_libc_part(const std::string &lib)
{
    // Prefixes are matched because the names carry a version, as in libc.so.6 or
    // ld-linux-armhf.so.3. What this rejects becomes a failure in needed(), and that includes
    // libpthread.so.0 and libdl.so.2.
    return starts_with(lib, "libc.so") || starts_with(lib, "libm.so") || starts_with(lib, "ld-linux") ||
           starts_with(lib, "ld64.so") || starts_with(lib, "ld.so");
}

// Words the remedy for a library that is_libc_part() turned down. The last return is the general
// answer, so a more specific case must stand above it.
std::string cure_for(const std::string &lib)
{
    if (starts_with(lib, "libstdc++"))
        return "link with gcc, not g++ or CMake's LINKER_LANGUAGE CXX, build with -fno-exceptions -fno-rtti "
               "and use no code of the C++ library";
    if (starts_with(lib, "libgcc_s"))
        return "link with -static-libgcc";
    if (starts_with(lib, "libasan") || starts_with(lib, "libubsan") || starts_with(lib, "libtsan") ||
        starts_with(lib, "liblsan"))
        return "a sanitizer build: build the plug-in without -fsanitize";
    return "link it in statically or do without it: a device has the C library only";
}

// Joins at most "most" names and marks the rest with ", ...": six names at the default of five
// give five names and the dots. A caller that must show them all passes names.size().
std::string list(const std::vector<std::string> &names, size_t most = 5)
{
    std::string out;
    for (size_t i = 0; i < names.size() && i < most; i++)
        out += (i ? ", " : "") + names[i];
    if (names.size() > most)
        out += ", ...";
    return out;
}

bool is_file(const std::string &path)
{
    struct stat st;
    // stat() follows symbolic links, so a libc.so.6 that links to a regular file counts. A path
    // that cannot be examined gives false, like one that does not exist.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The symbols that the target's C library defines, from the first folder
// that holds its libc.so.6; the folder, or empty when none does.
std::string read_libc_symbols(const ElfInfo &info, const BinaryOptions &options, std::set<std::string> *symbols,
                              std::vector<std::string> *searched)
{
    std::vector<std::string> dirs = options.libc_dirs;
    const std::string arch = host::multiarch(header_of(info));
    // Folders given in the options replace the defaults rather than add to them. With no options
    // and no multiarch name the list stays empty, so nothing is added to searched, and undefined()
    // words its note by that.
    if (dirs.empty() && !arch.empty())
        dirs = {"/usr/" + arch + "/lib", "/lib/" + arch, "/usr/lib/" + arch};
    for (const std::string &dir : dirs) {
        searched->push_back(dir);
        if (!is_file(dir + "/libc.so.6"))
            continue;
        // The list spans several machines, so most folders lack some of these names and the
        // missing ones are skipped. The loader belongs in it because it defines symbols of its
        // own, such as __tls_get_addr, which would otherwise be reported as missing.
        for (const char *lib : {"libc.so.6", "libm.so.6", "ld-linux-armhf.so.3", "ld-linux.so.3",
                                "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1", "ld-linux.so.2"}) {
            const std::string path = dir + "/" + lib;
            if (!is_file(path))
                continue;
            for (const std::string &name : read_elf_exports(path))
                symbols->insert(name);
        }
        // The search stops at the first folder with a libc.so.6. Merging a second folder could
        // hide a symbol that the first C library lacks.
        return dir;
    }
    return "";
}

class Analysis {
public:
    // Both arguments are kept as references and must outlive the object. Findings pile up in
    // report_, so an object serves for one run(); a second would add every finding again.
    Analysis(const ElfInfo &info, const BinaryOptions &options) : info_(info), options_(options) {}

    BinaryReport run()
    {
        identity();
        type();
        exports();
        needed();
        glibc();
        // The EABI and float bits of the flags and the build attributes have these meanings on ARM
        // alone; on another machine the same bits mean something else.
        if (info_.machine == EM_ARM)
            arm();
        hardening();
        load_time_code();
        undefined();
        forbidden_imports();
        return report_;
    }

private:
    void add(BinaryFinding::Kind kind, const std::string &text)
    {
        report_.findings.push_back(BinaryFinding{kind, text});
    }

    void identity()
    {
        std::string id = "ELF" + std::to_string(info_.elf_class) + " " +
                         (info_.data == ELFDATA2MSB ? "big-endian " : "little-endian ") + host::machine_name(info_.machine);
        if (info_.machine == EM_ARM) {
            // The EABI version is the top byte of the flags: 0x05000400 gives 5, and its bit 0x400
            // is the hard-float flag.
            const unsigned eabi = (info_.flags & EF_ARM_EABIMASK) >> 24;
            id += eabi ? ", EABI" + std::to_string(eabi) : ", no EABI";
            if (info_.flags & EF_ARM_ABI_FLOAT_HARD)
                id += ", hard-float";
            else if (info_.flags & EF_ARM_ABI_FLOAT_SOFT)
                id += ", soft-float";
            if (info_.arm.present) {
                id += ", " + arm_arch_text(info_.arm);
                if (uses_thumb2())
                    id += ", Thumb-2";
            }
        }
        report_.identity = id;
    }

    bool uses_thumb2() const
    {
        const ArmAttributes &a = info_.arm;
        // The value 2 states Thumb-2 outright, while 3 leaves it to what the architecture permits.
        // With 3, v7 (rank 9) counts as Thumb-2 and v6 (rank 6) does not. Microcontroller profiles
        // rank -1, so for them the value 3 gives false.
        return a.thumb_isa_use == 2 || (a.thumb_isa_use == 3 && arm_arch_rank(a.cpu_arch, a.cpu_profile) >= thumb2_rank);
    }

    void type()
    {
        // Position-independent executables are ET_DYN too, so the type alone does not prove a
        // shared object and the pie flag is asked after it.
        if (info_.type != ET_DYN)
            add(BinaryFinding::failure,
                std::string("not a shared object (") + (info_.type == ET_EXEC ? "an executable" : info_.type == ET_REL ? "an object file" : "ELF type " + std::to_string(info_.type)) +
                    "): link with -shared");
        else if (info_.pie)
            add(BinaryFinding::failure, "a position-independent executable, not a shared object: link with -shared");
    }

    void exports()
    {
        std::vector<std::string> others;
        bool entry = false;
        // The entry must be a function: a data object of the same name lands in others and leaves
        // the entry missing.
        for (const std::string &name : info_.functions) {
            if (name == entry_name)
                entry = true;
            else
                others.push_back(name);
        }
        for (const std::string &name : info_.objects)
            others.push_back(name);
        if (!entry)
            add(BinaryFinding::failure, std::string("does not export the function ") + entry_name);
        // The message gives the full count even though list() shows five names at most. The fact
        // that the entry stands alone is added only when it was found and nothing else is
        // exported.
        if (!others.empty())
            add(BinaryFinding::failure,
                "exports " + std::to_string(others.size()) + " symbol(s) besides the entry: " + list(others) +
                    " (build with -fvisibility=hidden and a version script that names " + entry_name + " alone)");
        else if (entry)
            add(BinaryFinding::fact, std::string("exports ") + entry_name + " alone");
    }

    void needed()
    {
        std::vector<std::string> libc;
        // Each library beyond the C library gets a failure of its own with its own cure, while the
        // C library's parts share one fact.
        for (const std::string &lib : info_.needed) {
            if (is_libc_part(lib))
                libc.push_back(lib);
            else
                add(BinaryFinding::failure, "needs " + lib + " (" + cure_for(lib) + ")");
        }
        add(BinaryFinding::fact, libc.empty() ? "needs no library" : "needs " + list(libc, libc.size()));
    }

    void glibc()
    {
        std::string newest;
        std::vector<unsigned> newest_numbers;
        bool private_needed = false;
        for (const std::string &version : info_.versions_needed) {
            // GLIBC_PRIVATE has no number to set against a floor, so it is noted apart; further
            // down version_numbers() returns an empty list for it and it cannot become the newest.
            if (version == "GLIBC_PRIVATE")
                private_needed = true;
            if (!starts_with(version, "GLIBC_"))
                continue;
            const std::vector<unsigned> numbers = version_numbers(version.substr(6));
            // Vectors compare element by element, so {2, 17} is above {2, 4}, where a comparison
            // of the strings would say the opposite. The empty starting value is below any parsed
            // version.
            if (!numbers.empty() && numbers > newest_numbers) {
                newest = version;
                newest_numbers = numbers;
            }
        }
        if (private_needed)
            add(BinaryFinding::failure, "needs GLIBC_PRIVATE, the C library's internals, which change with every release");
        if (newest.empty()) {
            add(BinaryFinding::fact, "no versioned C library symbol");
            return;
        }
        std::vector<std::string> users;
        // Collects the symbols that ask for the newest version, since these are what the author
        // must replace to lower the requirement. Three at most are shown.
        for (const ElfUndefined &u : info_.undefined)
            if (u.version == newest)
                users.push_back(u.name);
        const std::string needs = newest + (users.empty() ? "" : " (" + list(users, 3) + ")");

        std::string floor = options_.glibc_floor;
        // A floor from the options wins over the defaults. The class is tested along with
        // EM_X86_64 because 32-bit x32 files carry the same machine number. A machine without a
        // default gets a fact, not a verdict.
        if (floor.empty())
            floor = info_.machine == EM_ARM ? "2.4" : info_.machine == EM_X86_64 && info_.elf_class == 64 ? "2.17" : "";
        if (floor.empty()) {
            add(BinaryFinding::fact, "needs " + needs + "; no C library floor known for " +
                                                  host::machine_name(info_.machine) + " (--glibc-floor sets one)");
            return;
        }
        // A version equal to the floor passes: with a floor of 2.17, GLIBC_2.17 is a fact and
        // GLIBC_2.28 a failure. A floor that does not parse becomes an empty list, below every
        // version, so the option should pass valid_glibc_version() first.
        if (newest_numbers > version_numbers(floor))
            add(BinaryFinding::failure,
                "needs " + needs + ", newer than the floor GLIBC_" + floor +
                    ": a device with an older C library refuses it (build against the floor's C library, "
                    "or do without the symbol)");
        else
            add(BinaryFinding::fact, "needs " + needs + " at most (floor " + floor + ")");
    }

    void arm()
    {
        const unsigned eabi = (info_.flags & EF_ARM_EABIMASK) >> 24;
        if (eabi != 5)
            add(BinaryFinding::failure,
                (eabi ? "EABI version " + std::to_string(eabi) : std::string("no EABI version")) +
                    ", not 5: the loader of an ARM Linux device refuses it");
        const ArmAttributes &a = info_.arm;
        // The header flags and the attributes must agree on hard-float. Code counts as soft-float
        // with the soft flag, without the hard flag, or when attributes are present whose VFP_args
        // tag is absent or 0, which means floats travel in core registers. Without attributes the
        // flags alone decide.
        const bool soft = (info_.flags & EF_ARM_ABI_FLOAT_SOFT) || !(info_.flags & EF_ARM_ABI_FLOAT_HARD) ||
                          (a.present && (!a.has_vfp_args || a.vfp_args == 0));
        if (soft)
            add(BinaryFinding::failure,
                std::string("soft-float (") +
                    ((info_.flags & EF_ARM_ABI_FLOAT_HARD) ? "Tag_ABI_VFP_args: core registers"
                                                           : "no hard-float flag in the ELF header") +
                    "): a hard-float device's loader refuses it (build with -mfloat-abi=hard, as arm-linux-gnueabihf does)");
        // What follows rests on the attributes alone, so their absence ends the method with a
        // note, which does not fail the check. The findings above from the header flags still
        // stand.
        if (!a.present) {
            add(BinaryFinding::note, "no ARM build attributes: the CPU architecture was not checked");
            return;
        }
        const ArmCpu *limit = find_arm_cpu(options_.arm_cpu);
        // The default armv6 gives rank 6. A name outside the table gives 0, which rejects nearly
        // every file, so the option should pass valid_arm_cpu() first.
        const int limit_rank = limit ? arm_arch_rank(limit->arch, 'A') : 0;
        const int rank = arm_arch_rank(a.cpu_arch, a.cpu_profile);
        const std::string built = "built for " + arm_arch_text(a) + (uses_thumb2() ? " with Thumb-2" : "");
        // The negative rank must be tested first, because -1 is below any limit and would pass as
        // an old architecture. Next, v7 (rank 9) fails against armv6 (rank 6), while v5TE (rank 4)
        // goes on. The Thumb-2 test then catches a file whose architecture fits but whose
        // attributes state Thumb-2 outright, such as v6 with the value 2 against armv6.
        if (rank < 0)
            add(BinaryFinding::failure, built + ", a microcontroller profile that runs no Linux");
        else if (rank > limit_rank)
            add(BinaryFinding::failure,
                built + ", above " + options_.arm_cpu +
                    " (--arm-cpu): such a CPU stops at the first newer instruction (" + arm_build_advice(options_.arm_cpu) + ")");
        else if (uses_thumb2() && limit_rank < thumb2_rank)
            add(BinaryFinding::failure,
                built + ", which " + options_.arm_cpu + " (--arm-cpu) lacks: compile with -marm (hard-float code has no Thumb-1 form)");
        else
            add(BinaryFinding::fact, built + ", runs on " + options_.arm_cpu);
    }

    void hardening()
    {
        // Gathers the points that passed, so that they make one fact, while each point that failed
        // is a finding with its own cure.
        std::vector<std::string> fine;
        // A missing header is tested before its flags, because absence has a meaning of its own:
        // the loader then falls back to an executable stack.
        if (!info_.has_gnu_stack)
            add(BinaryFinding::failure,
                "no PT_GNU_STACK, so the loader makes the stack executable (assemble with --noexecstack; link with -z noexecstack)");
        else if (info_.executable_stack)
            add(BinaryFinding::failure,
                "asks for an executable stack (PT_GNU_STACK RWX): newer loaders refuse it, older ones make the host's "
                "stack executable (link with -z noexecstack; no nested C functions)");
        else
            fine.push_back("stack not executable");
        if (info_.textrel)
            add(BinaryFinding::failure,
                "has TEXTREL, relocations in its code: the loader must write to the code, which hardened hosts refuse "
                "(compile every object with -fPIC)");
        else
            fine.push_back("no TEXTREL");
        if (!info_.has_relro)
            add(BinaryFinding::failure, "no PT_GNU_RELRO: its relocated tables stay writable (link with -z relro)");
        else
            fine.push_back("RELRO");
        if (!fine.empty())
            add(BinaryFinding::fact, list(fine, fine.size()));
    }

    // Code that runs in the host's process at load and unload time, beyond
    // the toolchain's own: _init and _fini of crti.o, frame_dummy and
    // __do_global_dtors_aux of crtbegin.o. A stripped file has no names;
    // there the start files' one entry per array is taken as the
    // toolchain's when the file has their DT_INIT.
    void load_time_code()
    {
        static const std::set<std::string> toolchain = {"_init", "_fini", "frame_dummy", "__do_global_dtors_aux",
                                                        "register_tm_clones", "deregister_tm_clones"};
        // Returns the entries of one array that are not the toolchain's. With a symbol table they
        // are told apart by name; without one, start_files says whether a single entry may be put
        // down to the start files.
        auto own = [&](const std::vector<ElfCode> &codes, bool start_files) {
            std::vector<std::string> names;
            size_t unnamed = 0;
            bool skipped_toolchain_entry = false;
            for (const ElfCode &code : codes) {
                if (code.address == 0 || code.address == ~uint64_t(0))
                    continue; // an empty slot, as the linker pads
                if (info_.has_symtab) {
                    if (toolchain.count(code.name))
                        continue;
                    if (code.name.empty())
                        unnamed++;
                    else
                        names.push_back(code.name);
                } else if (start_files && !skipped_toolchain_entry) {
                    // In a stripped file with DT_INIT, an init_array of three entries is reported
                    // as two, and without DT_INIT as three. The flag makes sure that one entry at
                    // most is dropped per array.
                    skipped_toolchain_entry = true;
                } else {
                    unnamed++;
                }
            }
            // Placeholders go in after the real names, so that list(), which cuts at five, shows
            // this array's names first.
            for (size_t i = 0; i < unnamed; i++)
                names.push_back(info_.has_symtab ? "(unnamed)" : "(stripped)");
            return names;
        };
        // The start files put no entry in preinit_array, so false is passed and each used slot of
        // a stripped file is counted.
        std::vector<std::string> ctors = own(info_.preinit_array, false);
        for (const std::string &n : own(info_.init_array, info_.has_init))
            ctors.push_back(n);
        // A linker option can make another function DT_INIT, and the name is what reveals it. In a
        // file without a symbol table this cannot be told, so nothing is reported there.
        if (info_.has_init && info_.has_symtab && info_.init.name != "_init")
            ctors.push_back(info_.init.name.empty() ? "DT_INIT" : info_.init.name);
        std::vector<std::string> dtors = own(info_.fini_array, info_.has_fini);
        if (info_.has_fini && info_.has_symtab && info_.fini.name != "_fini")
            dtors.push_back(info_.fini.name.empty() ? "DT_FINI" : info_.fini.name);
        // Constructors and destructors share one warning, joined by "; " when both exist. It is a
        // warning because such code is allowed, though it runs in the host outside any call to the
        // filter.
        std::string text;
        if (!ctors.empty())
            text += std::to_string(ctors.size()) + " constructor(s) run in the host's process at load time: " + list(ctors);
        if (!dtors.empty())
            text += (text.empty() ? "" : "; ") + std::to_string(dtors.size()) +
                    " destructor(s) at unload time: " + list(dtors);
        if (!text.empty())
            add(BinaryFinding::warning, text);
    }

    void undefined()
    {
        std::vector<std::string> strong;
        // Weak symbols are left out because the loader sets an unresolved one to zero instead of
        // refusing the file.
        for (const ElfUndefined &u : info_.undefined)
            if (!u.weak)
                strong.push_back(u.name);
        if (strong.empty()) {
            add(BinaryFinding::fact, "needs no symbol from other files");
            return;
        }
        std::set<std::string> libc;
        std::vector<std::string> searched;
        const std::string dir = read_libc_symbols(info_, options_, &libc, &searched);
        // Without a C library to compare with, the result is a note, not a failure. An empty
        // searched list means that no folder is known for the machine; otherwise the folders tried
        // are named.
        if (dir.empty()) {
            add(BinaryFinding::note,
                "undefined symbols not checked: no C library for " + host::machine_name(info_.machine) +
                    (searched.empty() ? std::string(" is known here") : " in " + list(searched, searched.size())));
            return;
        }
        std::vector<std::string> missing;
        // Names are compared without their versions; whether the versions are too new is judged in
        // glibc().
        for (const std::string &name : strong)
            if (!libc.count(name))
                missing.push_back(name);
        if (!missing.empty())
            add(BinaryFinding::failure,
                std::to_string(missing.size()) + " undefined symbol(s) that the C library in " + dir +
                    " does not define: " + list(missing));
        else
            add(BinaryFinding::fact,
                std::to_string(strong.size()) + " undefined symbol(s), all in the C library in " + dir);
    }

    // Functions that break a rule of the contract whenever they are called,
    // named before any frame runs; the checks that run the plug-in judge
    // the calls themselves.
    void forbidden_imports()
    {
        std::vector<std::string> names;
        // Weak symbols are included here, unlike in undefined(): one that does resolve can be
        // called like any other.
        for (const ElfUndefined &u : info_.undefined)
            names.push_back(u.name);
        const std::string found = rule_breaking_imports(names);
        if (!found.empty())
            add(BinaryFinding::warning, "imports what a filter may not call: " + found);
    }

    const ElfInfo &info_;
    const BinaryOptions &options_;
    BinaryReport report_;
};

} // namespace

BinaryReport analyse_binary(const std::string &path, const BinaryOptions &options)
{
    // The temporary from read_elf() lives until the end of this full expression, which covers
    // run(), and the report is returned by value. Keeping the Analysis in a variable would leave
    // its info_ reference dangling.
    return Analysis(read_elf(path), options).run();
}

std::string foreign_binary(const std::string &path)
{
    host::ElfHeader header;
    std::string what;
    // The order matters: plugin_header() fills the header that runs_here() then reads, and when it
    // fails the second call is skipped. Both outcomes give an empty string, so an unreadable file
    // is left for the load check to explain.
    if (!host::plugin_header(path, &header, &what) || host::runs_here(header))
        return "";
    return "cannot load plug-in: " + host::foreign_refusal(header) + "; only the binary check reads it here";
}

bool valid_glibc_version(const std::string &text)
{
    const std::vector<unsigned> numbers = version_numbers(text);
    // Accepts "2.28" and "2.2.5" but not "2", which has one part, nor "2.x", which parses to none.
    return numbers.size() >= 2 && numbers.size() <= 3;
}

// Asks the same table that arm() searches, so a name accepted here is sure to have a rank there.
bool valid_arm_cpu(const std::string &text) { return find_arm_cpu(text) != nullptr; }

} // namespace check
