// Placeholder until the check subcommand lands.
#include "commands.h"

#include <cstdio>

int cli::command_check(int, char **)
{
    std::fputs("softfilter check: not built yet\n", stderr);
    return 1;
}
