// Placeholder until the apply subcommand lands.
#include "commands.h"

#include <cstdio>

int cli::command_apply(int, char **)
{
    std::fputs("softfilter apply: not built yet\n", stderr);
    return 1;
}
