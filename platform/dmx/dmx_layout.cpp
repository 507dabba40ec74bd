// The box's own demultiplexer library reads these records by layout; on the
// box (32-bit) every size and offset is part of the contract.
#include <cstddef>

#include "qv_unf_dmx.h"

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4

#define QV_DMX_CHECK_OFFSET(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), #type "." #field " moved")

static_assert(sizeof(QvDmxChannelAttr) == 16, "four words");
QV_DMX_CHECK_OFFSET(QvDmxChannelAttr, u32BufferSize, 0);
QV_DMX_CHECK_OFFSET(QvDmxChannelAttr, u32ChannelType, 4);
QV_DMX_CHECK_OFFSET(QvDmxChannelAttr, u32CrcMode, 8);
QV_DMX_CHECK_OFFSET(QvDmxChannelAttr, u32OutputMode, 12);

static_assert(sizeof(QvDmxFilterAttr) == 52, "depth and three 16-byte arrays");
QV_DMX_CHECK_OFFSET(QvDmxFilterAttr, u32Depth, 0);
QV_DMX_CHECK_OFFSET(QvDmxFilterAttr, au8Match, 4);
QV_DMX_CHECK_OFFSET(QvDmxFilterAttr, au8Mask, 20);
QV_DMX_CHECK_OFFSET(QvDmxFilterAttr, au8Negate, 36);

static_assert(sizeof(QvDmxTsData) == 8, "address and size");
QV_DMX_CHECK_OFFSET(QvDmxTsData, pu8Data, 0);
QV_DMX_CHECK_OFFSET(QvDmxTsData, u32Size, 4);

static_assert(sizeof(QvDmxSectionData) == 12, "address, length and type");
QV_DMX_CHECK_OFFSET(QvDmxSectionData, pu8Data, 0);
QV_DMX_CHECK_OFFSET(QvDmxSectionData, u32Length, 4);
QV_DMX_CHECK_OFFSET(QvDmxSectionData, u32DataType, 8);

#endif
