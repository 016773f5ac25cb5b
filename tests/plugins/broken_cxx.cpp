// SPDX-License-Identifier: MIT
// Linked into broken.c's FAULT_CXX_RUNTIME variant: code of the C++
// library, so that the built file needs libstdc++ at run time.
#include <string>

extern "C" unsigned broken_cxx_name_length(const char *name)
{
    std::string text(name);
    text += " filter";
    return static_cast<unsigned>(text.size());
}
