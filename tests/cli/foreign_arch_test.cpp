// SPDX-License-Identifier: MIT
// softfilter on files it cannot load itself: what is not a plug-in of this
// machine is named as what it is, and a 32-bit ARM plug-in given to a
// softfilter of another machine is run by the armhf build under qemu-arm,
// whose report and exit status are the command's.
#include <subprocess.h>
#include <temp_files.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <iterator>
#include <string>
#include <vector>

namespace {

using test::read_file;
using test::write_file;

// A scratch folder of this program's tests.
struct TempDir : test::TempDir {
    TempDir() : test::TempDir("foreign") {}
};

const std::string softfilter = SOFTFILTER_BIN;

using Result = test::ProgramResult;

std::string describe(const Result &r)
{
    return "status " + std::to_string(r.status) + "\nstderr: " + r.err + "\nstdout: " + r.out.substr(0, 600);
}

size_t lines(const std::string &text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

// Sets an environment variable for the programs run in one scope.
struct ScopedEnv {
    std::string name;
    bool had;
    std::string old;
    ScopedEnv(const std::string &name_, const char *value) : name(name_)
    {
        const char *was = std::getenv(name.c_str());
        had = was != nullptr;
        old = was ? was : "";
        if (value)
            setenv(name.c_str(), value, 1);
        else
            unsetenv(name.c_str());
    }
    ~ScopedEnv()
    {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

// Runs the programs of one scope in folder, so that they see a plug-in by
// a name of its own there.
struct ScopedCwd {
    std::string old;
    explicit ScopedCwd(const std::string &folder)
    {
        char here[4096];
        old = getcwd(here, sizeof here) ? here : "/";
        if (chdir(folder.c_str()) != 0)
            throw std::runtime_error("cannot enter " + folder);
    }
    ~ScopedCwd() { (void)!chdir(old.c_str()); }
};

// An ELF header alone: class 32 or 64, little- or big-endian, e_type,
// e_machine, e_flags.
std::string elf_header(unsigned elf_class, bool little, unsigned type, unsigned machine, unsigned flags = 0)
{
    std::string h(elf_class == 64 ? 64 : 52, '\0');
    h.replace(0, 4, "\x7f" "ELF");
    h[4] = char(elf_class == 64 ? 2 : 1);
    h[5] = char(little ? 1 : 2);
    h[6] = 1;
    auto put = [&](size_t at, unsigned value, int bytes) {
        for (int i = 0; i < bytes; i++)
            h[at + size_t(little ? i : bytes - 1 - i)] = char(value >> (8 * i));
    };
    put(16, type, 2);
    put(18, machine, 2);
    put(20, 1, 4);
    put(elf_class == 64 ? 48 : 36, flags, 4);
    return h;
}

// The same header placing its tables: program headers at phoff, section
// headers at shoff (0: none), each offset written whole, all 8 bytes of a
// 64-bit one; the file padded with zeros or cut to size bytes.
struct Tables {
    unsigned long long phoff;
    unsigned phnum, phentsize;
    unsigned long long shoff;
    unsigned shnum, shentsize;
};

std::string elf_with_tables(unsigned elf_class, bool little, unsigned machine, const Tables &t, size_t size)
{
    std::string h = elf_header(elf_class, little, 3, machine);
    auto put = [&](size_t at, unsigned long long value, int bytes) {
        for (int i = 0; i < bytes; i++)
            h[at + size_t(little ? i : bytes - 1 - i)] = char(value >> (8 * i));
    };
    const bool elf64 = elf_class == 64;
    put(elf64 ? 32 : 28, t.phoff, elf64 ? 8 : 4);
    put(elf64 ? 40 : 32, t.shoff, elf64 ? 8 : 4);
    put(elf64 ? 54 : 42, t.phentsize, 2);
    put(elf64 ? 56 : 44, t.phnum, 2);
    put(elf64 ? 58 : 46, t.shentsize, 2);
    put(elf64 ? 60 : 48, t.shnum, 2);
    h.resize(size, '\0');
    return h;
}

bool is_arm_build()
{
#if defined(__arm__)
    return true;
#else
    return false;
#endif
}

} // namespace

TEST(ForeignFiles, WhatIsNotAPluginOfThisMachineIsNamed)
{
    TempDir dir;
    const std::string png_magic("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // A real plug-in cut short (a copy that stopped): after its ELF header,
    // and halfway, where the loader would fault on the pages it maps.
    const std::string plugin = read_file(SOFTFILTER_KESSROW_PATH);
    const size_t header_size = sizeof(void *) == 8 ? 64 : 52;
    const struct {
        const char *file;
        std::string bytes;
        const char *expected;
    } cases[] = {
        {"empty.so", "", "it is an empty file, not an ELF shared library"},
        {"text.so", "just some\twords\r\n", "it is text, not an ELF shared library"},
        {"picture.so", png_magic, "it is a PNG picture, not an ELF shared library"},
        {"script.so", "#!/bin/sh\necho hi\n", "it is a script, not an ELF shared library"},
        {"archive.so", "!<arch>\nobject.o/\n", "it is an ar archive (a static library?)"},
        // Each kind named by its signature alone: an ar archive with no
        // member (as "ar rc" makes it), a PNG file cut after its signature.
        {"no_members.so", "!<arch>\n", "it is an ar archive (a static library?)"},
        {"signature.so", "\x89PNG\r\n\x1a\n", "it is a PNG picture, not an ELF shared library"},
        {"signature_then_text.so", "\x89PNG\r\n\x1a\nand more", "it is a PNG picture, not an ELF shared library"},
        {"shebang.so", "#!", "it is a script, not an ELF shared library"},
        {"elf_magic.so", "\x7f" "ELF", "it is a truncated ELF file"},
        {"elf_class_3.so", std::string("\x7f" "ELF\x03\x01\x01", 7) + std::string(9, '\0'),
         "it is an ELF file of an unknown class or byte order, not an ELF shared library"},
        {"data.so", std::string("\x01\x02\x03\x00\xff", 5), "it is data of an unknown kind, not an ELF shared library"},
        {"cut.so", elf_header(64, true, 3, 62).substr(0, 30), "it is a truncated ELF file"},
        {"cut_after_header.so", plugin.substr(0, header_size), "it is a truncated ELF file"},
        {"cut_halfway.so", plugin.substr(0, plugin.size() / 2), "it is a truncated ELF file"},
        {"aarch64.so", elf_header(64, true, 3, 183), "it is built for AArch64 (64-bit ARM), and this program runs"},
        {"riscv.so", elf_header(64, true, 3, 243), "it is built for 64-bit RISC-V, and this program runs"},
        {"loongarch.so", elf_header(64, true, 3, 258), "it is built for 64-bit LoongArch, and this program runs"},
        {"unknown.so", elf_header(32, true, 3, 0x1234), "it is built for 32-bit ELF machine 4660 (unknown here)"},
        {"armeb.so", elf_header(32, false, 3, 40), "it is built for 32-bit ARM, big-endian, and this program runs"},
        {"armeb-hf.so", elf_header(32, false, 3, 40, 0x05000400),
         "it is built for 32-bit ARM (hard-float), big-endian, and this program runs"},
        {"unknown-be.so", elf_header(32, false, 3, 0x1234), "it is built for 32-bit ELF machine 4660 (unknown here), big-endian"},
        {"i386.so", elf_header(32, true, 3, 3), "it is built for 32-bit x86, and this program runs"},
        // Whole tables, to the last byte, are read as the header places
        // them; a table that goes on past the end, by a byte or by an offset
        // whose top byte is set, is a file cut short.
        {"tables64.so", elf_with_tables(64, true, 183, {64, 2, 56, 176, 3, 64}, 368),
         "it is built for AArch64 (64-bit ARM), and this program runs"},
        {"tables64_cut.so", elf_with_tables(64, true, 183, {64, 2, 56, 176, 3, 64}, 367), "it is a truncated ELF file"},
        {"phdrs64_cut.so", elf_with_tables(64, true, 183, {64, 2, 56, 0, 0, 0}, 175), "it is a truncated ELF file"},
        // No program header, its offset the file's end; and a count of 0
        // sections, which past 0xffff of them means that the first section
        // header holds the count: one header must be there.
        {"no_phdrs_at_end.so", elf_with_tables(64, true, 183, {64, 0, 56, 0, 0, 0}, 64),
         "it is built for AArch64 (64-bit ARM), and this program runs"},
        {"shnum0.so", elf_with_tables(64, true, 183, {64, 2, 56, 176, 0, 64}, 240),
         "it is built for AArch64 (64-bit ARM), and this program runs"},
        {"shnum0_cut.so", elf_with_tables(64, true, 183, {64, 2, 56, 176, 0, 64}, 239), "it is a truncated ELF file"},
        {"far64.so", elf_with_tables(64, true, 183, {64, 2, 56, (1ull << 56) + 176, 3, 64}, 368),
         "it is a truncated ELF file"},
        {"tables32.so", elf_with_tables(32, true, 3, {52, 2, 32, 116, 3, 40}, 236),
         "it is built for 32-bit x86, and this program runs"},
        {"tables32_cut.so", elf_with_tables(32, true, 3, {52, 2, 32, 116, 3, 40}, 235), "it is a truncated ELF file"},
        {"phdrs32_cut.so", elf_with_tables(32, true, 3, {52, 2, 32, 0, 0, 0}, 115), "it is a truncated ELF file"},
        {"far32.so", elf_with_tables(32, true, 3, {52, 2, 32, (1u << 24) + 116, 3, 40}, 236),
         "it is a truncated ELF file"},
        {"tables32be.so", elf_with_tables(32, false, 0x1234, {52, 2, 32, 116, 3, 40}, 236),
         "it is built for 32-bit ELF machine 4660 (unknown here), big-endian"},
        {"tables32be_cut.so", elf_with_tables(32, false, 0x1234, {52, 2, 32, 116, 3, 40}, 235),
         "it is a truncated ELF file"},
        {"x32.so", elf_header(32, true, 3, 62), "it is built for x32 (32-bit x86-64), and this program runs"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir / c.file;
        write_file(path, c.bytes);
        for (const char *command : {"info", "apply"}) {
            std::vector<std::string> args{command, path};
            if (std::strcmp(command, "apply") == 0)
                args.insert(args.end(), {"testcard:32x16", dir / "out.png"});
            const Result r = test::run_program(softfilter, args);
            EXPECT_EQ(r.status, 1) << describe(r);
            EXPECT_EQ(r.out, "") << describe(r);
            EXPECT_EQ(lines(r.err), 1u) << describe(r);
            EXPECT_NE(r.err.find(path + ": cannot load plug-in: " + c.expected), std::string::npos) << describe(r);
        }
        // The checker gives the same reason as the verdict of its load check;
        // a file for another machine is read by its binary check alone, and
        // the load check is skipped with the same refusal.
        const Result r = test::run_program(softfilter, {"check", path, "--only", "load"});
        EXPECT_EQ(r.status, 1) << describe(r);
        if (std::string(c.expected).find("it is built for") == 0) {
            EXPECT_NE(r.out.find(std::string("SKIP  load          cannot load plug-in: ") + c.expected), std::string::npos)
                << describe(r);
        } else {
            EXPECT_NE(r.out.find("FAIL  load"), std::string::npos) << describe(r);
            EXPECT_NE(r.out.find(c.expected), std::string::npos) << describe(r);
        }
    }
    EXPECT_EQ(access((dir / "out.png").c_str(), F_OK), -1) << "a failed apply wrote its output";
}

// An x32 plug-in (32-bit x86-64 code) is read by the binary check alone,
// which looks for x32's own C library, in x32's folders, not for the
// 64-bit one of this machine's folders. Built here by the C compiler where
// it makes x32 files.
TEST(ForeignFiles, TheBinaryCheckOfAnX32PlugInSearchesX32sFolders)
{
    TempDir dir;
    write_file(dir / "x32.c", "extern int outside(void);\n"
                              "int softfilter_get_implementation(void) { return outside(); }\n");
    const Result built = test::run_host_program(
        SOFTFILTER_C_COMPILER, {"-mx32", "-shared", "-nostdlib", "-fPIC", dir / "x32.c", "-o", dir / "x32.so"});
    if (built.status != 0)
        GTEST_SKIP() << "the C compiler makes no x32 file here: " << built.err;
    const Result r = test::run_program(softfilter, {"check", dir / "x32.so", "--only", "binary"});
    EXPECT_NE(r.out.find("ELF32 little-endian x86-64"), std::string::npos) << describe(r);
    EXPECT_NE(r.out.find("/lib/x86_64-linux-gnux32"), std::string::npos) << describe(r);
    EXPECT_EQ(r.out.find("/x86_64-linux-gnu/"), std::string::npos) << describe(r);
    EXPECT_EQ(r.out.find("/x86_64-linux-gnu,"), std::string::npos) << describe(r);
}

TEST(ForeignFiles, AnObjectFileOrAProgramIsNotASharedLibrary)
{
    TempDir dir;
    write_file(dir / "object.o", elf_header(is_arm_build() ? 32 : 64, true, 1, is_arm_build() ? 40 : 62, is_arm_build() ? 0x05000400 : 0));
    Result r = test::run_program(softfilter, {"info", dir / "object.o"});
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_NE(r.err.find("it is an ELF object file (.o), not a shared library"), std::string::npos) << describe(r);
    r = test::run_program(softfilter, {"info", softfilter});
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_NE(r.err.find(softfilter + ": cannot load plug-in"), std::string::npos) << describe(r);
}

#if !defined(__arm__)
// The armhf build of softfilter and its plug-ins, run from a softfilter of
// another machine. They come from the armhf preset's build tree, which
// scripts/test builds before it runs any test.
namespace {

const std::string kessrow = SOFTFILTER_KESSROW_PATH;
const std::string armhf_dir = SOFTFILTER_ARMHF_BUILD_DIR;
const std::string armhf_softfilter = armhf_dir + "/tools/softfilter/softfilter";
const std::string armhf_kessrow = armhf_dir + "/filters/kessrow/kessrow.so";
std::string armhf_broken(const std::string &fault)
{
    return armhf_dir + "/tests/plugins/broken_" + fault + ".so";
}

} // namespace

class ArmPlugins : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(armhf_softfilter.c_str(), X_OK) != 0 || access(armhf_kessrow.c_str(), R_OK) != 0)
            GTEST_SKIP() << "no armhf build in " << armhf_dir << " (cmake --preset armhf && cmake --build --preset armhf)";
    }
};

TEST_F(ArmPlugins, InfoAndApplyRunUnderTheEmulatorAndSaySoOnOneLine)
{
    ScopedEnv unset("SOFTFILTER_ARMHF", nullptr);
    const Result native = test::run_program(softfilter, {"info", kessrow, "--set", "px=4"});
    const Result arm = test::run_program(softfilter, {"info", armhf_kessrow, "--set", "px=4"});
    ASSERT_EQ(arm.status, 0) << describe(arm);
    EXPECT_EQ(lines(arm.err), 1u) << describe(arm);
    EXPECT_NE(arm.err.find(armhf_kessrow + " is a 32-bit ARM plug-in: running the armhf build " + armhf_softfilter +
                           " under "),
              std::string::npos)
        << arm.err;
    EXPECT_NE(arm.err.find("qemu-arm"), std::string::npos) << arm.err;
    // The same report but for the file's name.
    auto after_first_line = [](const std::string &text) { return text.substr(text.find('\n')); };
    EXPECT_EQ(after_first_line(arm.out), after_first_line(native.out));
    EXPECT_NE(arm.out.find("240x160 in -> 240x168 out"), std::string::npos) << arm.out;

    TempDir dir;
    for (const char *format : {"xrgb8888", "rgb565"}) {
        SCOPED_TRACE(format);
        const Result a = test::run_program(softfilter, {"apply", armhf_kessrow, "--format", format, "testcard:64x40", dir / "arm.png"});
        const Result n = test::run_program(softfilter, {"apply", kessrow, "--format", format, "testcard:64x40", dir / "native.png"});
        ASSERT_EQ(a.status, 0) << describe(a);
        ASSERT_EQ(n.status, 0) << describe(n);
        EXPECT_FALSE(read_file(dir / "arm.png").empty());
        EXPECT_EQ(read_file(dir / "arm.png"), read_file(dir / "native.png"));
    }
    // Exit statuses are the armhf program's: a wrong command line stays 2.
    const Result usage = test::run_program(softfilter, {"apply", armhf_kessrow, "--format", "yuv", "testcard:8x8", "-"});
    EXPECT_EQ(usage.status, 2) << describe(usage);
    EXPECT_NE(usage.err.find("running the armhf build"), std::string::npos) << describe(usage);
}

// The float ABI that an ARM plug-in's header states decides whether the
// hard-float build loads it: a soft-float file is refused, by name, and a
// file that states none is loaded as the loader would load it.
TEST_F(ArmPlugins, TheFloatAbiInTheHeaderDecidesWhetherItIsLoaded)
{
    TempDir dir;
    const std::string bytes = read_file(armhf_kessrow);
    ASSERT_GT(bytes.size(), 40u);
    const struct {
        const char *file;
        uint32_t flags; // e_flags: EABI version 5 and the float ABI's bit
        const char *refusal; // the last line; none: it is loaded
    } cases[] = {
        {"hard.so", 0x05000400, nullptr},
        {"stated_none.so", 0x05000000, nullptr},
        {"soft.so", 0x05000200,
         "cannot load plug-in: it is built for 32-bit ARM (soft-float), and this program runs 32-bit ARM "
         "(hard-float) code"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::string patched = bytes;
        for (int i = 0; i < 4; i++)
            patched[36 + i] = char(c.flags >> (8 * i));
        const std::string path = dir / c.file;
        write_file(path, patched);
        const Result r = test::run_program(softfilter, {"info", path});
        if (!c.refusal) {
            EXPECT_EQ(r.status, 0) << describe(r);
            EXPECT_NE(r.out.find("name:               kessrow\n"), std::string::npos) << describe(r);
        } else {
            EXPECT_EQ(r.status, 1) << describe(r);
            EXPECT_EQ(r.out, "") << describe(r);
            EXPECT_NE(r.err.find("softfilter info: " + path + ": " + c.refusal + "\n"), std::string::npos)
                << describe(r);
        }
    }
}

TEST_F(ArmPlugins, CheckPassesTheArmFiltersAndNamesTheFaultOfBrokenOnes)
{
    const Result good = test::run_program(softfilter, {"check", armhf_kessrow});
    EXPECT_EQ(good.status, 0) << describe(good);
    EXPECT_NE(good.out.find("10 passed, 0 failed"), std::string::npos) << describe(good);
    // Its undefined symbols are looked up in the hard-float C library, in
    // the folders of arm-linux-gnueabihf.
    const size_t libc = good.out.find(" undefined symbol(s), all in the C library in /");
    ASSERT_NE(libc, std::string::npos) << describe(good);
    const std::string folder = good.out.substr(libc, good.out.find('\n', libc) - libc) + "/";
    EXPECT_NE(folder.find("/arm-linux-gnueabihf/"), std::string::npos) << folder;

    const struct {
        const char *fault;
        const char *line;
    } cases[] = {
        // qemu-user gives the ARM program no fault status: an access.
        {"overrun", "CRASH packets       SIGSEGV in work_cb of packet 0: an access 1 byte past the output frame's last byte"},
        {"wrong_version", "FAIL  load          interface version"},
        {"ignores_dst_pitch", "FAIL  pitches"},
        {"leak", "FAIL  lifecycle"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        const Result r = test::run_program(softfilter, {"check", armhf_broken(c.fault)});
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_NE(r.out.find(c.line), std::string::npos) << describe(r);
        EXPECT_NE(r.err.find("running the armhf build"), std::string::npos) << describe(r);
    }

    // An option's value after the plug-in is not taken for the plug-in: the
    // file is still handed over, and the armhf checker writes the pictures.
    TempDir dir;
    const Result saved = test::run_program(
        softfilter, {"check", armhf_broken("ignores_dst_pitch"), "--only", "pitches", "--save-failures", dir / "shown"});
    EXPECT_EQ(saved.status, 1) << describe(saved);
    EXPECT_NE(saved.err.find("running the armhf build"), std::string::npos) << describe(saved);
    EXPECT_NE(saved.out.find("FAIL  pitches"), std::string::npos) << describe(saved);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "shown") && !std::filesystem::is_empty(dir / "shown"))
        << describe(saved);
}

TEST_F(ArmPlugins, WithoutAnArmBuildOrQemuOneLineSaysWhatToDo)
{
    TempDir dir;
    // A copy of the program away from any build tree or installation.
    write_file(dir / "softfilter", read_file(softfilter), 0755);
    {
        ScopedEnv unset("SOFTFILTER_ARMHF", nullptr);
        const Result r = test::run_program(dir / "softfilter", {"info", armhf_kessrow});
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines(r.err), 1u) << describe(r);
        EXPECT_NE(r.err.find(armhf_kessrow + ": cannot load plug-in: it is built for 32-bit ARM (hard-float), and this "
                                             "program runs "),
                  std::string::npos)
            << r.err;
        // Away from its build tree, the program is told of the package.
        EXPECT_NE(r.err.find("none was found at " + dir.path.substr(0, dir.path.rfind('/')) +
                             "/libexec/softfilter/armhf/softfilter: install it, in the folder of the "
                             "release's .deb files (dpkg --add-architecture armhf && apt-get update && "
                             "apt-get install ./softfilter-armhf-helper_" SOFTFILTER_VERSION
                             "_armhf.deb qemu-user), or name it in SOFTFILTER_ARMHF"),
                  std::string::npos)
            << r.err;
    }
    {
        // check still reads the file here, and skips what would load it.
        write_file(dir / "softfilter-check", read_file(SOFTFILTER_CHECK_BIN), 0755);
        ScopedEnv unset("SOFTFILTER_ARMHF", nullptr);
        const Result r = test::run_program(dir / "softfilter", {"check", armhf_kessrow});
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(lines(r.err), 1u) << describe(r);
        EXPECT_NE(r.err.find("none was found at "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("; only the binary check reads it here"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("PASS  binary        ELF32 little-endian ARM"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("SKIP  load          cannot load plug-in: it is built for 32-bit ARM (hard-float)"), std::string::npos) << r.out;
    }
    // SOFTFILTER_ARMHF naming anything but the armhf softfilter is refused
    // on one line that names the variable and what it names, before qemu
    // runs it.
    write_file(dir / "arm-plugin.so", read_file(armhf_kessrow), 0755);
    write_file(dir / "empty", "", 0755);
    const struct {
        std::string file, what;
    } wrong_armhf[] = {
        {dir / "missing", "there is no such file"},
        {dir.path, "it is not a regular file that can be read"},
        {dir / "empty", "it is an empty file"},
        {softfilter, "it is built for x86-64"},
        {dir / "arm-plugin.so", "it is a 32-bit ARM shared library (a plug-in?), not a program"},
        {armhf_dir + "/tools/softfilter/softfilter-check", "it is a 32-bit ARM program other than softfilter"},
    };
    for (const auto &wrong : wrong_armhf) {
        ScopedEnv set("SOFTFILTER_ARMHF", wrong.file.c_str());
        const Result r = test::run_program(softfilter, {"check", armhf_kessrow});
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines(r.err), 1u) << describe(r);
        EXPECT_NE(r.err.find("SOFTFILTER_ARMHF=" + wrong.file + " is not an executable 32-bit ARM softfilter: " +
                             wrong.what),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("qemu:"), std::string::npos) << r.err;
    }
    {
        ScopedEnv set("SOFTFILTER_ARMHF", armhf_softfilter.c_str());
        ScopedEnv path("PATH", dir.path.c_str());
        const Result r = test::run_program(softfilter, {"info", armhf_kessrow});
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(lines(r.err), 1u) << describe(r);
        EXPECT_NE(r.err.find("needs qemu-arm, which is not on PATH: install it (apt-get install qemu-user)"),
                  std::string::npos)
            << r.err;
    }
    {
        // The emulator in a folder of the test's own with a link to the
        // emulator this machine has: the only folder of PATH, the first of
        // two and the last of two (the other one empty).
        std::string emulator;
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
        for (size_t start = 0; emulator.empty() && start <= path.size();) {
            const size_t end = std::min(path.find(':', start), path.size());
            const std::string candidate = path.substr(start, end - start) + "/qemu-arm";
            if (end > start && access(candidate.c_str(), X_OK) == 0)
                emulator = candidate;
            start = end + 1;
        }
        ASSERT_FALSE(emulator.empty()) << "no qemu-arm on PATH";
        ASSERT_EQ(mkdir((dir / "emulator").c_str(), 0755), 0);
        ASSERT_EQ(symlink(emulator.c_str(), (dir / "emulator/qemu-arm").c_str()), 0);
        ASSERT_EQ(mkdir((dir / "other").c_str(), 0755), 0);
        ScopedEnv set("SOFTFILTER_ARMHF", armhf_softfilter.c_str());
        for (const std::string &folders : {dir / "emulator", dir / "emulator" + ":" + dir / "other",
                                           dir / "other" + ":" + dir / "emulator"}) {
            SCOPED_TRACE("PATH=" + folders);
            ScopedEnv only("PATH", folders.c_str());
            const Result r = test::run_program(softfilter, {"info", armhf_kessrow});
            EXPECT_EQ(r.status, 0) << describe(r);
            EXPECT_NE(r.out.find("name:               kessrow\n"), std::string::npos) << describe(r);
        }
    }
}

TEST_F(ArmPlugins, AnInstalledProgramFindsTheArmBuildInLibexec)
{
    ScopedEnv unset("SOFTFILTER_ARMHF", nullptr);
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "bin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "libexec").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "libexec/softfilter").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "libexec/softfilter/armhf").c_str(), 0755), 0);
    write_file(dir / "bin/softfilter", read_file(softfilter), 0755);
    write_file(dir / "libexec/softfilter/armhf/softfilter", read_file(armhf_softfilter), 0755);
    const Result r = test::run_program(dir / "bin/softfilter", {"info", armhf_kessrow});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.err.find("running the armhf build " + dir.path + "/libexec/softfilter/armhf/softfilter"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("name:               kessrow"), std::string::npos) << describe(r);
}

// A plug-in whose name starts with '-' comes after "--", and the armhf
// build is handed the same command line: every argument after "--" is the
// plug-in's or a file's, never an option.
TEST_F(ArmPlugins, APlugInNamedLikeAnOptionIsHandedOverAfterTheSeparator)
{
    ScopedEnv unset("SOFTFILTER_ARMHF", nullptr);
    TempDir dir;
    write_file(dir / "-k.so", read_file(armhf_kessrow));
    ScopedCwd here(dir.path);
    const Result info = test::run_program(softfilter, {"info", "--set", "px=4", "--", "-k.so"});
    EXPECT_EQ(info.status, 0) << describe(info);
    EXPECT_NE(info.err.find("-k.so is a 32-bit ARM plug-in: running the armhf build"), std::string::npos) << info.err;
    EXPECT_NE(info.out.find("name:               kessrow"), std::string::npos) << describe(info);
    const Result check = test::run_program(softfilter, {"check", "--only", "load", "--", "-k.so"});
    EXPECT_EQ(check.status, 0) << describe(check);
    EXPECT_NE(check.err.find("-k.so is a 32-bit ARM plug-in: running the armhf build"), std::string::npos) << check.err;
    EXPECT_NE(check.out.find("PASS  load"), std::string::npos) << describe(check);
}

// -h and --help give check's usage wherever they stand, an ARM plug-in
// named or not: nothing is handed over to the armhf build.
TEST_F(ArmPlugins, HelpForCheckIsItsUsageWithAnArmPlugInNamed)
{
    const Result usage = test::run_program(softfilter, {"check", "--help"});
    ASSERT_EQ(usage.status, 0) << describe(usage);
    const std::vector<std::vector<std::string>> commands = {
        {"check", "-h", armhf_kessrow},
        {"check", armhf_kessrow, "-h"},
        {"check", "--help", armhf_kessrow},
        {"check", armhf_kessrow, "--help"},
    };
    for (const std::vector<std::string> &args : commands) {
        SCOPED_TRACE(args[1] + " " + args[2]);
        const Result r = test::run_program(softfilter, args);
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(r.out, usage.out);
        EXPECT_EQ(r.err, "");
    }
}
#endif

// The same on this machine: "--" ends the options of info, apply and check
// alike.
TEST(ForeignFiles, APlugInNamedLikeAnOptionIsTakenAfterTheSeparator)
{
    TempDir dir;
    write_file(dir / "-k.so", read_file(SOFTFILTER_KESSROW_PATH));
    // Named like an option with its value, and like one that takes the next
    // argument as its value.
    write_file(dir / "--set=px=4.so", read_file(SOFTFILTER_KESSROW_PATH));
    write_file(dir / "--config", read_file(SOFTFILTER_KESSROW_PATH));
    ScopedCwd here(dir.path);
    const std::vector<std::vector<std::string>> commands = {
        {"info", "--", "-k.so"},
        {"apply", "--", "-k.so", "testcard:32x16", "out.png"},
        {"check", "--only", "load", "--", "-k.so"},
        {"info", "--", "--set=px=4.so"},
        {"info", "--", "--config"},
        {"apply", "--", "--set=px=4.so", "testcard:32x16", "out.png"},
        {"apply", "--", "--config", "testcard:32x16", "out.png"},
    };
    for (const std::vector<std::string> &args : commands) {
        SCOPED_TRACE(args[0]);
        const Result r = test::run_program(softfilter, args);
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << describe(r);
    }
    EXPECT_FALSE(read_file(dir / "out.png").empty());
}
