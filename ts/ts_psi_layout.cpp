// Callers outside the library fill and read the bit-reader state and the
// section records by layout; on the box (32-bit) every size and offset below
// is part of that contract.
#include <cstddef>

#include "plugin/fmt_layout_check.h"

#include "format/ts_bits.h"
#include "format/ts_psi.h"

#if FMT_LAYOUT_OF_THE_BOX

static_assert(sizeof(TsBs) == 28, "TsBs size");
FMT_CHECK_OFFSET(TsBs, pu32Head, 0);
FMT_CHECK_OFFSET(TsBs, pu32Tail, 4);
FMT_CHECK_OFFSET(TsBs, u32BufA, 8);
FMT_CHECK_OFFSET(TsBs, u32BufB, 12);
FMT_CHECK_OFFSET(TsBs, s32TotalLen, 16);
FMT_CHECK_OFFSET(TsBs, s32BufPos, 20);
FMT_CHECK_OFFSET(TsBs, s32TotalPos, 24);

static_assert(sizeof(DescItem) == 12, "DescItem size");
FMT_CHECK_OFFSET(DescItem, u32Len, 4);
FMT_CHECK_OFFSET(DescItem, pu8Data, 8);

static_assert(sizeof(PatInfo) == 412, "PatInfo size");
FMT_CHECK_OFFSET(PatInfo, u16TsId, 4);
FMT_CHECK_OFFSET(PatInfo, u32ProgNum, 8);
FMT_CHECK_OFFSET(PatInfo, astProg, 12);

static_assert(sizeof(PmtStream) == 156, "PmtStream size");
FMT_CHECK_OFFSET(PmtStream, u32StreamType, 4);
FMT_CHECK_OFFSET(PmtStream, u32DescNum, 8);
FMT_CHECK_OFFSET(PmtStream, astDesc, 12);
static_assert(sizeof(PmtInfo) == 3280, "PmtInfo size");
FMT_CHECK_OFFSET(PmtInfo, u16PcrPid, 4);
FMT_CHECK_OFFSET(PmtInfo, u16ProgNum, 6);
FMT_CHECK_OFFSET(PmtInfo, u32DescNum, 8);
FMT_CHECK_OFFSET(PmtInfo, astDesc, 12);
FMT_CHECK_OFFSET(PmtInfo, u32StreamNum, 156);
FMT_CHECK_OFFSET(PmtInfo, astStream, 160);

static_assert(sizeof(CatInfo) == 68, "CatInfo size");
FMT_CHECK_OFFSET(CatInfo, astDesc, 8);

static_assert(sizeof(NitTs) == 152, "NitTs size");
static_assert(sizeof(NitInfo) == 15456, "NitInfo size");
FMT_CHECK_OFFSET(NitInfo, u16NetworkId, 4);
FMT_CHECK_OFFSET(NitInfo, astDesc, 12);
FMT_CHECK_OFFSET(NitInfo, u32TsNum, 252);
FMT_CHECK_OFFSET(NitInfo, astTs, 256);

static_assert(sizeof(SdtService) == 144, "SdtService size");
FMT_CHECK_OFFSET(SdtService, u32FreeCaMode, 16);
FMT_CHECK_OFFSET(SdtService, astDesc, 24);
static_assert(sizeof(SdtInfo) == 14412, "SdtInfo size");
FMT_CHECK_OFFSET(SdtInfo, u16OrigNetworkId, 6);
FMT_CHECK_OFFSET(SdtInfo, astService, 12);

static_assert(sizeof(BatTs) == 104, "BatTs size");
static_assert(sizeof(BatInfo) == 10512, "BatInfo size");
FMT_CHECK_OFFSET(BatInfo, u32TsNum, 108);
FMT_CHECK_OFFSET(BatInfo, astTs, 112);

static_assert(sizeof(EitEvent) == 268, "EitEvent size");
FMT_CHECK_OFFSET(EitEvent, u32DescNum, 24);
FMT_CHECK_OFFSET(EitEvent, astDesc, 28);
static_assert(sizeof(EitInfo) == 26816, "EitInfo size");
FMT_CHECK_OFFSET(EitInfo, u8SegLastSectionNum, 4);
FMT_CHECK_OFFSET(EitInfo, u8LastTableId, 5);
FMT_CHECK_OFFSET(EitInfo, u16ServiceId, 6);
FMT_CHECK_OFFSET(EitInfo, u16OrigNetworkId, 10);
FMT_CHECK_OFFSET(EitInfo, u32EventNum, 12);
FMT_CHECK_OFFSET(EitInfo, astEvent, 16);

static_assert(sizeof(TdtInfo) == 8, "TdtInfo size");
static_assert(sizeof(TotInfo) == 20, "TotInfo size");
FMT_CHECK_OFFSET(TotInfo, u32Utc, 4);
FMT_CHECK_OFFSET(TotInfo, stDesc, 8);

#endif
