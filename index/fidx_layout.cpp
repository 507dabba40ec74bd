// The frame index's records are shared with callers by layout; on the box
// (32-bit) every size and offset is part of the contract.
#include <cstddef>

#include "plugin/fmt_layout_check.h"

#include "format/pvr_index.h"

#if FMT_LAYOUT_OF_THE_BOX

static_assert(sizeof(FidxFrameInfo) == 32, "FidxFrameInfo size");
FMT_CHECK_OFFSET(FidxFrameInfo, u32FrameType, 0);
FMT_CHECK_OFFSET(FidxFrameInfo, s32Pts, 4);
FMT_CHECK_OFFSET(FidxFrameInfo, u64Offset, 8);
FMT_CHECK_OFFSET(FidxFrameInfo, u32ChunkOffset, 16);
FMT_CHECK_OFFSET(FidxFrameInfo, u32ChunkNo, 20);
FMT_CHECK_OFFSET(FidxFrameInfo, u32FrameSize, 24);

static_assert(sizeof(FidxCodecPri) == 56, "FidxCodecPri size");
FMT_CHECK_OFFSET(FidxCodecPri, s32FieldPic, 0);
FMT_CHECK_OFFSET(FidxCodecPri, s32PicHdrCnt, 4);
FMT_CHECK_OFFSET(FidxCodecPri, s32Interlace, 8);
FMT_CHECK_OFFSET(FidxCodecPri, s32FirstFieldType, 12);
FMT_CHECK_OFFSET(FidxCodecPri, s32SecondFieldType, 16);
FMT_CHECK_OFFSET(FidxCodecPri, s64SeqHdrOffset, 24);
FMT_CHECK_OFFSET(FidxCodecPri, u32SeqHdrCnt, 32);
FMT_CHECK_OFFSET(FidxCodecPri, s64BaseOffset, 40);
FMT_CHECK_OFFSET(FidxCodecPri, u8EmitIFrameAtOnce, 48);

static_assert(sizeof(FidxStartCode) == 32, "FidxStartCode size");
FMT_CHECK_OFFSET(FidxStartCode, u8Reserved, 0);
FMT_CHECK_OFFSET(FidxStartCode, u8StartCode, 1);
FMT_CHECK_OFFSET(FidxStartCode, au8Data, 2);
FMT_CHECK_OFFSET(FidxStartCode, u64Offset, 16);
FMT_CHECK_OFFSET(FidxStartCode, u32Pts, 24);

#endif
