// 'softfilter check' run as its users run it: on the pack's plug-ins, which
// must pass, and on small plug-ins that each break one rule, which the
// check for that rule must catch and name.
#include <subprocess.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> all_checks = {"load",    "lifecycle",   "packets",       "memory",  "sizes",
                                             "pitches", "determinism", "uninitialised", "no-alloc"};

std::string broken(const std::string &fault)
{
    return std::string(SOFTFILTER_BROKEN_DIR) + "/broken_" + fault + ".so";
}

using Result = test::ProgramResult;

// Runs softfilter check with args.
Result run_check(const std::vector<std::string> &args)
{
    std::vector<std::string> all{"check"};
    all.insert(all.end(), args.begin(), args.end());
    return test::run_program(SOFTFILTER_PROGRAM, all);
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
                report.checks[name] = Line{v, detail_at == std::string::npos ? "" : line.substr(detail_at)};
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
    const Result result = run_check(args);
    const Report report = parse_report(result.out);
    EXPECT_EQ(result.status, 0) << result.out;
    for (const std::string &name : all_checks) {
        ASSERT_EQ(report.checks.count(name), 1u) << name << "\n" << result.out;
        EXPECT_EQ(report.checks.at(name).verdict, "PASS") << name << ": " << report.checks.at(name).detail;
    }
    EXPECT_EQ(report.closing, std::to_string(all_checks.size()) + " passed, 0 failed");
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, Passes,
    ::testing::Values(PassCase{SOFTFILTER_TOLVANE_PATH, {}}, PassCase{SOFTFILTER_KESSROW_PATH, {}},
                      PassCase{SOFTFILTER_KESSROW_PATH, {"--set", "px=0"}},
                      PassCase{SOFTFILTER_KESSROW_PATH, {"--set=px=3", "--seed", "77"}},
                      PassCase{SOFTFILTER_KESSROW_PATH, {"--set", "px=-5"}},
                      // The broken plug-ins' common base, without a fault.
                      PassCase{broken("none"), {}}));

struct FaultCase {
    const char *fault;
    const char *check;                 // the check that must catch it
    std::vector<std::string> verdicts; // the verdicts it may give
    const char *detail;                // text its line must hold
    bool needs_failing_heap = false;   // caught only where allocations can be made to fail
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.fault; }

class Catches : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Catches, TheCheckForTheFaultNamesIt)
{
    const FaultCase &c = GetParam();
    if (c.needs_failing_heap && SOFTFILTER_SANITIZE_ON)
        GTEST_SKIP() << "the sanitizer's allocator cannot be made to fail";
    const Result result = run_check({broken(c.fault)});
    const Report report = parse_report(result.out);
    EXPECT_EQ(result.status, 1) << result.out;
    ASSERT_EQ(report.checks.count(c.check), 1u) << result.out;
    const Line &line = report.checks.at(c.check);
    EXPECT_NE(std::find(c.verdicts.begin(), c.verdicts.end(), line.verdict), c.verdicts.end())
        << c.check << ": " << line.verdict << " " << line.detail;
    EXPECT_NE(line.detail.find(c.detail), std::string::npos) << line.detail;
    // The report names the case that failed, and the seed it ran with.
    if (std::string(c.check) != "load" && std::string(c.check) != "lifecycle") {
        EXPECT_NE(line.detail.find(", seed "), std::string::npos) << line.detail;
    }
    // Only the faults of loading and of the lifecycle itself break those.
    for (const char *basic : {"load", "lifecycle"})
        if (std::string(c.check) != basic && std::string(c.fault) != "wrong_version") {
            EXPECT_EQ(report.checks.at(basic).verdict, "PASS") << basic << ": " << report.checks.at(basic).detail;
        }
    EXPECT_NE(report.closing.find(" passed, "), std::string::npos) << result.out;
}

const std::vector<std::string> fail{"FAIL"};
const std::vector<std::string> crash{"CRASH"};

INSTANTIATE_TEST_SUITE_P(
    Faults, Catches,
    ::testing::Values(
        FaultCase{"overrun", "memory", crash, "SIGSEGV in work_cb of packet 0"},
        FaultCase{"underrun", "memory", fail, "wrote outside the output frame: 1 byte(s) before the frame's first byte"},
        FaultCase{"writes_input", "memory", crash, "SIGSEGV in work_cb of packet 0"},
        FaultCase{"no_work_cb", "packets", fail, "left work_cb of packet 0 unset"},
        FaultCase{"second_packet", "packets", fail, "filled packet 1, but threads() reports 1 packet"},
        FaultCase{"wrong_version", "load", fail, "interface version 1, expected 2"},
        FaultCase{"crash_in_work", "memory", crash, "in work_cb of packet 0"},
        FaultCase{"uninitialised", "uninitialised", fail, "depends on uninitialised heap memory"},
        FaultCase{"alloc_in_work", "no-alloc", fail, "took 1 block(s) from the heap"},
        FaultCase{"stateful", "determinism", fail, "on frame 2 of one instance"},
        FaultCase{"empty_frame", "sizes", crash, "in work_cb of packet 0"},
        FaultCase{"packets_writes", "packets", fail, "packets() wrote a pixel"},
        FaultCase{"late_get_int", "packets", fail, "get_int(\"late\") was called outside create()"},
        FaultCase{"destroy_null", "lifecycle", crash, "in destroy(NULL)"},
        FaultCase{"leak", "lifecycle", fail, "50 instances created and destroyed left 50 block(s) on the heap"},
        FaultCase{"ignores_src_pitch", "pitches", fail, "the same picture gave another output with input pitch"},
        FaultCase{"ignores_dst_pitch", "pitches", fail, "the same picture gave another output with input pitch"},
        FaultCase{"wrong_userdata", "lifecycle", fail, "get_int was called with a userdata pointer other than the one given to create()"},
        FaultCase{"unchecked_alloc", "lifecycle", crash,
                  "SIGSEGV in packets() [rgb565, input 16x8 pitch 32, output 16x9 pitch 32, frame inside margins, seed 1, on an instance that create() returned when its allocation 2 failed]", true},
        FaultCase{"leak_on_failure", "lifecycle", fail, "create() returned NULL when its allocation 2 failed, but left 1 block(s) on the heap", true}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.fault); });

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
    EXPECT_EQ(report.closing, "2 passed, 7 failed");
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

TEST(Isolation, APlugInThatDoesNotLoadSkipsTheRest)
{
    const Result result = run_check({broken("wrong_version")});
    const Report report = parse_report(result.out);
    EXPECT_EQ(result.status, 1);
    for (const std::string &name : all_checks)
        if (name != "load") {
            EXPECT_EQ(report.checks.at(name).verdict, "SKIP") << name;
        }
    EXPECT_EQ(report.closing, "0 passed, 1 failed, 8 skipped");

    const Result missing = run_check({std::string(SOFTFILTER_BROKEN_DIR) + "/no_such_plugin.so"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(parse_report(missing.out).checks.at("load").verdict, "FAIL");
    EXPECT_NE(parse_report(missing.out).checks.at("load").detail.find("cannot load"), std::string::npos);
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
    };
    for (const auto &args : wrong) {
        const Result result = run_check(args);
        EXPECT_EQ(result.status, 2) << (args.empty() ? "(no arguments)" : args.back());
        EXPECT_EQ(result.out, "");
    }
}

} // namespace
