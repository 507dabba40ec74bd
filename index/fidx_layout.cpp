// The frame index's records are shared with callers by layout; on the box
// (32-bit) every size and offset is part of the contract.
#include <cstddef>

#include "format/pvr_index.h"

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4

#define FIDX_CHECK_OFFSET(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), #type "." #field " moved")

static_assert(sizeof(FidxFrameInfo) == 32, "FidxFrameInfo size");
FIDX_CHECK_OFFSET(FidxFrameInfo, u32FrameType, 0);
FIDX_CHECK_OFFSET(FidxFrameInfo, s32Pts, 4);
FIDX_CHECK_OFFSET(FidxFrameInfo, u64Offset, 8);
FIDX_CHECK_OFFSET(FidxFrameInfo, u32ChunkOffset, 16);
FIDX_CHECK_OFFSET(FidxFrameInfo, u32ChunkNo, 20);
FIDX_CHECK_OFFSET(FidxFrameInfo, u32FrameSize, 24);

static_assert(sizeof(FidxCodecPri) == 56, "FidxCodecPri size");
FIDX_CHECK_OFFSET(FidxCodecPri, s32FieldPic, 0);
FIDX_CHECK_OFFSET(FidxCodecPri, s32PicHdrCnt, 4);
FIDX_CHECK_OFFSET(FidxCodecPri, s32Interlace, 8);
FIDX_CHECK_OFFSET(FidxCodecPri, s32FirstFieldType, 12);
FIDX_CHECK_OFFSET(FidxCodecPri, s32SecondFieldType, 16);
FIDX_CHECK_OFFSET(FidxCodecPri, s64SeqHdrOffset, 24);
FIDX_CHECK_OFFSET(FidxCodecPri, u32SeqHdrCnt, 32);
FIDX_CHECK_OFFSET(FidxCodecPri, s64BaseOffset, 40);
FIDX_CHECK_OFFSET(FidxCodecPri, u8EmitIFrameAtOnce, 48);

static_assert(sizeof(FidxStartCode) == 32, "FidxStartCode size");
FIDX_CHECK_OFFSET(FidxStartCode, u8Reserved, 0);
FIDX_CHECK_OFFSET(FidxStartCode, u8StartCode, 1);
FIDX_CHECK_OFFSET(FidxStartCode, au8Data, 2);
FIDX_CHECK_OFFSET(FidxStartCode, u64Offset, 16);
FIDX_CHECK_OFFSET(FidxStartCode, u32Pts, 24);

#endif
