// SPDX-License-Identifier: MIT
// 'softfilter check' run as its users run it: on the pack's plug-ins, which
// must pass, and on small plug-ins that each break one rule, which the
// check for that rule must catch and name.
#include <subprocess.h>
#include <temp_files.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

const std::vector<std::string> all_checks = {"binary", "load",    "lifecycle",   "packets",       "memory",
                                             "sizes",  "pitches", "determinism", "uninitialised", "no-alloc"};

// A sanitizer build's plug-ins need the sanitizer's runtime, which the
// binary check rightly refuses: there it fails, and the other checks count.
const unsigned binary_passes = SOFTFILTER_SANITIZE_ON ? 0 : 1;

// Every check but the binary one, for --only.
std::string checks_that_load()
{
    std::string names;
    for (size_t i = 1; i < all_checks.size(); i++)
        names += (i > 1 ? "," : "") + all_checks[i];
    return names;
}

std::string broken(const std::string &fault)
{
    return std::string(SOFTFILTER_BROKEN_DIR) + "/broken_" + fault + ".so";
}

using Result = test::ProgramResult;

// A file of /proc/PID, whole; empty when the process is gone, even while
// it is read (where an ifstream's read throws).
std::string proc_file(const std::string &pid, const char *name)
{
    std::string text;
    FILE *file = std::fopen(("/proc/" + pid + "/" + name).c_str(), "re");
    if (!file)
        return text;
    char part[4096];
    size_t n = 0;
    while ((n = std::fread(part, 1, sizeof part, file)) > 0)
        text.append(part, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return failed ? std::string() : text;
}

// The processes whose parent is pid.
std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> children;
    DIR *proc = opendir("/proc");
    if (!proc)
        return children;
    while (dirent *entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        const std::string text = proc_file(entry->d_name, "stat");
        // pid (comm) state ppid ...: the name may hold blanks and parentheses.
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent && state != 'Z')
            children.push_back(pid);
    }
    closedir(proc);
    return children;
}

// Runs softfilter check with args.
Result run_check(const std::vector<std::string> &args)
{
    std::vector<std::string> all{"check"};
    all.insert(all.end(), args.begin(), args.end());
    return test::run_program(SOFTFILTER_BIN, all);
}

struct Line {
    std::string verdict;
    std::string detail;
};

// The report's lines, by check name, and its closing line.
struct Report {
    std::map<std::string, Line> checks;
    std::string closing;
};

Report parse_report(const std::string &out)
{
    Report report;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        for (const char *verdict : {"PASS", "FAIL", "CRASH", "SKIP"}) {
            const std::string v = verdict;
            if (line.compare(0, v.size(), v) == 0 && line.size() > 6 && line[v.size()] == ' ') {
                const size_t name_at = line.find_first_not_of(' ', v.size());
                const size_t name_end = line.find(' ', name_at);
                const std::string name = line.substr(name_at, name_end - name_at);
                const size_t detail_at = line.find_first_not_of(' ', name_end);
                std::string detail = detail_at == std::string::npos ? "" : line.substr(detail_at);
                // A cause said once: the line of the check named holds it,
                // and this one's case follows.
                const std::string same = "the same fault as ";
                if (detail.compare(0, same.size(), same) == 0) {
                    const size_t end = detail.find(' ', same.size());
                    const std::string earlier = detail.substr(same.size(), end - same.size());
                    EXPECT_EQ(report.checks.count(earlier), 1u) << line;
                    const std::string first = report.checks.count(earlier) ? report.checks[earlier].detail : "";
                    detail = first.substr(0, first.rfind(" [")) + (end == std::string::npos ? "" : detail.substr(end));
                }
                report.checks[name] = Line{v, detail};
            }
        }
        if (line.find(" passed, ") != std::string::npos)
            report.closing = line;
    }
    return report;
}

// ---------------------------------------------------------------------------
// A small JSON reader: enough to show that --json is one well-formed
// document and to read it back.

struct Json {
    enum Kind { null, boolean, number, string, array, object } kind = null;
    double num = 0;
    std::string str;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    const Json &operator[](const std::string &key) const
    {
        for (const auto &m : members)
            if (m.first == key)
                return m.second;
        throw std::runtime_error("no member \"" + key + "\"");
    }
};

class JsonReader {
public:
    explicit JsonReader(const std::string &text) : text_(text) {}

    Json document()
    {
        Json value = read();
        blank();
        if (at_ != text_.size())
            fail("text after the document");
        return value;
    }

private:
    [[noreturn]] void fail(const std::string &why)
    {
        throw std::runtime_error("JSON: " + why + " at byte " + std::to_string(at_));
    }
    void blank()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\t' || text_[at_] == '\r'))
            at_++;
    }
    char peek()
    {
        blank();
        if (at_ >= text_.size())
            fail("unexpected end");
        return text_[at_];
    }
    void expect(char c)
    {
        if (peek() != c)
            fail(std::string("expected '") + c + "'");
        at_++;
    }
    bool word(const char *w)
    {
        const std::string s = w;
        if (text_.compare(at_, s.size(), s) != 0)
            return false;
        at_ += s.size();
        return true;
    }
    std::string read_string()
    {
        expect('"');
        std::string out;
        for (;;) {
            if (at_ >= text_.size())
                fail("unterminated string");
            const char c = text_[at_++];
            if (c == '"')
                return out;
            if (static_cast<unsigned char>(c) < 0x20)
                fail("control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size())
                fail("unterminated escape");
            const char e = text_[at_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u':
                if (at_ + 4 > text_.size())
                    fail("short \\u escape");
                out += static_cast<char>(std::stoi(text_.substr(at_, 4), nullptr, 16));
                at_ += 4;
                break;
            default: fail("unknown escape");
            }
        }
    }
    Json read()
    {
        Json value;
        const char c = peek();
        if (c == '{') {
            value.kind = Json::object;
            at_++;
            if (peek() == '}') {
                at_++;
                return value;
            }
            for (;;) {
                std::string key = read_string();
                expect(':');
                value.members.emplace_back(key, read());
                if (peek() == ',') {
                    at_++;
                    continue;
                }
                expect('}');
                return value;
            }
        }
        if (c == '[') {
            value.kind = Json::array;
            at_++;
            if (peek() == ']') {
                at_++;
                return value;
            }
            for (;;) {
                value.items.push_back(read());
                if (peek() == ',') {
                    at_++;
                    continue;
                }
                expect(']');
                return value;
            }
        }
        if (c == '"') {
            value.kind = Json::string;
            value.str = read_string();
            return value;
        }
        if (word("true") || word("false")) {
            value.kind = Json::boolean;
            return value;
        }
        if (word("null"))
            return value;
        size_t used = 0;
        try {
            value.num = std::stod(text_.substr(at_), &used);
        } catch (const std::exception &) {
            fail("not a value");
        }
        value.kind = Json::number;
        at_ += used;
        return value;
    }

    const std::string &text_;
    size_t at_ = 0;
};

// ---------------------------------------------------------------------------

struct PassCase {
    std::string plugin;
    std::vector<std::string> args;
};

class Passes : public ::testing::TestWithParam<PassCase> {};

TEST_P(Passes, EveryCheckPassesAndTheExitIsZero)
{
    std::vector<std::string> args{GetParam().plugin};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    if (SOFTFILTER_SANITIZE_ON)
        args.insert(args.end(), {"--only", checks_that_load()});
    const Result result = run_check(args);
    const Report report = parse_report(result.out);
    EXPECT_EQ(result.status, 0) << result.out;
    for (size_t i = 1 - binary_passes; i < all_checks.size(); i++) {
        const std::string &name = all_checks[i];
        ASSERT_EQ(report.checks.count(name), 1u) << name << "\n" << result.out;
        EXPECT_EQ(report.checks.at(name).verdict, "PASS") << name << ": " << report.checks.at(name).detail;
    }
    EXPECT_EQ(report.closing, std::to_string(all_checks.size() - 1 + binary_passes) + " passed, 0 failed");
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, Passes,
    ::testing::Values(PassCase{SOFTFILTER_TOLVANE_PATH, {}}, PassCase{SOFTFILTER_KESSROW_PATH, {}},
                      PassCase{SOFTFILTER_KESSROW_PATH, {"--set", "px=0"}},
                      PassCase{SOFTFILTER_KESSROW_PATH, {"--set=px=3", "--seed", "77"}},
                      PassCase{SOFTFILTER_KESSROW_PATH, {"--set", "px=-5"}},
                      // The broken plug-ins' common base, without a fault.
                      PassCase{broken("none"), {}},
                      // At the edges: 256 packets, a name of 256 bytes.
                      PassCase{broken("most_threads"), {}}, PassCase{broken("longest_name"), {}}));

// What a passing line says the check did: how many instances, frames and
// allocation failures. The counts follow from the plug-in (the formats it
// takes, the blocks its create() takes, the keys it asks for); a check that
// drove it less, or counted what it did wrongly, says another number.
struct DetailCase {
    std::string plugin;
    std::vector<std::string> args;
    std::map<std::string, std::string> details; // by check
};

void PrintTo(const DetailCase &c, std::ostream *os) { *os << c.plugin.substr(c.plugin.rfind('/') + 1); }

class PassDetails : public ::testing::TestWithParam<DetailCase> {};

// Where allocations can be made to fail, create() gets each of its blocks
// refused once per format: per_format failures for a plug-in whose create()
// takes that many blocks.
std::string out_of_memory(unsigned failures)
{
    return SOFTFILTER_SANITIZE_ON ? "no allocation failures in create() (not possible in a sanitizer build)"
                                  : std::to_string(failures) + " allocation failures in create()";
}

const std::string heap_mechanism = SOFTFILTER_SANITIZE_ON ? "sanitizer hooks" : "interposed allocator";

TEST_P(PassDetails, ThePassingLineSaysWhatTheCheckDid)
{
    const DetailCase &c = GetParam();
    // Every check but the binary one, whose line tells of the machine.
    std::vector<std::string> args{c.plugin};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (std::find(args.begin(), args.end(), "--only") == args.end())
        args.insert(args.end(), {"--only", checks_that_load()});
    const Result result = run_check(args);
    const Report report = parse_report(result.out);
    EXPECT_EQ(result.status, 0) << result.out;
    for (const auto &expected : c.details) {
        ASSERT_EQ(report.checks.count(expected.first), 1u) << expected.first << "\n" << result.out;
        const Line &line = report.checks.at(expected.first);
        EXPECT_EQ(line.verdict, "PASS") << expected.first << ": " << line.detail;
        EXPECT_EQ(line.detail, expected.second) << expected.first;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, PassDetails,
    ::testing::Values(
        // Both formats; create() takes two blocks.
        DetailCase{broken("none"),
                   {},
                   {{"load", "\"broken\" / \"broken\", rgb565 -> rgb565, xrgb8888 -> xrgb8888"},
                    {"lifecycle", "400 instances; " + out_of_memory(4) + "; settings asked: none"},
                    {"packets", "6 frames"},
                    {"memory", "36 frames against no-access pages and margins"},
                    {"sizes", "612 frames, 17 sizes x 3 input x 3 output pitches"},
                    {"pitches", "24 frames, each picture with 2 input x 2 output pitches"},
                    {"determinism", "22 frames"},
                    {"uninitialised", "16 frames, fresh heap blocks filled through the " + heap_mechanism},
                    {"no-alloc", "8 frames watched through the " + heap_mechanism}}},
        // One format: each check does half as much.
        DetailCase{broken("xrgb8888_only"),
                   {},
                   {{"load", "\"broken\" / \"broken\", xrgb8888 -> xrgb8888"},
                    {"lifecycle", "200 instances; " + out_of_memory(2) + "; settings asked: none"},
                    {"packets", "3 frames"},
                    {"memory", "18 frames against no-access pages and margins"},
                    {"sizes", "306 frames, 17 sizes x 3 input x 3 output pitches"},
                    {"pitches", "12 frames, each picture with 2 input x 2 output pitches"},
                    {"determinism", "11 frames"},
                    {"uninitialised", "8 frames, fresh heap blocks filled through the " + heap_mechanism},
                    {"no-alloc", "4 frames watched through the " + heap_mechanism}}},
        // create() takes a third block, and asks for a key.
        DetailCase{broken("uninitialised"), {"--only", "lifecycle"},
                   {{"lifecycle", "400 instances; " + out_of_memory(6) + "; settings asked: none"}}},
        // The third block from each aligned allocator: each one fails when
        // asked to, and its block counts until it is freed.
        DetailCase{broken("uninitialised_memalign"), {"--only", "lifecycle"},
                   {{"lifecycle", "400 instances; " + out_of_memory(6) + "; settings asked: none"}}},
        DetailCase{broken("uninitialised_aligned_alloc"), {"--only", "lifecycle"},
                   {{"lifecycle", "400 instances; " + out_of_memory(6) + "; settings asked: none"}}},
        DetailCase{broken("uninitialised_posix_memalign"), {"--only", "lifecycle"},
                   {{"lifecycle", "400 instances; " + out_of_memory(6) + "; settings asked: none"}}},
        DetailCase{broken("uninitialised_valloc"), {"--only", "lifecycle"},
                   {{"lifecycle", "400 instances; " + out_of_memory(6) + "; settings asked: none"}}},
        DetailCase{broken("uninitialised_pvalloc"), {"--only", "lifecycle"},
                   {{"lifecycle", "400 instances; " + out_of_memory(6) + "; settings asked: none"}}},
        // Grown by realloc from nothing: a fourth block, given back when
        // the second realloc fails; destroy() gives it back by realloc to
        // no bytes, which is never made to fail.
        DetailCase{broken("uninitialised_realloc"), {"--only", "lifecycle"},
                   {{"lifecycle", "400 instances; " + out_of_memory(8) + "; settings asked: none"}}},
        DetailCase{broken("shared_level"), {"--only", "lifecycle"},
                   {{"lifecycle", "400 instances; " + out_of_memory(4) + "; settings asked: level (default 0)"}}},
        // A key set on the command line is still asked with its default.
        DetailCase{SOFTFILTER_KESSROW_PATH, {"--set", "px=3", "--only", "lifecycle"},
                   {{"lifecycle", "400 instances; " + out_of_memory(4) + "; settings asked: px (default 8)"}}}));

// An allocation that the C library refuses (a size past what a process can
// address) hands out no block: a create() that asks every allocator for
// one, and carries on without it, leaves nothing on the heap. Each call is
// one more allocation for the lifecycle check to fail, 13 in all.
TEST(Heap, ARefusedAllocationIsNoBlockLeft)
{
    if (SOFTFILTER_SANITIZE_ON)
        GTEST_SKIP() << "a sanitizer's allocator ends the process on a size past its largest";
    const Result result = run_check({broken("asks_too_much"), "--only", "lifecycle"});
    const Report report = parse_report(result.out);
    EXPECT_EQ(result.status, 0) << result.out;
    ASSERT_EQ(report.checks.count("lifecycle"), 1u) << result.out;
    EXPECT_EQ(report.checks.at("lifecycle").verdict, "PASS") << result.out;
    EXPECT_EQ(report.checks.at("lifecycle").detail, "400 instances; 26 allocation failures in create(); settings asked: none");
}

struct FaultCase {
    const char *fault;
    const char *check;                 // the check that must catch it
    std::vector<std::string> verdicts; // the verdicts it may give
    std::string detail;                // text its line must hold
    bool needs_failing_heap = false;   // caught only where allocations can be made to fail
    bool binary_fails = false;         // the file's fault is the binary check's too
    bool needs_interposition = false;  // caught only where the C library's calls are interposed
    bool needs_adoption = false;       // caught only where the checker can adopt orphans
};

// Whether a process can adopt the orphans of its tree here: qemu-user does
// not take that request, so an emulated checker cannot end a daemon that a
// plug-in leaves, which is no child of any of its processes.
bool orphans_adopted()
{
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        return false;
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    return true;
}

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.fault; }

class Catches : public ::testing::TestWithParam<FaultCase> {};

// Whether a line holds the text a case expects. Where the machine does not
// say whether a fault was a read or a write (qemu-user gives an ARM program
// no fault status), the line says "an access".
bool holds(const std::string &line, const std::string &expected)
{
    if (line.find(expected) != std::string::npos)
        return true;
#if defined(__arm__)
    for (const char *told : {"a write ", "a read "}) {
        const size_t at = expected.find(told);
        if (at != std::string::npos && expected.find("read-only input") == std::string::npos &&
            line.find(expected.substr(0, at) + "an access " + expected.substr(at + std::strlen(told))) != std::string::npos)
            return true;
    }
#endif
    return false;
}

TEST_P(Catches, TheCheckForTheFaultNamesIt)
{
    const FaultCase &c = GetParam();
    if (c.needs_failing_heap && SOFTFILTER_SANITIZE_ON)
        GTEST_SKIP() << "the sanitizer's allocator cannot be made to fail";
    if (c.needs_interposition && SOFTFILTER_SANITIZE_ON)
        GTEST_SKIP() << "the sanitizer's runtime intercepts the C library's calls itself";
    if (c.needs_adoption && !orphans_adopted())
        GTEST_SKIP() << "no process can adopt orphans here: " << std::strerror(errno);
    const Result result = run_check({broken(c.fault)});
    const Report report = parse_report(result.out);
    EXPECT_EQ(result.status, 1) << result.out;
    ASSERT_EQ(report.checks.count(c.check), 1u) << result.out;
    const Line &line = report.checks.at(c.check);
    EXPECT_NE(std::find(c.verdicts.begin(), c.verdicts.end(), line.verdict), c.verdicts.end())
        << c.check << ": " << line.verdict << " " << line.detail;
    EXPECT_TRUE(holds(line.detail, c.detail)) << line.detail;
    // The report names the case that failed, and the seed it ran with; a
    // frame too large to map is refused before any seed is used.
    if (std::string(c.check) != "load" && std::string(c.check) != "lifecycle" &&
        line.detail.find("too large for the checker") == std::string::npos) {
        EXPECT_NE(line.detail.find(", seed "), std::string::npos) << line.detail;
    }
    // Only the faults of loading and of the lifecycle itself break those.
    for (const char *basic : {"binary", "load", "lifecycle"})
        if (std::string(c.check) != basic && std::string(c.check) != "load" &&
            !(std::string(basic) == "binary" && (!binary_passes || c.binary_fails))) {
            EXPECT_EQ(report.checks.at(basic).verdict, "PASS") << basic << ": " << report.checks.at(basic).detail;
        }
    EXPECT_NE(report.closing.find(" passed, "), std::string::npos) << result.out;
}

const std::vector<std::string> fail{"FAIL"};

// The C library function that fopen() names in a build for 32-bit ARM,
// whose files have 64-bit offsets there.
#if defined(__arm__)
const char *const fopen_name = "fopen64";
#else
const char *const fopen_name = "fopen";
#endif
const std::vector<std::string> crash{"CRASH"};

// The black row of the uninitialised fixtures, copied from a block that the
// interposed allocator filled: its fill, which a block it did not fill would
// not show (held to the verdict alone in a sanitizer build, whose hooks
// fill instead).
const std::string filled_black_row =
    SOFTFILTER_SANITIZE_ON ? "depends on uninitialised heap memory"
                           : "depends on uninitialised heap memory: row 160, byte 0 of the row is 0xa5 then 0x5a "
                             "when fresh heap blocks hold 0xa5, then 0x5a";

// aligned_alloc came with glibc 2.16, after the floor of 32-bit ARM.
#if defined(__arm__)
const bool aligned_alloc_too_new = true;
#else
const bool aligned_alloc_too_new = false;
#endif

// The working folder and umask that the checker inherits from this test.
std::string working_folder()
{
    char path[4096];
    return getcwd(path, sizeof path) ? path : "";
}

std::string parent_folder()
{
    const std::string here = working_folder();
    const size_t slash = here.rfind('/');
    return slash == 0 ? "/" : here.substr(0, slash);
}

// The name under which the C library's headers have open() called, as
// fopen_name above: open64 with 64-bit file offsets on a 32-bit machine.
#if defined(__arm__)
const char open_name[] = "open64";
#else
const char open_name[] = "open";
#endif

std::string umask_now()
{
    const mode_t mask = umask(0);
    umask(mask);
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mask));
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Catches,
    ::testing::Values(
        FaultCase{"overrun", "memory", crash, "SIGSEGV in work_cb of packet 0"},
        FaultCase{"underrun", "memory", fail, "wrote 1 byte outside the output frame: 1 byte before its first byte (row -1, byte 479 at its pitch of 480) [rgb565, input 240x160 pitch 480, output 240x161 pitch 480, no-access page after the frame, seed 1]"},
        // Each fault said exactly: the frame, the side, how far, a read or a
        // write, and the bytes changed in a margin.
        FaultCase{"overrun", "pitches", fail, "wrote 1 byte outside the output frame: 1 byte past its last byte (row 161, byte 0 at its pitch of 480) [rgb565"},
        FaultCase{"overrun_row", "memory", crash, "SIGSEGV in work_cb of packet 0: a write 1 byte past the output frame's last byte (row 161, byte 0 at its pitch of 480) [rgb565, input 240x160 pitch 480, output 240x161 pitch 480, no-access page after the frame"},
        FaultCase{"overrun_row", "pitches", fail, "wrote 480 bytes outside the output frame: 480 past its last byte, from 1 to 480 bytes past it (row 161, bytes 0 to 479 at its pitch of 480) [rgb565"},
        // One byte two rows on: its row and byte counted from the frame's
        // end, in a crash and in a margin.
        FaultCase{"overrun_far", "packets", crash, "SIGSEGV in work_cb of packet 0: a write 721 bytes past the output frame's last byte (row 162, byte 240 at its pitch of 480) [rgb565, input 240x160 pitch 480, output 240x161 pitch 480, no-access page after the frame, seed 1, packet array cleared]"},
        FaultCase{"overrun_far", "pitches", fail, "wrote 1 byte outside the output frame: 721 bytes past its last byte (row 162, byte 240 at its pitch of 480) [rgb565, input 240x160 pitch 480, output 240x161 pitch 480, frame inside margins, seed 1]"},
        FaultCase{"rows_one_more", "memory", crash, "SIGSEGV in work_cb of packet 0: a read 1 byte past the input frame's last byte (row 160, byte 0 at its pitch of 480)"},
        FaultCase{"rows_one_more", "sizes", crash, "SIGSEGV in work_cb of packet 0: a read 1 byte past the input frame's last byte (row 0, byte 0 at its pitch of 2) [rgb565, input 1x0 pitch 2, output 1x1 pitch 2"},
        // A whole row before the first: its bytes counted back from the
        // row's end, all of them in row -1 between margins; as far as the
        // margin reaches with a no-access page after the frame.
        FaultCase{"underrun_row", "pitches", fail, "wrote 480 bytes outside the output frame: 480 before its first byte, from 1 to 480 bytes before it (row -1, bytes 0 to 479 at its pitch of 480) [rgb565, input 240x160 pitch 480, output 240x161 pitch 480, frame inside margins, seed 1]"},
        FaultCase{"underrun_row", "memory", fail, "wrote 64 bytes outside the output frame: 64 before its first byte, from 1 to 64 bytes before it (row -1, bytes 416 to 479 at its pitch of 480) [rgb565, input 240x160 pitch 480, output 240x161 pitch 480, no-access page after the frame, seed 1]"},
        // Its first byte written a whole row before the frame.
        FaultCase{"underrun_row_on_page", "memory", crash, "SIGSEGV in work_cb of packet 0: a write 480 bytes before the output frame's first byte (row -1, byte 0 at its pitch of 480) [rgb565, input 240x160 pitch 480, output 240x161 pitch 480, no-access page before the frame, seed 1]"},
        FaultCase{"underrun_on_page", "memory", crash, "SIGSEGV in work_cb of packet 0: a write 1 byte before the output frame's first byte (row -1, byte 479 at its pitch of 480) [rgb565, input 240x160 pitch 480, output 240x161 pitch 480, no-access page before the frame, seed 1]"},
        // An output of no bytes starts a page against the page after it.
        FaultCase{"underrun_on_page", "sizes", fail, "wrote 1 byte outside the output frame: 1 byte before its first byte [rgb565, input 0x0 pitch 0, output 0x1 pitch 0, no-access page after the frame, seed 1]"},
        // Both sides at once, each said with its rows; a frame of no
        // bytes has no rows to say.
        FaultCase{"outside_pixels", "pitches", fail, "wrote 4 bytes outside the output frame: 2 before its first byte, from 1 to 2 bytes before it (row -1, bytes 478 to 479 at its pitch of 480); 2 past its last byte, from 1 to 2 bytes past it (row 161, bytes 0 to 1 at its pitch of 480) [rgb565, input 240x160 pitch 480, output 240x161 pitch 480, frame inside margins, seed 1]"},
        FaultCase{"outside_pixels", "sizes", crash, "SIGSEGV in work_cb of packet 0: a write 1 byte past the output frame's last byte [rgb565, input 0x0 pitch 0, output 0x1 pitch 0, no-access page after the frame, seed 1]"},
        FaultCase{"writes_input", "memory", crash, "SIGSEGV in work_cb of packet 0: a write to the read-only input (row 0, byte 0)"},
        FaultCase{"no_work_cb", "packets", fail, "left work_cb of packet 0 unset"},
        FaultCase{"second_packet", "packets", fail, "filled packet 1, but threads() reports 1 packet"},
        // Passes on an array the host cleared; not on one that holds
        // another routine's entries.
        FaultCase{"clears_past_threads", "packets", fail, "packets() filled packet 1, but threads() reports 1 packet [rgb565, input 240x160 pitch 480, output 240x161 pitch 480, no-access page after the frame, seed 2, packet array holding other entries]"},
        FaultCase{"wrong_version", "load", fail, "interface version 1, expected 2"},
        FaultCase{"crash_in_work", "memory", crash,
                  SOFTFILTER_SANITIZE_ON ? "in work_cb of packet 0" : "SIGSEGV in work_cb of packet 0: a write at address 0, far from the frames [rgb565"},
        // A crash is said in the packet whose routine it was in, by its
        // number up to the fourth.
        FaultCase{"crash_in_packet_3", "packets", crash, "in work_cb of packet 3"},
        FaultCase{"crash_in_packet_4", "packets", crash, "in work_cb of a packet after the fourth"},
        FaultCase{"uninitialised", "uninitialised", fail, "depends on uninitialised heap memory"},
        // Fresh memory that shows only at an odd width.
        FaultCase{"uninitialised_odd", "uninitialised", fail,
                  SOFTFILTER_SANITIZE_ON ? "depends on uninitialised heap memory"
                                         : "depends on uninitialised heap memory: row 61, byte 192 of the row is 0xa5 then 0x5a when fresh heap blocks hold 0xa5, then 0x5a [rgb565, input 97x61 pitch 194"},
        FaultCase{"alloc_in_work", "no-alloc", fail,
                  std::string("took 1 block(s) from the heap, the first by ") +
                      (SOFTFILTER_SANITIZE_ON ? "an allocation function" : "calloc") + " of 481 bytes in packet 0 [rgb565, input 240x160 pitch 480, output 240x161 pitch 480"},
        // The aligned allocators are watched as malloc and calloc are:
        // their blocks filled, counted and named (aligned_alloc is newer
        // than the C library of the oldest ARM devices, which the binary
        // check says).
        FaultCase{"uninitialised_memalign", "uninitialised", fail, filled_black_row},
        FaultCase{"uninitialised_aligned_alloc", "uninitialised", fail, filled_black_row, false, aligned_alloc_too_new},
        FaultCase{"uninitialised_posix_memalign", "uninitialised", fail, filled_black_row},
        FaultCase{"uninitialised_valloc", "uninitialised", fail, filled_black_row},
        FaultCase{"uninitialised_realloc", "uninitialised", fail, filled_black_row},
        FaultCase{"uninitialised_pvalloc", "uninitialised", fail, filled_black_row},
        FaultCase{"alloc_in_work_memalign", "no-alloc", fail,
                  std::string("took 1 block(s) from the heap, the first by ") +
                      (SOFTFILTER_SANITIZE_ON ? "an allocation function" : "memalign") + " of 481 bytes in packet 0 [rgb565"},
        FaultCase{"alloc_in_work_aligned_alloc", "no-alloc", fail,
                  std::string("took 1 block(s) from the heap, the first by ") +
                      (SOFTFILTER_SANITIZE_ON ? "an allocation function" : "aligned_alloc") + " of 512 bytes in packet 0 [rgb565", false, aligned_alloc_too_new},
        FaultCase{"alloc_in_work_posix_memalign", "no-alloc", fail,
                  std::string("took 1 block(s) from the heap, the first by ") +
                      (SOFTFILTER_SANITIZE_ON ? "an allocation function" : "posix_memalign") + " of 481 bytes in packet 0 [rgb565"},
        // The sanitizer's allocator is told the size pvalloc rounds up to
        // a whole page.
        FaultCase{"alloc_in_work_pvalloc", "no-alloc", fail,
                  std::string("took 1 block(s) from the heap, the first by ") +
                      (SOFTFILTER_SANITIZE_ON ? "an allocation function of " + std::to_string(sysconf(_SC_PAGESIZE))
                                              : std::string("pvalloc of 481")) +
                      " bytes in packet 0 [rgb565"},
        // On the fourth frame only: the frame size the watch came back to.
        FaultCase{"alloc_on_frame_4", "no-alloc", fail,
                  std::string("took 1 block(s) from the heap, the first by ") +
                      (SOFTFILTER_SANITIZE_ON ? "an allocation function" : "calloc") + " of 481 bytes in packet 0 [rgb565, input 240x160 pitch 480, output 240x161 pitch 480, frame inside margins, seed 1]"},
        // A block grown: both reallocs are counted, the first named.
        FaultCase{"alloc_in_work_realloc", "no-alloc", fail,
                  SOFTFILTER_SANITIZE_ON ? std::string("the first by an allocation function")
                                         : std::string("took 2 block(s) from the heap, the first by realloc of 16 bytes in packet 0 [rgb565")},
        FaultCase{"alloc_in_work_valloc", "no-alloc", fail,
                  std::string("took 1 block(s) from the heap, the first by ") +
                      (SOFTFILTER_SANITIZE_ON ? "an allocation function" : "valloc") + " of 481 bytes in packet 0 [rgb565"},
        // Where the outputs differ, at the output's pitch, and the case.
        FaultCase{"stateful", "determinism", fail, "on frame 2 of one instance: row 160, byte 0 of the row is 0x00 then 0x"},
        FaultCase{"frame_stamp", "determinism", fail, "the same input gave another output on frame 2 of one instance: row 0, byte 0 of the row is 0x00 then 0x01 [rgb565, input 240x160 pitch 480, output 240x161 pitch 480, frame inside margins, seed 1]"},
        // Only a pitch that is no multiple of the pixel's size shows it. Each
        // case runs with a seed of its own, the given one counted up from the
        // first case of its placement: this is the 57th.
        FaultCase{"pitch_in_pixels", "sizes", crash, "SIGSEGV in work_cb of packet 0: a write 1 byte past the output frame's last byte (row 4, byte 0 at its pitch of 5) [rgb565, input 2x3 pitch 4, output 2x4 pitch 5, no-access page after the frame, seed 57]"},
        FaultCase{"empty_frame", "sizes", crash, "in work_cb of packet 0"},
        FaultCase{"packets_writes", "packets", fail, "packets() wrote a pixel"},
        FaultCase{"late_get_int", "packets", fail, "get_int(\"late\") was called outside create()"},
        FaultCase{"destroy_null", "lifecycle", crash, "in destroy(NULL)"},
        FaultCase{"leak", "lifecycle", fail, "50 instances created and destroyed left 50 block(s) on the heap"},
        // Row 0 lies where it lies at any pitch: the first row to differ is 1.
        FaultCase{"ignores_src_pitch", "pitches", fail, "the same picture gave another output with input pitch 512 and output pitch 480 than with input pitch 480 and output pitch 480: row 1, byte 0 of the row is 0x"},
        FaultCase{"ignores_dst_pitch", "pitches", fail, "the same picture gave another output with input pitch 480 and output pitch 512 than with input pitch 480 and output pitch 480: row 1, byte 0 of the row is 0x"},
        FaultCase{"zero_threads", "lifecycle", fail, "threads() reports 0 packets: no work could ever be done"},
        FaultCase{"wrong_userdata", "lifecycle", fail, "get_int was called with a userdata pointer other than the one given to create()"},
        FaultCase{"unchecked_alloc", "lifecycle", crash,
                  "far from the frames [rgb565, input 16x8 pitch 32, output 16x9 pitch 32, frame inside margins, seed 1, on an instance that create() returned when its allocation 2 failed]", true},
        FaultCase{"leak_on_failure", "lifecycle", fail, "create() returned NULL when its allocation 2 failed, but left 1 block(s) on the heap", true},
        FaultCase{"null_key", "lifecycle", fail, "get_int was called with a NULL key (the host refused the call)"},
        FaultCase{"null_value", "lifecycle", fail, "get_int was called with a NULL value pointer (the host refused the call)"},
        FaultCase{"many_threads", "lifecycle", fail, "threads() reports 4294967295 packets, more than the 256 a host lends"},
        FaultCase{"wide_output", "memory", fail, "output_size() declares 250000000x1 for 240x160 rgb565 input: 1 row of 500000000 bytes, too large for the checker"},
        FaultCase{"vast_output", "memory", fail, "output_size() declares 2147483648x2147483648 for 240x160 rgb565 input: 2147483648 rows of 4294967296 bytes, too large for the checker"},
        FaultCase{"null_work_cb", "packets", fail, "packets() left work_cb of packet 0 unset (threads() reports 1)"},
        FaultCase{"aligned_path", "memory", fail, "with the frames placed elsewhere in memory (no-access page after the frame, then no-access page before the frame)"},
        FaultCase{"aligned_path", "sizes", fail, "with the frames placed elsewhere in memory (no-access page after the frame, then no-access page before the frame)"},
        FaultCase{"too_many_threads", "lifecycle", fail, "threads() reports 257 packets, more than the 256 a host lends"},
        FaultCase{"long_name", "load", fail, "name is not a NUL-terminated name of 256 bytes or less"},
        FaultCase{"empty_name", "load", fail, "short_name is empty"},
        FaultCase{"null_name", "load", fail, "name is NULL"},
        FaultCase{"table_per_word", "load", fail, "softfilter_get_implementation(1) returned another table than the first call"},
        FaultCase{"no_formats", "load", fail, "input_fmts() offers no format"},
        FaultCase{"unknown_format", "load", fail, "input_fmts() returned 0x0b: bits other than rgb565 (1) and xrgb8888 (2)"},
        FaultCase{"changing_formats", "load", fail, "input_fmts() changed between two calls"},
        FaultCase{"unwritten_height", "lifecycle", fail, "output_size() for 240x160 left the output width or height unwritten"},
        FaultCase{"shared_size", "lifecycle", fail, "creating a second instance with other settings changed the first one's output size for 240x160 from 240x161 to 240x162"},
        FaultCase{"destroy_resets", "lifecycle", fail, "destroying a second instance changed the first one's output size"},
        // The second instance's own output_size() moves the rows that all
        // instances share: only asking it shows the fault.
        FaultCase{"shared_size_on_ask", "lifecycle", fail, "creating a second instance with other settings changed the first one's output size for 240x160 from 240x161 to 240x162"},
        FaultCase{"packets_reads", "packets", crash, "SIGSEGV in packets() with both frames inaccessible (it may not read or write a pixel): a read inside the input frame (row 0, byte 0), which it could not access then [rgb565"},
        FaultCase{"second_packet_data", "packets", fail, "packets() filled packet 1, but threads() reports 1 packet"},
        FaultCase{"shrink_forgets", "determinism", fail, "the same input gave another output after the frame size changed: row 61, byte 0 of the row is 0x00 then 0x"},
        FaultCase{"grow_forgets", "determinism", fail, "the same input gave another output after the frame size changed back: row 160, byte 0 of the row is 0x00 then 0x"},
        FaultCase{"shared_level", "determinism", fail, "the same input gave another output while a second instance with other settings lives:"},
        FaultCase{"shared_cache", "determinism", fail, "the same input gave another output after a second instance with other settings ran a frame: row 61, byte 0 of the row is 0x00 then 0x01 [rgb565, input 97x61 pitch 194, output 97x62 pitch 194, frame inside margins, seed 2]"},
        FaultCase{"frame_past_cap", "packets", fail, "output_size() declares 1082367x27 for 240x160 rgb565 input: 27 rows of 2164734 bytes, too large for the checker"},
        FaultCase{"pool", "lifecycle", fail, "create() returned NULL with no allocation failing", true},
        FaultCase{"no_entry", "load", fail, "no softfilter_get_implementation is exported", false, true},
        FaultCase{"null_table", "load", fail, "softfilter_get_implementation(0) returned NULL"},
        FaultCase{"stray_table", "load", crash, "SIGSEGV in reading the table"},
        FaultCase{"foreign_output", "load", fail, "output_fmts(1) returned 4, not a known format"},
        FaultCase{"no_packets", "load", fail, "the table's packets entry is NULL"},
        FaultCase{"create_fails", "lifecycle", fail, "create() returned NULL for format rgb565"},
        FaultCase{"null_float_value", "lifecycle", fail, "get_float was called with a NULL value pointer (the host refused the call)"},
        FaultCase{"last_packet_unset", "packets", fail, "packets() left work_cb of packet 255 unset (threads() reports 256)"},
        FaultCase{"fork", "lifecycle", fail, "the plug-in called fork() in create() (a filter may start no process: the copy was ended)"},
        FaultCase{"fork_setsid", "lifecycle", fail, "and left them running (a filter may start no process: they were ended)"},
        // A daemon is no child of the check's process, nor in its group:
        // the checker, which adopts it, ends it.
        FaultCase{"daemon", "lifecycle", fail, "the plug-in started 1 process and left it running (a filter may start no process: it was ended)", false, false, false, true},
        FaultCase{"kill_group", "lifecycle", crash, "SIGTERM in create()"},
        FaultCase{"exit_in_work", "memory", crash, "exited with status 0 in work_cb of packet 0"},
        // A signal of no name in the checker's list is said by its number.
        FaultCase{"raises_signal", "memory", crash, "signal " + std::to_string(SIGUSR1) + " in work_cb of packet 0 [rgb565"},
        // The rules that bind every plug-in, each broken in one call; of
        // what a call wrote, the first 32 bytes are shown.
        FaultCase{"prints", "lifecycle", fail, "create() wrote 16 byte(s) to the standard output, \"broken: created\\n\" (a filter writes nothing to the host's standard streams, which may carry video)"},
        FaultCase{"prints_in_work", "memory", fail, "work_cb of packet 0 wrote 33 byte(s) to the standard output, \"debug: frame worked, rows copied\"... (a filter writes nothing to the host's standard streams, which may carry video)"},
        FaultCase{"prints_dot", "memory", fail, "work_cb of packet 0 wrote 1 byte(s) to the standard error, \".\" (a filter writes nothing"},
        // After the last call the driver watches: a destructor's text.
        FaultCase{"prints_on_load", "load", fail, "dlopen() wrote 15 byte(s) to the standard error, \"broken: loaded\\n\" (a filter writes nothing to the host's standard streams, which may carry video)"},
        FaultCase{"prints_on_unload", "load", fail, "dlclose() wrote 17 byte(s) to the standard error, \"broken: unloaded\\n\" (a filter writes nothing to the host's standard streams, which may carry video)"},
        FaultCase{"prints_in_output_fmts", "load", fail, "output_fmts() wrote 14 byte(s) to the standard error, \"output format\\n\" (a filter writes nothing to the host's standard streams, which may carry video)"},
        FaultCase{"prints_in_formats", "load", fail, "input_fmts() wrote 32 byte(s) to the standard error, \"formats offered\\nformats offered\\n\" (a filter writes nothing"},
        FaultCase{"thread_parks", "lifecycle", fail, "create() started 1 thread, still there, waiting", false, true},
        FaultCase{"thread_ends", "lifecycle", fail, "create() started 1 thread, which has ended (by pthread_create) (a filter starts no threads)", false, true, true},
        FaultCase{"thread_runs", "lifecycle", fail, "create() started 1 thread, still running", false, true},
        FaultCase{"lock", "memory", fail, "work_cb of packet 0 took a lock: pthread_mutex_lock (a filter takes no locks)", false, false, true},
        // Every call is watched to its end, the short ones too.
        FaultCase{"lock_in_threads", "lifecycle", fail, "threads() took a lock: pthread_mutex_lock (a filter takes no locks) [rgb565", false, false, true},
        FaultCase{"lock_in_output_size", "lifecycle", fail, "output_size() took a lock: pthread_mutex_lock (a filter takes no locks) [rgb565, 200 instances created and destroyed without a frame]", false, false, true},
        FaultCase{"lock_in_packets", "packets", fail, "packets() took a lock: pthread_mutex_lock (a filter takes no locks) [rgb565, input 240x160 pitch 480", false, false, true},
        FaultCase{"opens_file", "lifecycle", fail, std::string("create() opened a file: ") + fopen_name + "(\"/proc/self/stat\") (a filter opens no files)", false, false, true},
        // A path of 255 bytes is named whole, one of a character too; of
        // the calls of a kind, the first is named and the rest counted.
        FaultCase{"opens_long_path", "lifecycle", fail, std::string("create() opened a file: ") + fopen_name + "(\"/" + std::string(254, 'b') + "\") (a filter opens no files)", false, false, true},
        FaultCase{"lists_folder", "lifecycle", fail, "create() opened a file: opendir(\".\") (a filter opens no files)", false, false, true},
        // (pthread_mutex_trylock is newer than the C library's floor on
        // x86-64, which the binary check says.)
        FaultCase{"locks_twice", "lifecycle", fail, "create() took a lock: pthread_mutex_trylock, 2 calls (a filter takes no locks) [rgb565", false, true, true},
        // The watched calls pass the plug-in's arguments on whole: a file
        // made with open() gets its mode, a futex wait its timeout (the
        // fixtures crash otherwise). A 32-bit ARM machine has a second
        // futex call, for 64-bit times, which is a lock as much.
        FaultCase{"creates_file", "lifecycle", fail, std::string("create() opened a file: ") + open_name + "(\"/tmp/broken-creates-file-", false, true, true},
        FaultCase{"futex_in_work", "packets", fail, "work_cb of packet 0 took a lock: syscall(SYS_futex) (a filter takes no locks)", false, false, true},
        FaultCase{"futex_time64_in_work", "packets", fail, "work_cb of packet 0 took a lock: syscall(SYS_futex) (a filter takes no locks)", false, false, true},
        FaultCase{"leaves_fd", "lifecycle", fail, " open (/dev/null) (a filter changes nothing process-wide)"},
        FaultCase{"chdir_in_create", "lifecycle", fail, "create() changed the working folder from \"" + working_folder() + "\" to \"" + parent_folder() + "\" (a filter changes nothing process-wide)"},
        FaultCase{"umask_in_create", "lifecycle", fail, "create() changed the umask from " + umask_now() + " to 0777"},
        FaultCase{"umask_in_threads", "lifecycle", fail, "threads() changed the umask from " + umask_now() + " to 0777"},
        FaultCase{"umask_in_packets", "packets", fail, "packets() changed the umask from " + umask_now() + " to 0777"},
        FaultCase{"umask_in_destroy", "lifecycle", fail, "destroy() changed the umask from " + umask_now() + " to 0777"},
        // destroy() as the host gives back an instance whose threads() it
        // refused: watched as every other call.
        FaultCase{"umask_in_destroy_zero_threads", "lifecycle", fail, "destroy() changed the umask from " + umask_now() + " to 0777"},
        FaultCase{"signal_handler", "lifecycle", fail, "create() changed the disposition of SIGUSR1 from the default to a handler"},
        FaultCase{"setenv", "lifecycle", fail, "create() changed the environment: set BROKEN_FILTER"},
        // A variable given another value; the same variables in another
        // order.
        FaultCase{"changes_env", "lifecycle", fail, "create() changed the environment: changed PATH (a filter changes nothing process-wide)"},
        FaultCase{"reorders_env", "lifecycle", fail, "create() changed the environment: reordered it (a filter changes nothing process-wide)"},
        FaultCase{"rlimit", "lifecycle", fail, "create() changed the resource limit RLIMIT_NOFILE"},
        // Each change said, in one line (after the open() they took, where
        // the C library's calls are interposed).
        FaultCase{"process_wide", "lifecycle", fail, "changed the disposition of SIGHUP from the default to ignored, changed the disposition of SIGUSR2 from the default to ignored, changed the environment: removed PATH, made descriptor 1, the host's, name /dev/null, closed descriptor 2, the host's (a filter changes nothing process-wide)"},
        FaultCase{"kill_parent", "lifecycle", fail, "the plug-in sent SIGTERM to the checker, its host's parent (a filter signals no process; the checker went on)"}),
    [](const ::testing::TestParamInfo<FaultCase> &info) {
        // A fault that two checks catch has a row for each.
        std::string name = info.param.fault;
        if (name == "aligned_path" || name == "overrun" || name == "overrun_row" || name == "rows_one_more" ||
            name == "underrun_on_page" || name == "outside_pixels" || name == "underrun_row" || name == "overrun_far")
            name += std::string("_") + info.param.check;
        return name;
    });

// A signal's handler and the flags of its action are the process's too: a
// plug-in that puts its own crash handler in place of the host's, or
// changes the flags of SIGPIPE's action alone, is told what it changed.
// SIGPIPE is ignored by whoever started the host, or left as the default:
// the line says which.
TEST(Rules, AHandlerOrFlagsChangedAreSaid)
{
    const char *const dispositions[] = {"ignored", "the default"};
    for (const char *pipe : dispositions) {
        SCOPED_TRACE(pipe);
#ifdef SOFTFILTER_TEST_EMULATOR
        // qemu-user starts its program with every signal as the default.
        if (std::string(pipe) == "ignored")
            continue;
#endif
        struct sigaction was{};
        ASSERT_EQ(sigaction(SIGPIPE, nullptr, &was), 0);
        signal(SIGPIPE, std::string(pipe) == "ignored" ? SIG_IGN : SIG_DFL);
        const Result result = run_check({broken("signal_flags"), "--only", "lifecycle"});
        sigaction(SIGPIPE, &was, nullptr);
        // The fixture's flag of no name, where the kernel keeps it, said as
        // its bit.
        struct sigaction probe{};
        probe.sa_handler = SIG_IGN;
        probe.sa_flags = 0x02000000;
        ASSERT_EQ(sigaction(SIGPIPE, &probe, nullptr), 0);
        ASSERT_EQ(sigaction(SIGPIPE, nullptr, &probe), 0);
        sigaction(SIGPIPE, &was, nullptr);
        const std::string unnamed = probe.sa_flags & 0x02000000 ? "|0x2000000" : "";
        const Report report = parse_report(result.out);
        EXPECT_EQ(result.status, 1) << result.out;
        ASSERT_EQ(report.checks.count("lifecycle"), 1u) << result.out;
        EXPECT_EQ(report.checks.at("lifecycle").verdict, "FAIL");
        EXPECT_EQ(report.checks.at("lifecycle").detail,
                  "create() changed the disposition of SIGSEGV from a handler to another handler, its flags from "
                  "SA_SIGINFO|SA_ONSTACK|SA_RESETHAND to SA_RESTART, changed the flags of SIGPIPE's disposition (" +
                      std::string(pipe) +
                      " either way) from none to SA_RESTART" + unnamed +
                      " (a filter changes nothing process-wide) [rgb565, 200 "
                      "instances created and destroyed without a frame]");
    }
}

// ---------------------------------------------------------------------------
// The binary check, on files built with one fault each (tests/check/binary),
// for this build's machine and, where the cross compiler is, for ARM: it
// only reads the file, so this checker reads the ARM files too.

std::string binary_fixture(const std::string &dir, const std::string &fault)
{
    return dir + "/binary_" + fault + ".so";
}

struct Machine {
    std::string name;
    std::string dir;      // where its fixtures are
    std::string identity; // how every line starts
};

void PrintTo(const Machine &m, std::ostream *os) { *os << m.name; }

// The armhf build's folder when it holds the ARM files (the armhf preset,
// built before this build's tests run); empty when it does not.
std::string armhf_dir()
{
    const std::string dir = SOFTFILTER_ARMHF_DIR;
    return !dir.empty() && access((dir + "/tests/check/binary/binary_none.so").c_str(), R_OK) == 0 ? dir : "";
}

const char no_armhf_build[] = "no armhf build with the ARM files in \"" SOFTFILTER_ARMHF_DIR
                              "\" (cmake --preset armhf && cmake --build --preset armhf)";

std::vector<Machine> machines()
{
    std::vector<Machine> out;
#if defined(__x86_64__)
    out.push_back({"native", SOFTFILTER_BINARY_FIXTURE_DIR, "ELF64 little-endian x86-64"});
#elif defined(__arm__)
    out.push_back({"native", SOFTFILTER_BINARY_FIXTURE_DIR, "ELF32 little-endian ARM, EABI5, hard-float, ARMv"});
#else
    out.push_back({"native", SOFTFILTER_BINARY_FIXTURE_DIR, "ELF"});
#endif
    if (!armhf_dir().empty())
        out.push_back({"armhf", armhf_dir() + "/tests/check/binary",
                       "ELF32 little-endian ARM, EABI5, hard-float, ARMv"});
    return out;
}

// Only the binary check's line.
Line binary_line(const std::vector<std::string> &args, int *status = nullptr)
{
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--only", "binary"});
    const Result result = run_check(all);
    const Report report = parse_report(result.out);
    if (status)
        *status = result.status;
    EXPECT_EQ(report.checks.size(), 1u) << result.out;
    return report.checks.count("binary") ? report.checks.at("binary") : Line{};
}

struct BinaryCase {
    const char *fault;
    std::vector<std::string> args;
    const char *verdict;
    std::vector<std::string> texts; // each must be in the line
    bool arm_only = false;
};

void PrintTo(const BinaryCase &c, std::ostream *os)
{
    *os << c.fault;
    for (const std::string &arg : c.args)
        *os << " " << arg;
}

const std::vector<BinaryCase> binary_cases = {
    {"none", {}, "PASS", {"exports softfilter_get_implementation alone", "needs libc.so.6", "stack not executable, no TEXTREL, RELRO", "all in the C library in /"}},
    {"cxx_runtime", {}, "FAIL", {"needs libstdc++.so.6 (link with gcc, not g++", "-fno-exceptions",
                                 "undefined symbol(s) that the C library in /", "basic_string"}},
    {"extra_export", {}, "FAIL", {"exports 2 symbol(s) besides the entry: broken_frames_seen, broken_build_number"}},
    {"execstack", {}, "FAIL", {"asks for an executable stack (PT_GNU_STACK RWX)"}},
    {"norelro", {}, "FAIL", {"no PT_GNU_RELRO"}},
    {"new_glibc", {}, "FAIL", {"needs GLIBC_2.36 (arc4random), newer than the floor GLIBC_"}},
    {"new_glibc", {"--glibc-floor", "2.36"}, "PASS", {"needs GLIBC_2.36 (arc4random) at most (floor 2.36)"}},
    // The newest version needed is of the second library that versions
    // are needed from (libm's come first in the file).
    {"new_libm", {}, "FAIL", {"needs GLIBC_2.36 (arc4random), newer than the floor GLIBC_"}},
    {"new_libm", {"--glibc-floor", "2.36"}, "PASS", {"needs GLIBC_2.36 (arc4random) at most (floor 2.36)", "libm.so.6"}},
    {"none", {"--glibc-floor", "2.3"}, "FAIL", {", newer than the floor GLIBC_2.3:"}},
    {"constructor", {}, "PASS", {"; warning: 1 constructor(s) run in the host's process at load time: broken_constructor"}},
    {"undefined_symbol", {}, "FAIL", {"1 undefined symbol(s) that the C library in /", "does not define: broken_missing_function"}},
    {"none", {"--arm-cpu", "armv6"}, "PASS", {"EABI5, hard-float, ARMv6;", "built for ARMv6, runs on armv6", "(floor 2.4)"}, true},
    {"armv7", {}, "FAIL", {"ARMv7-A, Thumb-2: built for ARMv7-A with Thumb-2, above armv6 (--arm-cpu)",
                           "(compile with -march=armv6+fp -marm -mfpu=vfp -mfloat-abi=hard and link with -nostdlib "
                           "-l:libc.so.6, without the compiler's ARMv7 start files and libgcc; pkg-config "
                           "--variable=arm_cflags softfilter and --variable=arm_libs give flags that do)"}, true},
    {"armv7", {"--arm-cpu", "armv7-a"}, "PASS", {"built for ARMv7-A with Thumb-2, runs on armv7-a"}, true},
    {"none", {"--arm-cpu", "armv5te"}, "FAIL", {"built for ARMv6, above armv5te (--arm-cpu)",
                                                "(compile with -march=armv5te+fp -marm -mfpu=vfp -mfloat-abi=hard and link with "
                                                "-nostdlib -l:libc.so.6, without the compiler's ARMv7 start files and libgcc)"}, true},
    {"textrel", {}, "FAIL", {"ARMv6: has TEXTREL, relocations in its code", "(compile every object with -fPIC)"}, true},
    // Each rule at its edge: one export too many, the floor and one below
    // it (compared as numbers), CPUs one level apart.
    {"one_extra_export", {}, "FAIL", {"exports 1 symbol(s) besides the entry: broken_build_number ("}},
    {"no_entry", {}, "FAIL", {"does not export the function softfilter_get_implementation"}},
    {"needs_zlib", {}, "FAIL", {"needs libz.so.1 (link it in statically or do without it: a device has the C library only)"}},
    {"glibc_private", {}, "FAIL", {"needs GLIBC_PRIVATE, the C library's internals, which change with every release"}},
    {"new_glibc", {"--glibc-floor", "2.35"}, "FAIL", {"needs GLIBC_2.36 (arc4random), newer than the floor GLIBC_2.35:"}},
    {"new_glibc", {"--glibc-floor", "2.4"}, "FAIL", {"needs GLIBC_2.36 (arc4random), newer than the floor GLIBC_2.4:"}},
    {"none", {"--arm-cpu", "armv6k"}, "PASS", {"built for ARMv6, runs on armv6k"}, true},
    {"armv7", {"--arm-cpu", "armv6t2"}, "FAIL", {"built for ARMv7-A with Thumb-2, above armv6t2 (--arm-cpu)",
                                                 "(compile with -march=armv6t2+fp -marm -mfpu=vfp -mfloat-abi=hard and link with "
                                                 "-nostdlib -l:libc.so.6, without the compiler's ARMv7 start files and libgcc; "
                                                 "pkg-config --variable=arm_cflags"}, true},
    {"armv7", {"--arm-cpu", "armv7"}, "PASS", {"built for ARMv7-A with Thumb-2, runs on armv7"}, true},
    {"armv6t2", {"--arm-cpu", "armv6t2"}, "PASS", {"ARMv6T2, Thumb-2;", "built for ARMv6T2 with Thumb-2, runs on armv6t2"}, true},
    {"armv6t2", {"--arm-cpu", "armv6kz"}, "FAIL", {"built for ARMv6T2 with Thumb-2, above armv6kz (--arm-cpu)"}, true},
    // The newest CPU named and a file one level above it; and the advice
    // for a file above each CPU where the advice changes: ARMv8's own
    // flags, and (in the rows above) the link without the start files below
    // ARMv7 and softfilter.pc's flags from ARMv6 on.
    {"armv8", {"--arm-cpu", "armv8"}, "PASS", {"built for ARMv8-A", "runs on armv8"}, true},
    {"armv9", {"--arm-cpu", "armv8-a"}, "FAIL", {"built for ARMv9-A", "above armv8-a (--arm-cpu)",
                                                 "(compile with -march=armv8-a -marm -mfloat-abi=hard)"}, true},
    {"armv8", {"--arm-cpu", "armv7"}, "FAIL", {"built for ARMv8-A", "above armv7 (--arm-cpu)",
                                               "(compile with -march=armv7+fp -marm -mfpu=vfp -mfloat-abi=hard; pkg-config "
                                               "--variable=arm_cflags softfilter and --variable=arm_libs give flags that do)"}, true},
};

class BinaryFaults : public ::testing::TestWithParam<std::tuple<Machine, BinaryCase>> {};

TEST_P(BinaryFaults, TheBinaryCheckNamesTheFault)
{
    const Machine &m = std::get<0>(GetParam());
    const BinaryCase &c = std::get<1>(GetParam());
    const bool arm = m.identity.find(" ARM") != std::string::npos;
    if (c.arm_only && !arm)
        GTEST_SKIP() << "a fault of ARM files";
    // A sanitizer build's files need its runtime and call into it, which
    // the check names besides each fault; the ARM files are not instrumented.
    if (m.name == "native" && SOFTFILTER_SANITIZE_ON)
        GTEST_SKIP() << "the sanitizer's runtime is needed";
    std::vector<std::string> args{binary_fixture(m.dir, c.fault)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    int status = -1;
    const Line line = binary_line(args, &status);
    EXPECT_EQ(line.verdict, c.verdict) << line.detail;
    EXPECT_EQ(status, std::string(c.verdict) == "PASS" ? 0 : 1);
    EXPECT_EQ(line.detail.rfind(m.identity, 0), 0u) << line.detail;
    for (const std::string &text : c.texts)
        EXPECT_NE(line.detail.find(text), std::string::npos) << "\"" << text << "\" not in: " << line.detail;
}

INSTANTIATE_TEST_SUITE_P(Files, BinaryFaults, ::testing::Combine(::testing::ValuesIn(machines()), ::testing::ValuesIn(binary_cases)),
                         [](const ::testing::TestParamInfo<std::tuple<Machine, BinaryCase>> &info) {
                             const BinaryCase &c = std::get<1>(info.param);
                             std::string name = std::get<0>(info.param).name + "_" + c.fault;
                             for (const std::string &arg : c.args)
                                 for (char ch : arg)
                                     name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// The pack's own plug-ins, for this machine and as the armhf preset builds
// them, for ARMv6; in a sanitizer build they need its runtime, which the
// check names.
TEST(Binary, ThePacksPlugInsPassOnEveryMachine)
{
    for (const char *plugin : {SOFTFILTER_TOLVANE_PATH, SOFTFILTER_KESSROW_PATH}) {
        const Line line = binary_line({plugin});
        if (SOFTFILTER_SANITIZE_ON) {
            EXPECT_EQ(line.verdict, "FAIL") << plugin << ": " << line.detail;
            EXPECT_NE(line.detail.find("needs libasan.so"), std::string::npos) << line.detail;
            EXPECT_NE(line.detail.find("(a sanitizer build: build the plug-in without -fsanitize)"), std::string::npos)
                << line.detail;
        } else {
            EXPECT_EQ(line.verdict, "PASS") << plugin << ": " << line.detail;
            EXPECT_EQ(line.detail.find("warning"), std::string::npos) << line.detail;
        }
    }
    if (armhf_dir().empty())
        GTEST_SKIP() << no_armhf_build;
    for (const char *name : {"tolvane", "kessrow"}) {
        const std::string plugin = armhf_dir() + "/filters/" + name + "/" + name + ".so";
        const Line line = binary_line({plugin});
        EXPECT_EQ(line.verdict, "PASS") << plugin << ": " << line.detail;
        EXPECT_EQ(line.detail.rfind("ELF32 little-endian ARM, EABI5, hard-float", 0), 0u) << line.detail;
        EXPECT_NE(line.detail.find("needs GLIBC_2.4 ("), std::string::npos) << line.detail;
    }
}

// The binary check's failure is its own verdict: a file that loads still
// gets every other check.
TEST(Binary, AFaultOfTheFileLeavesTheOtherChecksToRun)
{
    const Result result = run_check({binary_fixture(SOFTFILTER_BINARY_FIXTURE_DIR, "extra_export"), "--only", "binary,lifecycle"});
    const Report report = parse_report(result.out);
    EXPECT_EQ(result.status, 1);
    ASSERT_EQ(report.checks.size(), 3u) << result.out;
    EXPECT_EQ(report.checks.at("binary").verdict, "FAIL");
    EXPECT_EQ(report.checks.at("load").verdict, "PASS") << report.checks.at("load").detail;
    EXPECT_EQ(report.checks.at("lifecycle").verdict, "PASS") << report.checks.at("lifecycle").detail;
}

// The C library's calls that break a rule whenever they are made are named
// from the file's imports, each under the rule, before any frame runs:
// names matched whole and by pattern (pthread_mutex_*lock), none for the
// control.
TEST(Binary, TheImportsThatBreakARuleAreNamed)
{
    if (SOFTFILTER_SANITIZE_ON)
        GTEST_SKIP() << "a sanitizer build's files import its runtime's calls too";
    struct Case {
        const char *fault;
        std::vector<std::string> texts; // each in the warning
    };
    const Case cases[] = {
        {"none", {}},
        {"fork", {"fork (starts processes)"}},
        {"thread_runs", {"pthread_create (starts threads)"}},
        {"lock", {"pthread_mutex_lock", "pthread_mutex_unlock", "lock (takes locks)"}},
        {"opens_file", {std::string(fopen_name) + " (opens files)"}},
        {"prints", {"puts", "printf", "(writes to the standard streams)"}},
        {"exit_in_work", {"exit (exits)"}},
        {"exit_in_destroy", {"_exit (exits)"}},
        {"setenv", {"setenv (changes the process)"}},
        {"kill_parent", {"kill (signals processes)"}},
    };
    const std::string warning = "warning: imports what a filter may not call: ";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        const Line line = binary_line({broken(c.fault)});
        const size_t at = line.detail.find(warning);
        if (c.texts.empty()) {
            EXPECT_EQ(at, std::string::npos) << line.detail;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << line.detail;
        const std::string named = line.detail.substr(at + warning.size());
        for (const std::string &text : c.texts)
            EXPECT_NE(named.find(text), std::string::npos) << "\"" << text << "\" not in: " << named;
    }
}

// Code that runs at load and unload time is named by its symbols, and
// still counted in a stripped copy of the file, which has none.
TEST(Binary, LoadTimeCodeIsNamedAndCountedWhenStripped)
{
    if (SOFTFILTER_SANITIZE_ON)
        GTEST_SKIP() << "a sanitizer build's files have the runtime's constructors too";
#if defined(__arm__)
    const std::string strip_program = "/usr/bin/arm-linux-gnueabihf-strip"; // this machine's, for ARM files
#else
    const std::string strip_program = "/usr/bin/strip";
#endif
    struct Case {
        std::string file;
        const char *named;   // in the unstripped file's line
        const char *counted; // in the stripped copy's; empty: no warning
    };
    const Case cases[] = {
        {binary_fixture(SOFTFILTER_BINARY_FIXTURE_DIR, "none"), "", ""},
        {binary_fixture(SOFTFILTER_BINARY_FIXTURE_DIR, "constructor"),
         "warning: 1 constructor(s) run in the host's process at load time: broken_constructor",
         "warning: 1 constructor(s) run in the host's process at load time: (stripped)"},
        {broken("prints_on_unload"), "warning: 1 destructor(s) at unload time: broken_says_goodbye",
         "warning: 1 destructor(s) at unload time: (stripped)"},
    };
    const std::string stripped = ::testing::TempDir() + "softfilter-stripped-" + std::to_string(getpid()) + ".so";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const test::ProgramResult stripping = test::run_host_program(strip_program, {"-o", stripped, c.file});
        ASSERT_EQ(stripping.status, 0) << stripping.err;
        for (const bool strip : {false, true}) {
            const Line line = binary_line({strip ? stripped : c.file});
            const std::string expected = strip ? c.counted : c.named;
            if (expected.empty()) {
                EXPECT_EQ(line.detail.find("constructor"), std::string::npos) << line.detail;
                EXPECT_EQ(line.detail.find("destructor"), std::string::npos) << line.detail;
            } else {
                EXPECT_NE(line.detail.find(expected), std::string::npos) << line.detail;
            }
        }
    }
    std::remove(stripped.c_str());
}

// A copy of the file at from, with bytes changed, at to.
void copy_patched(const std::string &from, const std::string &to, const std::vector<std::pair<size_t, uint8_t>> &bytes)
{
    FILE *in = std::fopen(from.c_str(), "rb");
    ASSERT_NE(in, nullptr) << from;
    std::string data;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        data.append(buffer, n);
    std::fclose(in);
    for (const auto &b : bytes) {
        ASSERT_LT(b.first, data.size());
        data[b.first] = static_cast<char>(b.second);
    }
    FILE *out = std::fopen(to.c_str(), "wb");
    ASSERT_NE(out, nullptr) << to;
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), out), data.size());
    ASSERT_EQ(std::fclose(out), 0);
}

// A file's bytes, and the little-endian words at their offsets (0 past the
// end): what the patches below read to find the bytes they change.
struct FileBytes {
    std::string data;
    explicit FileBytes(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    uint64_t word(size_t at, size_t bytes) const
    {
        uint64_t value = 0;
        for (size_t i = 0; i < bytes && at + i < data.size(); i++)
            value |= uint64_t(uint8_t(data[at + i])) << (8 * i);
        return value;
    }
};

// The bytes that make a file's PT_GNU_STACK header a PT_NULL one: a file
// built without the note that asks for a stack that is not executable.
std::vector<std::pair<size_t, uint8_t>> without_gnu_stack(const std::string &path)
{
    const FileBytes file(path);
    const std::string &data = file.data;
    const bool elf64 = data.size() > 4 && data[4] == 2; // little-endian files only
    const uint64_t phoff = elf64 ? file.word(32, 8) : file.word(28, 4);
    const uint64_t phentsize = elf64 ? file.word(54, 2) : file.word(42, 2);
    const uint64_t phnum = elf64 ? file.word(56, 2) : file.word(44, 2);
    std::vector<std::pair<size_t, uint8_t>> bytes;
    for (uint64_t i = 0; i < phnum; i++) {
        const size_t at = size_t(phoff + i * phentsize);
        if (file.word(at, 4) == 0x6474e551) // PT_GNU_STACK
            for (size_t b = 0; b < 4; b++)
                bytes.emplace_back(at + b, 0);
    }
    return bytes;
}

// The bytes that give an ARM file's build attribute tag (of the "aeabi"
// file attributes) the value `value`; empty when the file has no such tag.
// Values of one byte only, before and after.
std::vector<std::pair<size_t, uint8_t>> with_arm_attribute(const std::string &path, unsigned tag, uint8_t value)
{
    const FileBytes file(path);
    const std::string &data = file.data;
    auto uleb = [&](size_t *at) {
        uint64_t v = 0;
        for (unsigned shift = 0; *at < data.size(); shift += 7) {
            const uint8_t b = uint8_t(data[(*at)++]);
            v |= uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80))
                break;
        }
        return v;
    };
    auto skip_string = [&](size_t *at) {
        while (*at < data.size() && data[*at] != '\0')
            ++*at;
        ++*at;
    };
    const uint64_t shoff = file.word(32, 4), shentsize = file.word(46, 2), shnum = file.word(48, 2);
    for (uint64_t i = 0; i < shnum; i++) {
        const size_t header = size_t(shoff + i * shentsize);
        if (file.word(header + 4, 4) != 0x70000003) // SHT_ARM_ATTRIBUTES
            continue;
        const size_t start = size_t(file.word(header + 16, 4)), end = start + size_t(file.word(header + 20, 4));
        // 'A', then the vendor's part: its length, "aeabi", then the file
        // attributes: tag 1, their length, and tag-value pairs.
        size_t at = start + 1 + 4;
        if (data.compare(at, 6, std::string("aeabi\0", 6)) != 0)
            return {};
        at += 6;
        if (data[at] != 1)
            return {};
        at += 1 + 4;
        while (at < end) {
            const uint64_t t = uleb(&at);
            if (t == 4 || t == 5 || t == 67 || (t > 32 && t % 2 == 1)) {
                skip_string(&at); // Tag_CPU_raw_name, Tag_CPU_name, Tag_conformance, odd tags past 32
            } else if (t == 32) {
                uleb(&at); // Tag_compatibility: a flag and a name
                skip_string(&at);
            } else {
                const size_t value_at = at;
                uleb(&at);
                if (t == tag && at == value_at + 1)
                    return {{value_at, value}};
            }
        }
    }
    return {};
}

// The bytes that make an ARM file's "aeabi" file attributes an empty part:
// its length 5, the tag and the length alone. What followed is left as it
// was, and reads as no part (a length past the section's end).
std::vector<std::pair<size_t, uint8_t>> with_empty_arm_file_attributes(const std::string &path)
{
    const FileBytes file(path);
    const std::string &data = file.data;
    const uint64_t shoff = file.word(32, 4), shentsize = file.word(46, 2), shnum = file.word(48, 2);
    for (uint64_t i = 0; i < shnum; i++) {
        const size_t header = size_t(shoff + i * shentsize);
        if (file.word(header + 4, 4) != 0x70000003) // SHT_ARM_ATTRIBUTES
            continue;
        const size_t at = size_t(file.word(header + 16, 4)) + 1 + 4; // past 'A' and the vendor's length
        if (data.compare(at, 6, std::string("aeabi\0", 6)) != 0 || data[at + 6] != 1)
            return {};
        return {{at + 7, 5}, {at + 8, 0}, {at + 9, 0}, {at + 10, 0}};
    }
    return {};
}

// The byte that gives a little-endian file's dynamic symbol table an entry
// size of 8, less than a symbol's: the table then counts more symbols than
// its bytes hold, and those past its end cannot be read.
std::vector<std::pair<size_t, uint8_t>> with_short_dynamic_symbols(const std::string &path)
{
    const FileBytes file(path);
    const std::string &data = file.data;
    const bool elf64 = data.size() > 4 && data[4] == 2;
    const uint64_t shoff = elf64 ? file.word(40, 8) : file.word(32, 4);
    const uint64_t shentsize = elf64 ? file.word(58, 2) : file.word(46, 2), shnum = elf64 ? file.word(60, 2) : file.word(48, 2);
    for (uint64_t i = 0; i < shnum; i++) {
        const size_t header = size_t(shoff + i * shentsize);
        if (file.word(header + 4, 4) == 11) // SHT_DYNSYM
            return {{header + (elf64 ? 56 : 36), 8}};
    }
    return {};
}

// Files that no toolchain here builds, made from a control file by changing
// a few bytes: another ELF type, no PT_GNU_STACK, and, of the ARM control,
// the soft-float flag in the ELF header instead of the hard-float one (as a
// soft-float toolchain marks its files) and other EABI versions.
TEST(Binary, APatchedFileIsRefused)
{
    struct Case {
        std::string name;
        std::string source;
        std::vector<std::pair<size_t, uint8_t>> bytes;
        std::string text;
        bool at_start; // text is how the line starts
        std::vector<std::string> args = {};
    };
    const std::string native = binary_fixture(SOFTFILTER_BINARY_FIXTURE_DIR, "none");
    std::vector<Case> cases = {
        {"executable", native, {{16, 2}, {17, 0}}, "not a shared object (an executable): link with -shared", false},
        {"object_file", native, {{16, 1}, {17, 0}}, "not a shared object (an object file): link with -shared", false},
        {"no_gnu_stack", native, without_gnu_stack(native),
         "no PT_GNU_STACK, so the loader makes the stack executable (assemble with --noexecstack", false},
        // Its imports cannot all be read, so they are not checked.
        {"short_dynamic_symbols", native, with_short_dynamic_symbols(native), ": unreadable dynamic symbol: ", false},
    };
    if (!armhf_dir().empty()) {
        const std::string arm = binary_fixture(machines().back().dir, "none");
        // e_flags of an ELF32 file, little-endian: EF_ARM_EABI_VER5 | EF_ARM_ABI_FLOAT_SOFT.
        cases.push_back({"arm_soft_float", arm, {{36, 0x00}, {37, 0x02}, {38, 0x00}, {39, 0x05}},
                         "ELF32 little-endian ARM, EABI5, soft-float, ARMv6: soft-float (no hard-float flag in the ELF header)", true});
        cases.push_back({"arm_eabi4", arm, {{39, 0x04}},
                         "ELF32 little-endian ARM, EABI4, hard-float, ARMv6: EABI version 4, not 5: the loader of an ARM Linux device refuses it", true});
        cases.push_back({"arm_no_eabi", arm, {{39, 0x00}}, "ELF32 little-endian ARM, no EABI, hard-float, ARMv6: no EABI version, not 5", true});
        cases.push_back({"arm_no_gnu_stack", arm, without_gnu_stack(arm), "ARMv6: no PT_GNU_STACK, so the loader makes the stack executable", false});
        cases.push_back({"arm_short_dynamic_symbols", arm, with_short_dynamic_symbols(arm), ": unreadable dynamic symbol: ", false});
        // File attributes with no tag in them: every tag has its default,
        // and Tag_ABI_VFP_args's is the core registers.
        cases.push_back({"arm_empty_file_attributes", arm, with_empty_arm_file_attributes(arm),
                         "ELF32 little-endian ARM, EABI5, hard-float, ARMpre-v4: soft-float (Tag_ABI_VFP_args: core registers)", true});
        // Build attributes: arguments in core registers (Tag_ABI_VFP_args),
        // a microcontroller (Tag_CPU_arch v6-M), Thumb-2 on a CPU without it
        // (Tag_THUMB_ISA_use).
        cases.push_back({"arm_vfp_args_core", arm, with_arm_attribute(arm, 28, 0),
                         "ELF32 little-endian ARM, EABI5, hard-float, ARMv6: soft-float (Tag_ABI_VFP_args: core registers)", true});
        cases.push_back({"arm_v6_m", arm, with_arm_attribute(arm, 6, 11),
                         "built for ARMv6-M, a microcontroller profile that runs no Linux", false});
        cases.push_back({"arm_thumb2_on_v6", arm, with_arm_attribute(arm, 9, 2),
                         "ELF32 little-endian ARM, EABI5, hard-float, ARMv6, Thumb-2: built for ARMv6 with Thumb-2, which armv6 (--arm-cpu) lacks: compile with -marm (hard-float code has no Thumb-1 form)", true});
        // Architectures that no compiler here writes (Tag_CPU_arch), each
        // above the newest CPU it does not run on (ARMv8-R is ARMv8-A's
        // level); a microcontroller profile (Tag_CPU_arch_profile 'M') of
        // an architecture that Linux runs on otherwise; one past the newest
        // architecture known, named by its number.
        const std::string armv7 = binary_fixture(machines().back().dir, "armv7");
        const struct {
            const char *name;
            uint8_t arch;
            const char *built;
            const char *cpu;
        } newer[] = {{"v8_r", 15, "ARMv8-R", "armv7"}, {"v8_1_a", 18, "ARMv8.1-A", "armv8"},
                     {"v8_2_a", 19, "ARMv8.2-A", "armv8"}, {"v8_3_a", 20, "ARMv8.3-A", "armv8"},
                     {"v9_a", 22, "ARMv9-A", "armv8"}};
        for (const auto &n : newer)
            cases.push_back({std::string("arm_") + n.name, armv7, with_arm_attribute(armv7, 6, n.arch),
                             std::string("built for ") + n.built + " with Thumb-2, above " + n.cpu + " (--arm-cpu)", false,
                             {"--arm-cpu", n.cpu}});
        cases.push_back({"arm_v7_m", armv7, with_arm_attribute(armv7, 7, 'M'),
                         "built for ARMv7-M with Thumb-2, a microcontroller profile that runs no Linux", false});
        // The oldest architecture, Pre-v4 (Tag_CPU_arch 0), is no
        // microcontroller: its file fails for the Thumb-2 in it alone.
        cases.push_back({"arm_pre_v4", armv7, with_arm_attribute(armv7, 6, 0),
                         "built for ARMpre-v4 with Thumb-2, which armv6 (--arm-cpu) lacks", false});
        cases.push_back({"arm_unknown_arch", armv7, with_arm_attribute(armv7, 6, 23),
                         "built for ARM architecture 23 (newer than this checker knows) with Thumb-2, above armv8 "
                         "(--arm-cpu)",
                         false, {"--arm-cpu", "armv8"}});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        const std::string patched = binary_fixture(SOFTFILTER_BINARY_FIXTURE_DIR, std::string("patched_") + c.name);
        ASSERT_NO_FATAL_FAILURE(copy_patched(c.source, patched, c.bytes));
        int status = -1;
        std::vector<std::string> args{patched};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Line line = binary_line(args, &status);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(line.verdict, "FAIL");
        if (c.at_start) {
            EXPECT_EQ(line.detail.rfind(c.text, 0), 0u) << line.detail;
        } else {
            EXPECT_NE(line.detail.find(c.text), std::string::npos) << line.detail;
        }
        std::remove(patched.c_str());
    }
    if (armhf_dir().empty())
        GTEST_SKIP() << no_armhf_build;
}

// A plug-in cut short (a copy or download that stopped) is said to be by
// the binary check and the load check, wherever it was cut: inside its ELF
// header, just after it, inside the program headers, halfway or one byte
// before its end. None is handed to libelf or the loader, which would fault
// on the pages it maps past the end.
TEST(Binary, ACutFileIsSaidToBeCut)
{
    for (const Machine &m : machines()) {
        const std::string source = binary_fixture(m.dir, "none");
        const std::string data = test::read_file(source);
        ASSERT_GT(data.size(), 64u) << source;
        const size_t header_size = data[4] == 2 ? 64 : 52; // EI_CLASS: ELFCLASS64 or ELFCLASS32
        for (size_t size : {size_t{20}, header_size, header_size + 1, data.size() / 2, data.size() - 1}) {
            SCOPED_TRACE(m.name + ", cut at " + std::to_string(size));
            const std::string cut = binary_fixture(SOFTFILTER_BINARY_FIXTURE_DIR, "cut_" + m.name);
            test::write_file(cut, data.substr(0, size));
            const Result result = run_check({cut, "--only", "binary,load"});
            std::remove(cut.c_str());
            const Report report = parse_report(result.out);
            EXPECT_EQ(result.status, 1) << result.out;
            ASSERT_EQ(report.checks.size(), 2u) << result.out;
            EXPECT_EQ(report.checks.at("binary").verdict, "FAIL");
            EXPECT_EQ(report.checks.at("binary").detail,
                      cut + ": it is a truncated ELF file, cut short at " + std::to_string(size) + " bytes");
            EXPECT_EQ(report.checks.at("load").verdict, "FAIL");
            EXPECT_NE(report.checks.at("load").detail.find("cannot load plug-in: it is a truncated ELF file"),
                      std::string::npos)
                << report.checks.at("load").detail;
        }
    }
    if (armhf_dir().empty())
        GTEST_SKIP() << no_armhf_build;
}

// A file for another machine: the binary check reads it, and every check
// that would load it is skipped, load with the reason.
TEST(Binary, AFileForAnotherMachineGetsTheBinaryCheckOnly)
{
    // This machine's control file, marked as RISC-V: a machine without a C
    // library here, and one this checker does not run on.
    const std::string source = binary_fixture(SOFTFILTER_BINARY_FIXTURE_DIR, "none");
    const std::string riscv = binary_fixture(SOFTFILTER_BINARY_FIXTURE_DIR, "as_riscv");
    ASSERT_NO_FATAL_FAILURE(copy_patched(source, riscv, {{18, 243}, {19, 0}})); // e_machine: EM_RISCV, little-endian

    const std::vector<std::string> files = {riscv, !armhf_dir().empty() ? binary_fixture(machines().back().dir, "none") : ""};
    for (const std::string &file : files) {
        if (file.empty())
            continue;
        // The checker itself: softfilter check hands a 32-bit ARM file to
        // the armhf build, where there is one.
        const Result result = test::run_program(SOFTFILTER_CHECK_BIN, {file});
        const Report report = parse_report(result.out);
        EXPECT_EQ(result.status, 1) << result.out;
        ASSERT_EQ(report.checks.size(), all_checks.size()) << result.out;
        if (file == riscv) {
            EXPECT_EQ(report.checks.at("binary").verdict, SOFTFILTER_SANITIZE_ON ? "FAIL" : "PASS")
                << report.checks.at("binary").detail;
            EXPECT_NE(report.checks.at("binary").detail.find("note: undefined symbols not checked: no C library for RISC-V"),
                      std::string::npos)
                << report.checks.at("binary").detail;
        }
#if defined(__x86_64__)
        else {
            EXPECT_EQ(report.checks.at("binary").verdict, "PASS") << report.checks.at("binary").detail;
        }
#endif
        EXPECT_EQ(report.checks.at("load").verdict, "SKIP");
        EXPECT_NE(report.checks.at("load").detail.find("cannot load plug-in: it is built for "), std::string::npos)
            << report.checks.at("load").detail;
        EXPECT_NE(report.checks.at("load").detail.find("only the binary check reads it here"), std::string::npos)
            << report.checks.at("load").detail;
        for (const std::string &name : all_checks)
            if (name != "binary" && name != "load") {
                EXPECT_EQ(report.checks.at(name).verdict, "SKIP") << name;
            }
        EXPECT_NE(report.closing.find(", 9 skipped"), std::string::npos) << report.closing;
    }
    std::remove(riscv.c_str());
}

// A crash ends its own check only: the run goes on to the end.
TEST(Isolation, ACrashingWorkRoutineFailsEveryFrameCheckAndTheRunGoesOn)
{
    const Result result = run_check({broken("crash_in_work")});
    const Report report = parse_report(result.out);
    EXPECT_EQ(result.status, 1);
    for (const char *name : {"load", "lifecycle"})
        EXPECT_EQ(report.checks.at(name).verdict, "PASS") << name;
    for (const char *name : {"packets", "memory", "sizes", "pitches", "determinism", "uninitialised", "no-alloc"})
        EXPECT_EQ(report.checks.at(name).verdict, "CRASH") << name;
    EXPECT_EQ(report.closing, std::to_string(2 + binary_passes) + " passed, " +
                                  std::to_string(8 - binary_passes) + " failed");
}

// Each check starts afresh: a rule that the plug-in breaks only where the
// lifecycle check makes an allocation fail (an error message printed)
// fails that check, and every later check passes.
TEST(Isolation, ARuleBrokenInOneCheckFailsThatCheckOnly)
{
    if (SOFTFILTER_SANITIZE_ON)
        GTEST_SKIP() << "the sanitizer's allocator cannot be made to fail";
    const Result result = run_check({broken("prints_on_failure")});
    const Report report = parse_report(result.out);
    EXPECT_EQ(result.status, 1);
    ASSERT_EQ(report.checks.size(), all_checks.size()) << result.out;
    for (const std::string &name : all_checks) {
        if (name == "lifecycle") {
            EXPECT_EQ(report.checks.at(name).verdict, "FAIL");
            EXPECT_EQ(report.checks.at(name).detail.rfind("create() with an allocation failing wrote 22 byte(s) to "
                                                          "the standard error, \"broken: out of memory\\n\"", 0),
                      0u)
                << report.checks.at(name).detail;
        } else if (name != "binary" || binary_passes) {
            EXPECT_EQ(report.checks.at(name).verdict, "PASS") << name << ": " << report.checks.at(name).detail;
        }
    }
}

// A crash is a verdict, not a core file: none is left in the folder where
// the checker ran, even where core files are allowed (under qemu-user both
// the emulator and the target would write one for each crash).
TEST(Isolation, ACrashLeavesNoCoreFile)
{
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &old), 0);
    if (old.rlim_max == 0)
        GTEST_SKIP() << "core files are not allowed here at all";
    char name[] = "/tmp/softfilter-core-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string dir = name;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);

    rlimit allowed = old;
    allowed.rlim_cur = old.rlim_max;
    setrlimit(RLIMIT_CORE, &allowed);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const Result result = run_check({broken("crash_in_work"), "--only", "memory"});
    const int back = chdir(cwd);
    setrlimit(RLIMIT_CORE, &old);
    ASSERT_EQ(back, 0);

    EXPECT_EQ(parse_report(result.out).checks.at("memory").verdict, "CRASH") << result.out;
    std::vector<std::string> left;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *entry = readdir(d))
            if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, ".."))
                left.push_back(dir + "/" + entry->d_name);
        closedir(d);
    }
    for (const std::string &file : left)
        std::remove(file.c_str());
    rmdir(dir.c_str());
    EXPECT_EQ(left, std::vector<std::string>{});
}

// A declared frame larger than the checker maps gets the same verdict from
// every check that maps frames, saying so: no crash, no hang, no size that
// wrapped (2^31 x 2^31 pixels of 4 bytes is 2^64 bytes).
TEST(Isolation, AFrameTooLargeForTheCheckerIsSaidSoByEveryFrameCheck)
{
    for (const char *fault : {"wide_output", "vast_output", "frame_past_cap"}) {
        SCOPED_TRACE(fault);
        const Result result = run_check({broken(fault), "--timeout", "30"});
        const Report report = parse_report(result.out);
        EXPECT_EQ(result.status, 1);
        for (const char *name : {"load", "lifecycle"})
            EXPECT_EQ(report.checks.at(name).verdict, "PASS") << name << ": " << report.checks.at(name).detail;
        for (const char *name : {"packets", "memory", "sizes", "pitches", "determinism", "uninitialised", "no-alloc"}) {
            ASSERT_EQ(report.checks.count(name), 1u) << result.out;
            EXPECT_EQ(report.checks.at(name).verdict, "FAIL") << name << ": " << report.checks.at(name).detail;
            EXPECT_NE(report.checks.at(name).detail.find(
                          "too large for the checker, which maps frames of up to 67108864 bytes with their margins"),
                      std::string::npos)
                << name << ": " << report.checks.at(name).detail;
        }
    }
    // A frame of exactly the most the checker maps is mapped and checked
    // (--only packets: every check would take minutes at that size).
    const Result at_cap = run_check({broken("frame_at_cap"), "--only", "packets"});
    EXPECT_EQ(at_cap.status, 0) << at_cap.out;
    EXPECT_EQ(parse_report(at_cap.out).checks["packets"].verdict, "PASS") << at_cap.out;
}

// A work routine that never returns is stopped at the timeout and reported
// as hung, with where it hung.
TEST(Isolation, AHangIsStoppedAndReported)
{
    const Result result = run_check({broken("hang"), "--only", "memory", "--timeout", "1"});
    const Report report = parse_report(result.out);
    EXPECT_EQ(result.status, 1);
    ASSERT_EQ(report.checks.count("memory"), 1u) << result.out;
    EXPECT_EQ(report.checks.at("memory").verdict, "CRASH");
    EXPECT_NE(report.checks.at("memory").detail.find("no verdict after 1 s (hung?) in work_cb of packet 0"),
              std::string::npos)
        << report.checks.at("memory").detail;
    EXPECT_EQ(report.closing, "1 passed, 1 failed");
}

// The check's process dies with the checker: stopped by SIGINT or SIGTERM,
// the checker stops its running check first and ends by the same signal;
// killed outright, it takes the check with it (the child's death signal).
// This process adopts orphans, so that a check left running is seen.
TEST(Isolation, AKilledCheckerLeavesNoCheckRunning)
{
    // qemu-user does not take this request: the test needs a real kernel.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        GTEST_SKIP() << "this process cannot adopt orphans here: " << std::strerror(errno);
    for (int sig : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        std::vector<std::string> args{SOFTFILTER_CHECK_BIN, broken("hang_in_create"), "--timeout", "100"};
        std::vector<char *> argv = test::exec_argv(args);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t checker = 0;
        ASSERT_EQ(posix_spawn(&checker, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);

        // The lifecycle check's process, stuck in create(): a child of the
        // checker seen twice, a while apart.
        pid_t stuck = 0;
        for (int tries = 0; tries < 100 && !stuck; tries++) {
            const std::vector<pid_t> before = children_of(checker);
            usleep(200000);
            for (pid_t pid : children_of(checker))
                if (std::find(before.begin(), before.end(), pid) != before.end())
                    stuck = pid;
        }
        if (!stuck) {
            // Not left running for its 100 s per check.
            kill(checker, SIGKILL);
            waitpid(checker, nullptr, 0);
        }
        ASSERT_NE(stuck, 0) << "no check process seen";

        ASSERT_EQ(kill(checker, sig), 0);
        int status = 0;
        ASSERT_EQ(waitpid(checker, &status, 0), checker);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;

        // Gone, or adopted here and dead.
        bool running = true;
        for (int tries = 0; tries < 250 && running; tries++) {
            int child_status = 0;
            const pid_t got = waitpid(stuck, &child_status, WNOHANG);
            running = got == 0;
            if (running)
                usleep(20000);
        }
        EXPECT_FALSE(running) << "the check's process " << stuck << " lives on";
        if (running) {
            kill(stuck, SIGKILL);
            waitpid(stuck, nullptr, 0);
        }
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(Isolation, APlugInThatDoesNotLoadSkipsTheRest)
{
    const Result result = run_check({broken("wrong_version")});
    const Report report = parse_report(result.out);
    EXPECT_EQ(result.status, 1);
    for (const std::string &name : all_checks)
        if (name != "load" && name != "binary") {
            EXPECT_EQ(report.checks.at(name).verdict, "SKIP") << name;
        }
    EXPECT_EQ(report.closing, std::to_string(binary_passes) + " passed, " + std::to_string(2 - binary_passes) +
                                  " failed, 8 skipped");

    const Result missing = run_check({std::string(SOFTFILTER_BROKEN_DIR) + "/no_such_plugin.so"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(parse_report(missing.out).checks.at("load").verdict, "FAIL");
    EXPECT_NE(parse_report(missing.out).checks.at("load").detail.find("cannot load"), std::string::npos);
    EXPECT_EQ(parse_report(missing.out).checks.at("binary").detail,
              std::string(SOFTFILTER_BROKEN_DIR) + "/no_such_plugin.so: cannot open: No such file or directory");

    // A file that is no ELF file at all: the binary check says so.
    const std::string text = ::testing::TempDir() + "softfilter-check-text-" + std::to_string(getpid()) + ".so";
    {
        std::ofstream out(text);
        out << "not a plug-in\n";
    }
    const Report not_elf = parse_report(run_check({text}).out);
    std::remove(text.c_str());
    EXPECT_EQ(not_elf.checks.at("binary").verdict, "FAIL");
    EXPECT_EQ(not_elf.checks.at("binary").detail, text + ": not an ELF file");
    EXPECT_EQ(not_elf.checks.at("load").verdict, "FAIL");
    EXPECT_EQ(not_elf.checks.at("lifecycle").verdict, "SKIP");
}

// --json gives the same verdicts as the lines, as one document.
TEST(Json, OneDocumentWithTheSameVerdictsAsTheLines)
{
    for (const std::string &plugin : {std::string(SOFTFILTER_KESSROW_PATH), broken("overrun"), broken("wrong_version")}) {
        const Report lines = parse_report(run_check({plugin, "--set", "px=2"}).out);
        const Result result = run_check({plugin, "--set", "px=2", "--json"});
        Json doc;
        ASSERT_NO_THROW(doc = JsonReader(result.out).document()) << result.out;
        ASSERT_EQ(doc.kind, Json::object);
        EXPECT_EQ(doc["plugin"].str, plugin);
        EXPECT_EQ(doc["seed"].num, 1);
        EXPECT_EQ(doc["settings"]["px"].num, 2);
        const Json &checks = doc["checks"];
        ASSERT_EQ(checks.kind, Json::array);
        ASSERT_EQ(checks.items.size(), all_checks.size());
        unsigned passed = 0, failed = 0;
        for (size_t i = 0; i < checks.items.size(); i++) {
            const Json &c = checks.items[i];
            EXPECT_EQ(c["name"].str, all_checks[i]);
            EXPECT_EQ(c["verdict"].str, lines.checks.at(all_checks[i]).verdict) << plugin << " " << all_checks[i];
            EXPECT_EQ(lines.checks.at(all_checks[i]).detail.find(c["detail"].str), 0u);
            passed += c["verdict"].str == "PASS";
            failed += c["verdict"].str == "FAIL" || c["verdict"].str == "CRASH";
        }
        EXPECT_EQ(doc["passed"].num, passed);
        EXPECT_EQ(doc["failed"].num, failed);
        EXPECT_EQ(result.status, failed ? 1 : 0);
    }
}

// A failure or crash said once: each later check with the same one says
// "the same fault as" the first, with its own case, as a line and as the
// JSON's same_as (which keeps the detail whole). A pass or a skip is said
// in full each time.
TEST(Report, AFaultSaidOnceIsNamedByTheLaterChecks)
{
    struct Case {
        std::string plugin;
        std::string first;                 // the check that says the fault
        std::vector<std::string> later;    // the checks that name it
    };
    const std::vector<std::string> frame_checks = {"memory", "sizes", "pitches", "determinism", "uninitialised", "no-alloc"};
    const Case cases[] = {
        {broken("prints_in_work"), "packets", frame_checks},
        {broken("crash_in_work"), "packets", frame_checks},
        {broken("wrong_version"), "", {}},
        {SOFTFILTER_KESSROW_PATH, "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plugin);
        const Result lines = run_check({c.plugin});
        std::map<std::string, std::string> raw; // each check's line after its name
        std::istringstream in(lines.out);
        for (std::string line; std::getline(in, line);)
            if (line.size() > 20 && line[5] == ' ' && line[0] != ' ')
                raw[line.substr(6, line.find(' ', 6) - 6)] = line.substr(20);
        const Result json = run_check({c.plugin, "--json"});
        const Json doc = JsonReader(json.out).document();
        ASSERT_EQ(doc["checks"].items.size(), all_checks.size()) << json.out;
        const Json *first = nullptr;
        for (const Json &check : doc["checks"].items)
            if (check["name"].str == c.first)
                first = &check;
        for (const Json &check : doc["checks"].items) {
            const std::string &name = check["name"].str;
            const bool names_first = std::find(c.later.begin(), c.later.end(), name) != c.later.end();
            ASSERT_EQ(raw.count(name), 1u) << name << "\n" << lines.out;
            EXPECT_EQ(raw[name].rfind("the same fault as " + c.first + " [", 0) == 0, names_first)
                << name << ": " << raw[name];
            EXPECT_EQ(check["same_as"].str, names_first ? c.first : "") << name;
            if (names_first) {
                ASSERT_NE(first, nullptr);
                EXPECT_EQ(check["detail"].str, (*first)["detail"].str) << name;
                EXPECT_EQ(check["verdict"].str, (*first)["verdict"].str) << name;
            }
        }
    }
}

TEST(CommandLine, OnlyRunsTheNamedChecksAfterLoad)
{
    const Result result = run_check({SOFTFILTER_TOLVANE_PATH, "--only", "sizes,packets"});
    const Report report = parse_report(result.out);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(report.checks.size(), 3u) << result.out;
    EXPECT_EQ(report.closing, "3 passed, 0 failed");
}

TEST(CommandLine, UsageErrorsExitWithTwo)
{
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {SOFTFILTER_KESSROW_PATH, "--frobnicate"},
        {SOFTFILTER_KESSROW_PATH, "--set", "px"},
        {SOFTFILTER_KESSROW_PATH, "--seed", "-1"},
        {SOFTFILTER_KESSROW_PATH, "--only", "nonsense"},
        {SOFTFILTER_KESSROW_PATH, SOFTFILTER_TOLVANE_PATH},
        {SOFTFILTER_KESSROW_PATH, "--glibc-floor", "two"},
        {SOFTFILTER_KESSROW_PATH, "--glibc-floor", "2"},
        {SOFTFILTER_KESSROW_PATH, "--arm-cpu", "armv9"},
        {SOFTFILTER_KESSROW_PATH, "--only", "binary,nonsense"},
        // One past the last value taken (below).
        {SOFTFILTER_KESSROW_PATH, "--seed", "2147483648"},
        {SOFTFILTER_KESSROW_PATH, "--timeout", "0"},
        {SOFTFILTER_KESSROW_PATH, "--glibc-floor", "2.2.5.1"},
        {SOFTFILTER_KESSROW_PATH, "--glibc-floor", "2.1000000"},
    };
    for (const auto &args : wrong) {
        const Result result = run_check(args);
        EXPECT_EQ(result.status, 2) << (args.empty() ? "(no arguments)" : args.back());
        EXPECT_EQ(result.out, "");
    }
    // The last value each option takes is no usage error.
    const std::vector<std::vector<std::string>> taken = {
        {"--seed", "0"}, {"--seed", "2147483647"}, {"--timeout", "1"},
        {"--glibc-floor", "2.2.5"}, {"--glibc-floor", "2.999999"}, {"--arm-cpu", "armv8-a"}, {"--arm-cpu", "armv4t"},
    };
    for (const auto &option : taken) {
        std::vector<std::string> args{SOFTFILTER_KESSROW_PATH, "--only", "load"};
        args.insert(args.end(), option.begin(), option.end());
        const Result result = run_check(args);
        EXPECT_EQ(result.status, 0) << option[0] << " " << option[1] << ": " << result.err;
    }
}

// softfilter check is softfilter-check, run from next to softfilter: the
// same report and status either way.
TEST(CommandLine, SoftfilterCheckRunsTheCheckerNextToIt)
{
    const std::vector<std::string> args{broken("packets_writes"), "--only", "packets"};
    const Result through = run_check(args);
    const Result direct = test::run_program(SOFTFILTER_CHECK_BIN, args);
    EXPECT_EQ(through.status, 1);
    EXPECT_EQ(direct.status, through.status);
    EXPECT_EQ(direct.out, through.out);
    EXPECT_NE(through.out.find("FAIL  packets"), std::string::npos) << through.out;
}

TEST(CommandLine, HelpListsEveryCheckThatOnlyTakes)
{
    const Result result = run_check({"--help"});
    EXPECT_EQ(result.status, 0);
    const std::string listed = result.out.substr(result.out.find("checks, in the order they run:"));
    for (const std::string &name : all_checks) {
        EXPECT_NE(listed.find("\n  " + name + " "), std::string::npos) << name << "\n" << result.out;
        // A sanitizer build's plug-ins need the sanitizer's runtime, which
        // the binary check rightly refuses.
        if (name == "binary" && SOFTFILTER_SANITIZE_ON)
            continue;
        EXPECT_EQ(run_check({SOFTFILTER_TOLVANE_PATH, "--only", name}).status, 0) << name;
    }
    EXPECT_NE(result.out.find("SKIP"), std::string::npos) << result.out;
    // Each description is wrapped to 80 columns under its column: a line
    // ends where the next word would not fit.
    std::istringstream in(listed.substr(listed.find('\n') + 1));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    unsigned wrapped = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        EXPECT_LE(lines[i].size(), 80u) << lines[i];
        if (lines[i].compare(0, 17, std::string(17, ' ')) != 0) {
            EXPECT_EQ(lines[i].find_first_not_of(' '), 2u) << lines[i];
            continue;
        }
        wrapped++;
        ASSERT_GT(i, 0u);
        const std::string next_word = lines[i].substr(17, lines[i].find(' ', 17) - 17);
        EXPECT_NE(lines[i][17], ' ') << lines[i];
        EXPECT_GT(lines[i - 1].size() + 1 + next_word.size(), 80u) << lines[i - 1] << "\n" << lines[i];
    }
    EXPECT_GT(wrapped, 0u) << listed;
}

// --version says the program's version and the contract's, and runs no
// check, whatever follows it.
TEST(CommandLine, VersionSaysTheInterfaceAndRunsNothing)
{
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--version"},
                                                 std::vector<std::string>{"--version", "no-such-plugin.so"}}) {
        const Result result = run_check(args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out.rfind("softfilter-check ", 0), 0u) << result.out;
        EXPECT_NE(result.out.find(" (interface version 2)\n"), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
    }
}

// A setting's key comes from outside: one with a newline cannot forge a
// line of the report, as text or as JSON.
TEST(CommandLine, ASettingKeyWithANewlineIsEscapedInTheHeading)
{
    const std::string key = "a\nPASS  lifecycle     all good";
    const Result text = run_check({SOFTFILTER_KESSROW_PATH, "--only", "load", "--set", key + "=1"});
    EXPECT_EQ(text.status, 0) << text.out;
    EXPECT_EQ(text.out.substr(0, text.out.find('\n')),
              std::string("checking ") + SOFTFILTER_KESSROW_PATH + " (seed 1, a\\nPASS  lifecycle     all good=1)");
    const Report report = parse_report(text.out);
    EXPECT_EQ(report.checks.count("lifecycle"), 0u) << text.out;
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 3) << text.out;

    const Result json = run_check({SOFTFILTER_KESSROW_PATH, "--only", "load", "--set", key + "=1", "--json"});
    const Json document = JsonReader(json.out).document();
    ASSERT_EQ(document["settings"].members.size(), 1u);
    EXPECT_EQ(document["settings"].members[0].first, key);
}

// The second instance of the lifecycle check gets every key it asked moved
// by one, the largest value down: a plug-in whose setting is shared by every
// instance is found at any value the user sets.
TEST(CommandLine, TheSecondInstanceGetsEverySettingMoved)
{
    struct Row {
        const char *rows;
        const char *change;
    };
    const Row table[] = {
        {"1", "from 240x161 to 240x162"},
        {"2147483647", "from 240x2147483807 to 240x2147483806"},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.rows);
        const Result result = run_check({broken("shared_size"), "--only", "lifecycle", "--set", std::string("rows=") + row.rows});
        const Report report = parse_report(result.out);
        EXPECT_EQ(result.status, 1) << result.out;
        ASSERT_EQ(report.checks.count("lifecycle"), 1u) << result.out;
        EXPECT_EQ(report.checks.at("lifecycle").detail,
                  std::string("creating a second instance with other settings changed the first one's output size "
                              "for 240x160 ") +
                      row.change + " [rgb565, two instances at once with different settings]");
    }
}

// --config FILE, as info and apply take it; --set wins over the file.
TEST(CommandLine, ConfigFileSettingsReachThePlugin)
{
    const std::string file = ::testing::TempDir() + "check-settings.conf";
    std::FILE *out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs("# kessrow\npx = 3\nother = 7\n", out);
    std::fclose(out);

    const Result from_file = run_check({SOFTFILTER_KESSROW_PATH, "--config", file, "--only", "load"});
    EXPECT_EQ(from_file.status, 0) << from_file.out << from_file.err;
    EXPECT_NE(from_file.out.find("(seed 1, other=7 px=3)"), std::string::npos) << from_file.out;

    const Result overridden =
        run_check({SOFTFILTER_KESSROW_PATH, "--set", "px=5", "--config", file, "--only", "load"});
    EXPECT_NE(overridden.out.find("(seed 1, other=7 px=5)"), std::string::npos) << overridden.out;

    const Result missing = run_check({SOFTFILTER_KESSROW_PATH, "--config", file + ".missing"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("cannot open the configuration file"), std::string::npos) << missing.err;
}

// The processes whose command line holds text: those of a run of the
// checker on a plug-in, under an emulator too.
std::vector<pid_t> processes_naming(const std::string &text)
{
    std::vector<pid_t> found;
    DIR *proc = opendir("/proc");
    if (!proc)
        return found;
    while (dirent *entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0 || pid == getpid())
            continue;
        const std::string cmdline = proc_file(entry->d_name, "cmdline");
        if (cmdline.find(text) != std::string::npos)
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// A plug-in that forks, starts a process that leaves the session (or a
// daemon, which leaves its parent too), signals its whole process group or
// exits from its work routine gets one verdict from every check that runs
// it; the report comes whole, as lines and as JSON, and no process of the
// run is left once the checker has ended. Each run is of a copy of the
// plug-in of its own, so that the processes left are told by their command
// line from those of any other test that runs the same plug-in at the same
// time.
TEST(Isolation, APlugInThatForksSignalsOrExitsIsContained)
{
    const test::TempDir dir("isolation");
    const std::vector<std::string> loading = {"lifecycle", "packets",     "memory",        "sizes",
                                              "pitches",   "determinism", "uninitialised", "no-alloc"};
    struct Case {
        const char *fault;
        const char *verdict;
        const char *detail;
        bool lifecycle_passes; // the fault is in the work routine
    };
    const Case cases[] = {
        {"fork", "FAIL", "the plug-in called fork() in create()", false},
        {"fork_setsid", "FAIL", "processes and left them running", false},
        {"daemon", "FAIL", "the plug-in started 1 process and left it running", false},
        {"kill_group", "CRASH", "SIGTERM in create()", false},
        {"exit_in_work", "CRASH", "exited with status 0 in work_cb of packet 0", true},
        // Signals the checker itself, its host's parent: the report goes on.
        {"kill_parent", "FAIL", "the plug-in sent SIGTERM to the checker", false},
    };
    for (const Case &c : cases) {
        if (std::string(c.fault) == "daemon" && !orphans_adopted())
            continue; // see orphans_adopted()
        for (bool json : {false, true}) {
            SCOPED_TRACE(std::string(c.fault) + (json ? ", --json" : ""));
            const std::string plugin = dir / (std::string("broken_") + c.fault + ".so");
            std::filesystem::copy_file(broken(c.fault), plugin, std::filesystem::copy_options::overwrite_existing);
            std::vector<std::string> args{plugin, "--timeout", "60"};
            if (json)
                args.push_back("--json");
            const Result result = run_check(args);
            EXPECT_TRUE(result.exited);
            EXPECT_EQ(result.status, 1) << result.out;
            std::map<std::string, Line> lines;
            if (json) {
                const Json report = JsonReader(result.out).document();
                for (const Json &check : report["checks"].items)
                    lines[check["name"].str] = Line{check["verdict"].str, check["detail"].str};
                EXPECT_EQ(report["passed"].num + report["failed"].num, double(all_checks.size()));
            } else {
                const Report report = parse_report(result.out);
                lines = report.checks;
                EXPECT_NE(report.closing.find(" passed, "), std::string::npos) << result.out;
            }
            ASSERT_EQ(lines.size(), all_checks.size()) << result.out;
            EXPECT_EQ(lines.at("load").verdict, "PASS");
            for (const std::string &name : loading) {
                if (name == "lifecycle" && c.lifecycle_passes) {
                    EXPECT_EQ(lines.at(name).verdict, "PASS") << lines.at(name).detail;
                    continue;
                }
                EXPECT_EQ(lines.at(name).verdict, c.verdict) << name << ": " << lines.at(name).detail;
                EXPECT_NE(lines.at(name).detail.find(c.detail), std::string::npos)
                    << name << ": " << lines.at(name).detail;
            }
            const std::vector<pid_t> left = processes_naming(plugin);
            EXPECT_TRUE(left.empty()) << left.size() << " process(es) of the run left, the first " << left[0];
            for (pid_t pid : left)
                kill(pid, SIGKILL);
        }
    }
}

// A FIFO named as the plug-in is read by no check, and refused at once:
// opened, it would wait for a writer that never comes.
TEST(Isolation, AFifoAsThePlugInIsRefusedWithoutWaiting)
{
    char name[] = "/tmp/softfilter-fifo-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string fifo = std::string(name) + "/plugin.so";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Result result = run_check({fifo, "--timeout", "60"});
    std::remove(fifo.c_str());
    rmdir(name);
    const Report report = parse_report(result.out);
    EXPECT_EQ(result.status, 1);
    ASSERT_EQ(report.checks.size(), all_checks.size()) << result.out;
    EXPECT_EQ(report.checks.at("binary").verdict, "FAIL");
    EXPECT_EQ(report.checks.at("binary").detail, fifo + ": it is a FIFO, not a regular file");
    EXPECT_EQ(report.checks.at("load").verdict, "FAIL");
    EXPECT_EQ(report.checks.at("load").detail, "cannot load: it is a FIFO, not a shared library");
    for (size_t i = 2; i < all_checks.size(); i++)
        EXPECT_EQ(report.checks.at(all_checks[i]).verdict, "SKIP") << all_checks[i];
    EXPECT_EQ(report.closing, "0 passed, 2 failed, 8 skipped");
}

// A plug-in that keeps the contract and declares a large output, inside the
// frame cap (4000x4000 for every input), passes the sizes check, which
// compares its 612 frames as they come: the run holds a few frames at a
// time, and fits in an address space far smaller than the outputs together
// (153 of 64 MB for each format).
TEST(Isolation, ALargeDeclaredOutputPassesInBoundedMemory)
{
#ifdef SOFTFILTER_TEST_EMULATOR
    GTEST_SKIP() << "the emulated checker fills 39 GB of frames in this check: it takes longer than the default "
                    "time-out under qemu-user";
#endif
    if (SOFTFILTER_SANITIZE_ON)
        GTEST_SKIP() << "a sanitizer's runtime reserves more address space than the limit";
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
    const rlim_t limit = rlim_t(2) << 30;
    if (old.rlim_max != RLIM_INFINITY && old.rlim_max < limit)
        GTEST_SKIP() << "the address space is limited here already";
    rlimit lowered = old;
    lowered.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &lowered), 0);
    // With pitches, its frames lie between margins of 16 KB and more,
    // which are read back in parts.
    const Result result = run_check({broken("large_output"), "--only", "sizes,pitches"});
    setrlimit(RLIMIT_AS, &old);
    const Report report = parse_report(result.out);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    const std::pair<const char *, const char *> passes[] = {
        {"sizes", "612 frames, 17 sizes x 3 input x 3 output pitches"},
        {"pitches", "24 frames, each picture with 2 input x 2 output pitches"}};
    for (const auto &check : passes) {
        ASSERT_EQ(report.checks.count(check.first), 1u) << result.out;
        EXPECT_EQ(report.checks.at(check.first).verdict, "PASS") << report.checks.at(check.first).detail;
        EXPECT_EQ(report.checks.at(check.first).detail, check.second);
    }
}

} // namespace
