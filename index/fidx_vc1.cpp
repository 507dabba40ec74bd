// VC-1 advanced profile: entry points, sequence headers and the picture
// types of frame, field and slice start codes.
#include "format/syntax_bits.h"
#include "index/fidx_bits.h"
#include "index/fidx_internal.h"

namespace fmt {
namespace fidx {
namespace {

constexpr uint8_t kSlice = 0x0B;
constexpr uint8_t kField = 0x0C;
constexpr uint8_t kFrame = 0x0D;
constexpr uint8_t kEntryPoint = 0x0E;
constexpr uint8_t kSequenceHeader = 0x0F;
constexpr uint8_t kLastFrameLevel = 0x1A;
constexpr uint8_t kUserData = 0xB2;

constexpr int32_t kEntryPointEntry = 0;
constexpr int32_t kSeqHdrEntry = 1;

constexpr int32_t kFcmProgressive = 0;
constexpr int32_t kFcmFrameInterlace = 2;
constexpr int32_t kFcmFieldInterlace = 3;
// A picture header counts when more than this many collected bits follow it.
constexpr int32_t kCountedHeaderTail = 32;

// The picture header: read from the unit's bits (escapes dropped) by
// ReadPictureBits, or, where the unit reads as it stands, from the byte
// after the value byte by Vc1PicHdrFrom, which serves ParseVc1PicHdr too.
// Bits past the collected bytes read as zeros, as from the stream reader,
// so the types and the field pair kept in the codec state are those the
// exported readers give.  All are defined next to those readers.
int32_t ReadPictureBits(FidxInstance& stInst, FidxCodecPri& stCodecPri, uint8_t u8Value);
int32_t Vc1PicHdrFrom(uint32_t u32Ahead, FidxCodecPri& stCodecPri, int32_t& s32Bits);

// A unit whose first eight bytes hold no 00 00 has no escape and no cut in
// its first seven bytes: they are the unit's, read as they stand.
bool ReadsAsItStands(const uint8_t* pu8Unit, int32_t s32Count)
{
    return s32Count >= 8 && !ZeroPairIn8(pu8Unit);
}

void ReadSequenceHeader(FidxInstance& stInst, FidxCodecPri& stCodecPri)
{
    RecordHeader(stInst, stInst.astHeader[kSeqHdrEntry], kScHeader);
    stInst.au8HeaderSeen[kSeqHdrEntry] = 1;

    ScBits stBits(stInst.au8ThisSC, stInst.s32ThisSCCount, true);
    // value, profile, level, colordiff_format, frmrtq_postproc,
    // bitrtq_postproc, postprocflag
    stBits.Skip(8 + 2 + 3 + 2 + 3 + 5 + 1);
    const uint32_t u32MaxCodedWidth = stBits.Bits(12);
    const uint32_t u32MaxCodedHeight = stBits.Bits(12);
    if (stBits.Failed()) {
        return;
    }
    PublishPictureSize((u32MaxCodedWidth + 1) * 2, (u32MaxCodedHeight + 1) * 2, true);
    stBits.Skip(1);  // pulldown
    const uint32_t u32Interlace = stBits.Flag();
    if (!stBits.Failed()) {
        stCodecPri.s32Interlace = static_cast<int32_t>(u32Interlace);
    }
}

uint32_t FrameTypeOf(FidxInstance& stInst, int32_t s32PicType)
{
    switch (s32PicType) {
    case SVR_VC1_PIC_I:
        if (stInst.au8HeaderSeen[kSeqHdrEntry] != 0) {
            stInst.au8HeaderSeen[kSeqHdrEntry] = 0;
            return SVR_FIDX_FRAME_I;
        }
        return SVR_FIDX_FRAME_P;
    case SVR_VC1_PIC_B:
        return SVR_FIDX_FRAME_B;
    default:
        return SVR_FIDX_FRAME_P;  // P, BI and skipped
    }
}

void CountPictureHeader(ScBits& stBits, FidxCodecPri& stCodecPri)
{
    if (stBits.BitsLeft() > kCountedHeaderTail) {
        stCodecPri.s32PicHdrCnt += 1;
    }
}

int32_t ReadPicture(FidxInstance& stInst, FidxCodecPri& stCodecPri, uint8_t u8Value)
{
    if (stInst.astHeader[kEntryPointEntry].u32State != kScEntryPoint ||
        stInst.astHeader[kSeqHdrEntry].u32State != kScHeader) {
        return -1;
    }
    if (u8Value == kField) {
        stCodecPri.s32FieldPic = 1;
    }
    int32_t s32PicType = -1;
    if (u8Value != kSlice && ReadsAsItStands(stInst.au8ThisSC, stInst.s32ThisSCCount)) {
        // The header lies in the byte after the value byte, and more than
        // kCountedHeaderTail bits of the unit follow it.
        int32_t s32Bits = 0;
        s32PicType = Vc1PicHdrFrom(stInst.au8ThisSC[1] >> 2, stCodecPri, s32Bits);
        stCodecPri.s32PicHdrCnt += 1;
    } else {
        s32PicType = ReadPictureBits(stInst, stCodecPri, u8Value);
    }
    if (s32PicType < 0) {
        return -1;
    }
    const uint32_t u32FrameType = FrameTypeOf(stInst, s32PicType);
    OpenFrame(stInst, u32FrameType,
              u32FrameType == SVR_FIDX_FRAME_I ? stInst.astHeader[kSeqHdrEntry] : stInst.stThisSC);
    return 0;
}

}  // namespace

int32_t AnalyseVc1(FidxInstance& stInst, FidxCodecPri* pstCodecPri)
{
    if (pstCodecPri == nullptr) {
        FIDX_MSG("code pri is null \n");
        return -1;
    }
    const uint8_t u8Value = stInst.au8ThisSC[0];
    if (u8Value != kUserData) {
        EndFrameAtThisSC(stInst);
    }
    if (u8Value <= kLastFrameLevel && u8Value != kSlice) {
        pstCodecPri->s32FieldPic = 0;
        pstCodecPri->s32PicHdrCnt = 0;
    }
    switch (u8Value) {
    case kEntryPoint:
        RecordHeader(stInst, stInst.astHeader[kEntryPointEntry], kScEntryPoint);
        return -1;
    case kSequenceHeader:
        ReadSequenceHeader(stInst, *pstCodecPri);
        return -1;
    case kSlice:
    case kField:
    case kFrame:
        return ReadPicture(stInst, *pstCodecPri, u8Value);
    default:
        return -1;
    }
}

}  // namespace fidx
}  // namespace fmt

namespace fmt {
namespace fidx {
namespace {

// FPTYPE: the types of the first and the second field.
constexpr int32_t kFieldPairs[8][2] = {
    {SVR_VC1_PIC_I, SVR_VC1_PIC_I},   {SVR_VC1_PIC_I, SVR_VC1_PIC_P},
    {SVR_VC1_PIC_P, SVR_VC1_PIC_I},   {SVR_VC1_PIC_P, SVR_VC1_PIC_P},
    {SVR_VC1_PIC_B, SVR_VC1_PIC_B},   {SVR_VC1_PIC_B, SVR_VC1_PIC_BI},
    {SVR_VC1_PIC_BI, SVR_VC1_PIC_B},  {SVR_VC1_PIC_BI, SVR_VC1_PIC_BI}};

// The advanced-profile picture header up to the picture type, over a reader
// of bits (a callable that takes a count and gives that many bits).  The
// exported readers read it from the stream reader, the index from the bytes
// it collected, with the same bits either way.
template <typename ReadBits>
int32_t ReadFcm(ReadBits& read)
{
    if (read(1) == 0) {
        return kFcmProgressive;
    }
    return read(1) == 0 ? kFcmFrameInterlace : kFcmFieldInterlace;
}

template <typename ReadBits>
int32_t ReadAdvPtype(ReadBits& read)
{
    if (read(1) == 0) {
        return SVR_VC1_PIC_P;
    }
    if (read(1) == 0) {
        return SVR_VC1_PIC_B;
    }
    if (read(1) == 0) {
        return SVR_VC1_PIC_I;
    }
    return read(1) == 0 ? SVR_VC1_PIC_BI : SVR_VC1_PIC_SKIPPED;
}

template <typename ReadBits>
int32_t ReadFieldPicHdr(ReadBits& read, FidxCodecPri* pstCodecPri)
{
    if (pstCodecPri == nullptr) {
        return -1;
    }
    const uint32_t u32FpType = read(3);
    pstCodecPri->s32FirstFieldType = kFieldPairs[u32FpType][0];
    pstCodecPri->s32SecondFieldType = kFieldPairs[u32FpType][1];
    return pstCodecPri->s32FieldPic == 1 ? pstCodecPri->s32SecondFieldType
                                         : pstCodecPri->s32FirstFieldType;
}

template <typename ReadBits>
int32_t ReadPicHdr(ReadBits& read, FidxCodecPri* pstCodecPri)
{
    if (pstCodecPri == nullptr) {
        return -1;
    }
    if (pstCodecPri->s32FieldPic == 1 && pstCodecPri->s32PicHdrCnt == 0) {
        return pstCodecPri->s32SecondFieldType;  // the second field of the pair
    }
    const int32_t s32Fcm = pstCodecPri->s32Interlace == 1 ? ReadFcm(read) : kFcmProgressive;
    if (s32Fcm == kFcmFieldInterlace) {
        return ReadFieldPicHdr(read, pstCodecPri);
    }
    return ReadAdvPtype(read);
}

// PTYPE by the four bits ahead: a run of up to four 1s, ended by a 0 unless
// it is four long.
struct PtypeCode {
    int32_t s32Type;
    int32_t s32Bits;
};
constexpr PtypeCode kP{SVR_VC1_PIC_P, 1};
constexpr PtypeCode kB{SVR_VC1_PIC_B, 2};
constexpr PtypeCode kI{SVR_VC1_PIC_I, 3};
constexpr PtypeCode kPtypeCodes[16] = {kP, kP, kP, kP, kP, kP, kP, kP,
                                       kB, kB, kB, kB, kI, kI,
                                       {SVR_VC1_PIC_BI, 4}, {SVR_VC1_PIC_SKIPPED, 4}};

// ReadPicHdr's syntax with each code taken from one look at the six bits
// ahead (u32Ahead, first bit highest) instead of bit by bit: FCM and PTYPE,
// or FCM and FPTYPE, fit in them.  s32Bits: the bits that coded it.
int32_t Vc1PicHdrFrom(uint32_t u32Ahead, FidxCodecPri& stCodecPri, int32_t& s32Bits)
{
    constexpr int32_t kAhead = 6;
    s32Bits = 0;
    if (stCodecPri.s32FieldPic == 1 && stCodecPri.s32PicHdrCnt == 0) {
        return stCodecPri.s32SecondFieldType;  // the second field of the pair
    }
    int32_t s32FcmBits = 0;
    if (stCodecPri.s32Interlace == 1) {
        const uint32_t u32Fcm = u32Ahead >> (kAhead - 2);  // 0x, 10 or 11
        if (u32Fcm == 3) {  // field interlace: FPTYPE follows
            const uint32_t u32FpType = (u32Ahead >> (kAhead - 5)) & 7;
            s32Bits = 5;
            stCodecPri.s32FirstFieldType = kFieldPairs[u32FpType][0];
            stCodecPri.s32SecondFieldType = kFieldPairs[u32FpType][1];
            return stCodecPri.s32FieldPic == 1 ? stCodecPri.s32SecondFieldType
                                               : stCodecPri.s32FirstFieldType;
        }
        s32FcmBits = u32Fcm == 2 ? 2 : 1;
    }
    const PtypeCode& stCode = kPtypeCodes[(u32Ahead >> (kAhead - 4 - s32FcmBits)) & 0xF];
    s32Bits = s32FcmBits + stCode.s32Bits;
    return stCode.s32Type;
}

// The picture header read from the unit's bits, escapes dropped: the type,
// or -1 when the unit ends before it.
int32_t ReadPictureBits(FidxInstance& stInst, FidxCodecPri& stCodecPri, uint8_t u8Value)
{
    ScBits stBits(stInst.au8ThisSC, stInst.s32ThisSCCount, true);
    stBits.Skip(8);
    int32_t s32PicType = -1;
    if (u8Value == kSlice) {
        stBits.Skip(9);  // SLICE_ADDR
        const uint32_t u32PicHeaderFlag = stBits.Flag();
        if (u32PicHeaderFlag != 0 && !stBits.Failed()) {
            s32PicType = ParseVc1PicHdr(stBits, stCodecPri);
        }
        stCodecPri.s32PicHdrCnt += 1;
        if (u32PicHeaderFlag == 0) {
            return -1;
        }
    } else {
        if (!stBits.Failed()) {
            s32PicType = ParseVc1PicHdr(stBits, stCodecPri);
        }
        CountPictureHeader(stBits, stCodecPri);
    }
    if (stBits.Failed() || stBits.BitsLeft() < 0) {
        return -1;
    }
    return s32PicType;
}

}  // namespace

int32_t ParseVc1PicHdr(ScBits& stBits, FidxCodecPri& stCodecPri)
{
    int32_t s32Bits = 0;
    const int32_t s32PicType = Vc1PicHdrFrom(stBits.Show(6), stCodecPri, s32Bits);
    stBits.UncheckedSkip(s32Bits);
    return s32PicType;
}

namespace {

// The exported readers' source.
struct StreamBits {
    TsBs* pstBs;
    uint32_t operator()(int32_t s32Count) const { return _SVR_u_v(pstBs, s32Count); }
};

}  // namespace

}  // namespace fidx
}  // namespace fmt

using fmt::fidx::StreamBits;

extern "C" {

FMT_EXPORT int32_t _SVR_Vc1DecFcm(TsBs* pstBs)
{
    StreamBits read{pstBs};
    return fmt::fidx::ReadFcm(read);
}

FMT_EXPORT int32_t _SVR_Vc1DecAdvPtype(TsBs* pstBs)
{
    StreamBits read{pstBs};
    return fmt::fidx::ReadAdvPtype(read);
}

FMT_EXPORT int32_t _SVR_Vc1ParseAdvFramePicHdr(TsBs* pstBs) { return _SVR_Vc1DecAdvPtype(pstBs); }

FMT_EXPORT int32_t _SVR_Vc1ParseAdvFieldPicHdr(TsBs* pstBs, FidxCodecPri* pstCodecPri)
{
    StreamBits read{pstBs};
    return fmt::fidx::ReadFieldPicHdr(read, pstCodecPri);
}

FMT_EXPORT int32_t _SVR_Vc1ParseAdvPicHdr(TsBs* pstBs, FidxCodecPri* pstCodecPri)
{
    StreamBits read{pstBs};
    return fmt::fidx::ReadPicHdr(read, pstCodecPri);
}

}  // extern "C"
