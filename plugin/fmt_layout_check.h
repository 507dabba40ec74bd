/*
 * Layout checks of the records the player reads by offset.  Files that check
 * a layout include this and wrap their checks in #if FMT_LAYOUT_OF_THE_BOX.
 */
#ifndef FORMAT_PLUGIN_FMT_LAYOUT_CHECK_H
#define FORMAT_PLUGIN_FMT_LAYOUT_CHECK_H

#include <cstddef>

/* The box is 32-bit: sizes and offsets are part of the contract there. */
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
#define FMT_LAYOUT_OF_THE_BOX 1
#else
#define FMT_LAYOUT_OF_THE_BOX 0
#endif

#define FMT_CHECK_OFFSET(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), #type "." #field " moved")

#endif
