// SPDX-License-Identifier: MIT
// The contract header must compile as C++11, with every warning on.
#include <softfilter.h>

#include <cstddef>

// Reports struct sizes and offsets as the C++ compiler lays them out, one per index. Each case
// must name the same item as in header_check_c_layout, because the contract test compares the two
// index by index.
std::size_t header_check_cxx_layout(unsigned which);

std::size_t header_check_cxx_layout(unsigned which)
{
    switch (which) {
    case 0: return sizeof(softfilter_implementation);
    case 1: return offsetof(softfilter_implementation, packets);
    case 2: return offsetof(softfilter_implementation, interface_version);
    case 3: return offsetof(softfilter_implementation, short_name);
    case 4: return sizeof(softfilter_packet);
    case 5: return sizeof(softfilter_job);
    case 6: return offsetof(softfilter_job, height);
    case 7: return offsetof(softfilter_config, get_int);
    default: return 0;
    }
}
