// SPDX-License-Identifier: MIT
#include "imports.h"

namespace check {

namespace {

// The C library's functions that a filter may not call, by the rule each
// breaks. A '*' in an entry stands for any text.
struct ForbiddenGroup {
    // The first '*' of an entry is its wildcard; an entry without one must equal the whole name,
    // so variants such as open64 are listed beside open.
    const char *what;
    std::vector<const char *> names;
};

// The order here is the order of the rules in the result.
const ForbiddenGroup forbidden_groups[] = {
    {"starts threads", {"pthread_create", "thrd_create", "clone", "clone3"}},
    {"starts processes", {"fork", "vfork", "_Fork", "posix_spawn", "posix_spawnp", "system", "popen", "exec*"}},
    {"takes locks", {"pthread_mutex_*lock", "pthread_rwlock_*lock", "pthread_spin_*lock", "pthread_cond_*wait",
                     "sem_*wait", "sem_post", "mtx_*lock", "cnd_*wait", "flock", "lockf"}},
    {"opens files", {"open", "open64", "openat", "openat64", "__open_2", "__open64_2", "creat", "creat64",
                     "fopen", "fopen64", "freopen", "freopen64", "opendir"}},
    {"writes to the standard streams",
     {"printf", "vprintf", "__printf_chk", "__vprintf_chk", "puts", "putchar", "putchar_unlocked", "perror",
      "fprintf", "vfprintf", "__fprintf_chk", "__vfprintf_chk", "fputs", "fputc", "putc", "fwrite", "dprintf",
      "__dprintf_chk", "write", "writev", "stdout", "stderr", "_IO_putc"}},
    {"exits", {"exit", "_exit", "_Exit", "quick_exit", "abort"}},
    {"changes the process", {"chdir", "fchdir", "umask", "signal", "sigaction", "bsd_signal", "sysv_signal",
                             "setenv", "putenv", "unsetenv", "clearenv", "setrlimit", "setrlimit64", "prlimit",
                             "prlimit64"}},
    {"signals processes", {"kill", "killpg", "raise", "tgkill", "pthread_kill", "sigqueue"}},
};

bool forbidden_in(const ForbiddenGroup &group, const std::string &name)
{
    for (const char *pattern : group.names) {
        const std::string p = pattern;
        const size_t star = p.find('*');
        // The length test comes first: it keeps prefix and suffix from overlapping and the
        // subtraction from wrapping. For "pthread_mutex_*lock" the prefix has 14 characters and
        // the suffix 4, so a name needs at least 18: "pthread_mutex_lock" fits with nothing for
        // the '*', "pthread_mutex_trylock" with "try". In "exec*" the suffix is empty and matches
        // at the end of any name.
        if (star == std::string::npos ? name == p
                                      : name.size() >= p.size() - 1 && name.compare(0, star, p, 0, star) == 0 &&
                                            name.compare(name.size() - (p.size() - star - 1), std::string::npos,
                                                         p, star + 1, std::string::npos) == 0)
            return true;
    }
    return false;
}

// Five names with a limit of 4 give "a, b, c, d, ...".
std::string joined(const std::vector<std::string> &names, size_t most)
{
    std::string text;
    for (size_t i = 0; i < names.size() && i < most; i++)
        text += (i ? ", " : "") + names[i];
    if (names.size() > most)
        text += ", ...";
    return text;
}

} // namespace

std::string rule_breaking_imports(const std::vector<std::string> &imports)
{
    std::vector<std::string> found;
    for (const ForbiddenGroup &group : forbidden_groups) {
        std::vector<std::string> names;
        // Names keep the order of the imports, and one that fits several patterns of a group is
        // still added once.
        for (const std::string &name : imports)
            if (forbidden_in(group, name))
                names.push_back(name);
        if (!names.empty())
            found.push_back(joined(names, 4) + " (" + group.what + ")");
    }
    // The limit is the full count, so no broken rule is cut off; with none found the text is
    // empty, which callers read as no breach.
    return joined(found, found.size());
}

} // namespace check
