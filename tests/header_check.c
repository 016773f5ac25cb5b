/* SPDX-License-Identifier: MIT */
/* The contract header must compile as plain C, with every warning on. */
#include <softfilter.h>

size_t header_check_c_layout(unsigned which);

/* Sizes and offsets as a C compiler lays them out, for the C++ test to
 * compare with its own. */
size_t header_check_c_layout(unsigned which)
{
    switch (which) {
    case 0: return sizeof(struct softfilter_implementation);
    case 1: return offsetof(struct softfilter_implementation, packets);
    case 2: return offsetof(struct softfilter_implementation, interface_version);
    case 3: return offsetof(struct softfilter_implementation, short_name);
    case 4: return sizeof(struct softfilter_packet);
    case 5: return sizeof(struct softfilter_job);
    case 6: return offsetof(struct softfilter_job, height);
    case 7: return offsetof(struct softfilter_config, get_int);
    default: return 0;
    }
}
