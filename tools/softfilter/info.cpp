// Placeholder until the info subcommand lands.
#include "commands.h"

#include <cstdio>

int cli::command_info(int, char **)
{
    std::fputs("softfilter info: not built yet\n", stderr);
    return 1;
}
