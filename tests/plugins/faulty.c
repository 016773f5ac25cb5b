/*
 * Small plug-ins that break the loading rules, one fault each, chosen at
 * build time: the host layer must refuse every one of them.
 */
#include <softfilter.h>

#include <stddef.h>

#if defined(FAULT_NO_ENTRY)
/* Exports a function, but not the entry. */
SOFTFILTER_EXPORT int softfilter_something_else(void);
int softfilter_something_else(void) { return 0; }

#elif defined(FAULT_NULL_TABLE)
const struct softfilter_implementation *softfilter_get_implementation(unsigned host_word)
{
    (void)host_word;
    return NULL;
}

#elif defined(FAULT_WRONG_VERSION)
static unsigned no_fmts(void) { return 0; }
static const struct softfilter_implementation table = {
    no_fmts, NULL, NULL, NULL, NULL, NULL, NULL, 1u, "wrong", "wrong",
};
const struct softfilter_implementation *softfilter_get_implementation(unsigned host_word)
{
    (void)host_word;
    return &table;
}
#endif
