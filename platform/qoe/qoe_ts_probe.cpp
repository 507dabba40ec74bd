// Describes a playlist by its first segment: the PAT and PMTs at its start
// give programs and streams, the first time stamp of the main stream the
// start time.  Reads a bounded prefix of the segment and validates every
// section by its CRC before it is used.
#include <cstring>
#include <map>
#include <vector>

#include "byte_cursor.h"
#include "qoe_internal.h"
#include "ts_descriptor_tags.h"
#include "ts_packet.h"

namespace qoe {
namespace {

constexpr size_t kPacketSize = 188;
using fmt::ts::kSyncByte;
constexpr size_t kProbeLimit = 1 << 20;
constexpr int32_t kReadChunk = static_cast<int32_t>(kPacketSize * 64);
constexpr uint16_t kPatPid = 0x0000;
constexpr uint16_t kNullPid = 0x1FFF;
constexpr size_t kMaxSectionBytes = 1024;
constexpr size_t kMaxPatPrograms = 64;
constexpr uint32_t kNoVideo = 0xFFFFFFFFu;

constexpr uint8_t kStreamTypePrivate = 0x06;

enum class Kind { kNone, kVideo, kAudio, kSubtitle };

struct Classified {
    Kind eKind;
    uint32_t u32Codec;
};

struct StreamTypeRow {
    uint8_t u8Type;
    Kind eKind;
    uint32_t u32Codec;
};

constexpr StreamTypeRow kStreamTypes[] = {
    {0x01, Kind::kVideo, FMT_VIDEO_MPEG2}, {0x02, Kind::kVideo, FMT_VIDEO_MPEG2},
    {0x10, Kind::kVideo, FMT_VIDEO_MPEG4}, {0x42, Kind::kVideo, FMT_VIDEO_AVS},
    {0x1B, Kind::kVideo, FMT_VIDEO_H264},  {0xEA, Kind::kVideo, FMT_VIDEO_VC1},
    {0x03, Kind::kAudio, FMT_AUDIO_MP3},   {0x04, Kind::kAudio, FMT_AUDIO_MP3},
    {0x0F, Kind::kAudio, FMT_AUDIO_AAC},   {0x11, Kind::kAudio, FMT_AUDIO_AAC},
    {0x12, Kind::kAudio, FMT_AUDIO_AAC},   {0x80, Kind::kAudio, FMT_AUDIO_TYPE_80},
    {0x81, Kind::kAudio, FMT_AUDIO_AC3},   {0x82, Kind::kAudio, FMT_AUDIO_DTS},
    {0x86, Kind::kAudio, FMT_AUDIO_DTS},   {0x8A, Kind::kAudio, FMT_AUDIO_DTS},
    {0x84, Kind::kAudio, FMT_AUDIO_EAC3},  {0xE6, Kind::kAudio, FMT_AUDIO_TYPE_E6},
};

using fmt::ByteCursor;
using fmt::LoadBe16;

uint32_t Crc32Mpeg(const uint8_t* pu8Data, size_t uSize)
{
    uint32_t u32Crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < uSize; ++i) {
        u32Crc ^= static_cast<uint32_t>(pu8Data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            u32Crc = (u32Crc & 0x80000000u) ? (u32Crc << 1) ^ 0x04C11DB7u : u32Crc << 1;
        }
    }
    return u32Crc;
}

// The part of a long section after its header and before its CRC, when the
// section is whole and its CRC holds.
bool SectionBody(const std::vector<uint8_t>& vSection, uint8_t u8TableId, ByteCursor* pstBody,
                 uint16_t* pu16TableIdExtension)
{
    if (vSection.size() < 12 || vSection[0] != u8TableId || (vSection[1] & 0x80) == 0 ||
        Crc32Mpeg(vSection.data(), vSection.size()) != 0) {
        return false;
    }
    *pu16TableIdExtension = LoadBe16(vSection.data() + 3);
    *pstBody = ByteCursor(vSection.data() + 8, vSection.size() - 12);
    return true;
}

// Collects one section on one PID from the packets that carry it.
class SectionAssembly {
public:
    // Feeds a packet payload; true once a whole section is held.
    bool Feed(const uint8_t* pu8Payload, size_t uSize, bool bUnitStart)
    {
        if (bDone_) {
            return true;
        }
        ByteCursor stPayload(pu8Payload, uSize);
        if (bUnitStart) {
            const uint8_t u8Pointer = stPayload.U8();
            stPayload.Skip(u8Pointer);
            if (!stPayload.Ok()) {
                return false;
            }
            vBytes_.assign(pu8Payload + (uSize - stPayload.Left()), pu8Payload + uSize);
            bStarted_ = true;
        } else if (bStarted_) {
            vBytes_.insert(vBytes_.end(), pu8Payload, pu8Payload + uSize);
        }
        return bStarted_ && CutSection();
    }

    const std::vector<uint8_t>& Section() const { return vBytes_; }
    // A whole section that did not validate: wait for the next one.
    void Restart()
    {
        bDone_ = false;
        bStarted_ = false;
        vBytes_.clear();
    }

private:
    bool CutSection()
    {
        if (vBytes_.size() < 3) {
            return false;
        }
        const size_t uTotal = 3 + (LoadBe16(vBytes_.data() + 1) & 0x0FFF);
        if (uTotal > kMaxSectionBytes) {
            Restart();
            return false;
        }
        if (vBytes_.size() < uTotal) {
            return false;
        }
        vBytes_.resize(uTotal);
        bDone_ = true;
        return true;
    }

    std::vector<uint8_t> vBytes_;
    bool bStarted_ = false;
    bool bDone_ = false;
};

struct PatEntry {
    uint16_t u16ProgramNumber;
    uint16_t u16PmtPid;
};

struct StreamEntry {
    uint16_t u16Pid;
    Classified stClass;
    char acLanguage[4];
    ByteCursor stSubtitling;  // the subtitling descriptor's entries
};

struct PmtState {
    PatEntry stEntry;
    SectionAssembly stAssembly;
    bool bParsed = false;
};

// Decides a private stream (0x06) by its descriptors: the first decisive tag
// ends the walk, a registration only decides until something later does.
Classified ClassifyPrivate(ByteCursor stDescriptors, ByteCursor* pstSubtitling)
{
    Classified stResult{Kind::kNone, 0};
    while (stDescriptors.Left() >= 2) {
        const uint8_t u8Tag = stDescriptors.U8();
        const uint8_t u8Length = stDescriptors.U8();
        ByteCursor stBody = stDescriptors.Sub(u8Length);
        if (!stDescriptors.Ok()) {
            break;
        }
        switch (u8Tag) {
        case fmt::ts_tag::kAc3: return {Kind::kAudio, FMT_AUDIO_AC3};
        case fmt::ts_tag::kEac3: return {Kind::kAudio, FMT_AUDIO_EAC3};
        case fmt::ts_tag::kDts: return {Kind::kAudio, FMT_AUDIO_DTS};
        case fmt::ts_tag::kSubtitling: *pstSubtitling = stBody; return {Kind::kSubtitle, FMT_SUB_DVB};
        case fmt::ts_tag::kRegistration:
            if (u8Length > 3) {
                const uint32_t u32Format = stBody.U32();
                if (u32Format == 0x41432D33u) {
                    stResult = {Kind::kAudio, FMT_AUDIO_AC3};
                } else if (u32Format == 0x44545331u || u32Format == 0x44545332u) {
                    stResult = {Kind::kAudio, FMT_AUDIO_DTS};
                }
            }
            break;
        default: break;
        }
    }
    return stResult;
}

bool HasTag(ByteCursor stDescriptors, uint8_t u8Wanted)
{
    while (stDescriptors.Left() >= 2) {
        const uint8_t u8Tag = stDescriptors.U8();
        stDescriptors.Skip(stDescriptors.U8());
        if (!stDescriptors.Ok()) {
            return false;
        }
        if (u8Tag == u8Wanted) {
            return true;
        }
    }
    return false;
}

// The last language descriptor's code, empty without one.
void ReadLanguage(ByteCursor stDescriptors, char (&acLanguage)[4])
{
    while (stDescriptors.Left() >= 2) {
        const uint8_t u8Tag = stDescriptors.U8();
        ByteCursor stBody = stDescriptors.Sub(stDescriptors.U8());
        if (!stDescriptors.Ok()) {
            return;
        }
        if (u8Tag == fmt::ts_tag::kLanguage && stBody.Left() >= 3) {
            for (int i = 0; i < 3; ++i) {
                acLanguage[i] = static_cast<char>(stBody.U8());
            }
            acLanguage[3] = '\0';
        }
    }
}

Classified ClassifyStream(uint8_t u8Type, ByteCursor stDescriptors, ByteCursor* pstSubtitling)
{
    if (u8Type == kStreamTypePrivate) {
        return ClassifyPrivate(stDescriptors, pstSubtitling);
    }
    for (const StreamTypeRow& stRow : kStreamTypes) {
        if (stRow.u8Type == u8Type) {
            return {stRow.eKind, stRow.u32Codec};
        }
    }
    return {Kind::kNone, 0};
}

class ProgramBuilder {
public:
    ProgramBuilder(FmtProgramInfo* pstProgram, uint16_t (*pau16PageIds)[2], uint32_t* pu32Vc1Extra)
        : pstProgram_(pstProgram), pau16PageIds_(pau16PageIds), pu32Vc1Extra_(pu32Vc1Extra)
    {
        std::memset(pstProgram_, 0, sizeof(*pstProgram_));
        pstProgram_->u32VideoPID = kNoVideo;
        pstProgram_->u32VideoFormat = FMT_VIDEO_UNKNOWN;
    }

    void Add(const StreamEntry& stStream)
    {
        switch (stStream.stClass.eKind) {
        case Kind::kVideo: AddVideo(stStream); break;
        case Kind::kAudio: AddAudio(stStream); break;
        case Kind::kSubtitle: AddSubtitles(stStream); break;
        case Kind::kNone: break;
        }
    }

    bool Counts() const { return pstProgram_->u32VideoPID != kNoVideo || pstProgram_->u32AudioStreamNum > 0; }

private:
    void AddVideo(const StreamEntry& stStream)
    {
        if (pstProgram_->u32VideoPID != kNoVideo) {
            return;
        }
        pstProgram_->u32VideoPID = stStream.u16Pid;
        pstProgram_->u32VideoFormat = stStream.stClass.u32Codec;
        if (stStream.stClass.u32Codec == FMT_VIDEO_VC1) {
            pu32Vc1Extra_[0] = 1;
            pu32Vc1Extra_[1] = 8;
            pstProgram_->u32VideoExtraDataSize = 8;
            pstProgram_->pu8VideoExtraData = reinterpret_cast<uint8_t*>(pu32Vc1Extra_);
        }
    }

    void AddAudio(const StreamEntry& stStream)
    {
        uint32_t& u32Count = pstProgram_->u32AudioStreamNum;
        if (u32Count >= QV_FORMAT_MAX_STREAM_NUM) {
            return;
        }
        for (uint32_t i = 0; i < u32Count; ++i) {
            if (pstProgram_->astAudioStream[i].u32PID == stStream.u16Pid) {
                return;
            }
        }
        FmtAudioInfo& stAudio = pstProgram_->astAudioStream[u32Count++];
        stAudio.u32PID = stStream.u16Pid;
        stAudio.u32Format = stStream.stClass.u32Codec;
        std::memcpy(stAudio.aszLanguage, stStream.acLanguage, sizeof(stStream.acLanguage));
    }

    // One record per 8-byte entry: language, type, composition and ancillary page.
    void AddSubtitles(const StreamEntry& stStream)
    {
        ByteCursor stEntries = stStream.stSubtitling;
        uint32_t& u32Count = pstProgram_->u32SubTitleNum;
        while (stEntries.Left() >= 8 && u32Count < QV_FORMAT_MAX_STREAM_NUM) {
            FmtSubtitleInfo& stSubtitle = pstProgram_->astSubTitle[u32Count];
            for (int i = 0; i < 3; ++i) {
                stSubtitle.aszLanguage[i] = static_cast<char>(stEntries.U8());
            }
            stEntries.Skip(1);
            uint16_t* pu16Pages = pau16PageIds_[u32Count];
            pu16Pages[0] = stEntries.U16();
            pu16Pages[1] = stEntries.U16();
            stSubtitle.u32PID = stStream.u16Pid;
            stSubtitle.bExtSubTitle = 0;
            stSubtitle.u32SubType = FMT_SUB_DVB;
            stSubtitle.u32ExtraDataSize = 4;
            stSubtitle.pu8ExtraData = reinterpret_cast<uint8_t*>(pu16Pages);
            std::memcpy(stSubtitle.aszFormat, "DVB_SUB", 8);
            ++u32Count;
        }
    }

    FmtProgramInfo* pstProgram_;
    uint16_t (*pau16PageIds_)[2];
    uint32_t* pu32Vc1Extra_;
};

// Walks packets until the PAT, every PMT it names and the first time stamp
// of the main stream are known.
class Prober {
public:
    Prober(FmtFileInfo* pstInfo, ProbeStorage* pstStorage) : pstInfo_(pstInfo), pstStorage_(pstStorage) {}

    void Packet(const uint8_t* pu8Packet)
    {
        const uint16_t u16Pid = static_cast<uint16_t>(fmt::ts::PacketPid(pu8Packet));
        const bool bUnitStart = (pu8Packet[1] & 0x40) != 0;
        const uint8_t u8Control = static_cast<uint8_t>(fmt::ts::AdaptationFieldControl(pu8Packet));
        if ((u8Control & 0x1) == 0 || u16Pid == kNullPid) {
            return;
        }
        size_t uOffset = 4;
        if (u8Control & 0x2) {
            uOffset += 1 + pu8Packet[4];
            if (uOffset >= kPacketSize) {
                return;
            }
        }
        const uint8_t* pu8Payload = pu8Packet + uOffset;
        const size_t uSize = kPacketSize - uOffset;
        if (u16Pid == kPatPid) {
            FeedPat(pu8Payload, uSize, bUnitStart);
        } else if (PmtState* pstPmt = PmtOn(u16Pid)) {
            FeedPmt(*pstPmt, pu8Payload, uSize, bUnitStart);
        } else if (bUnitStart) {
            NoteTimeStamp(u16Pid, pu8Payload, uSize);
        }
    }

    bool Done() const { return bProgramsDone_ && s64StartMs_ >= 0; }

    // Fills the programs; false when none has video or audio.
    bool Finish()
    {
        if (!bProgramsDone_ && !BuildPrograms()) {
            return false;
        }
        pstInfo_->s64StartTime = s64StartMs_;
        return pstInfo_->u32ProgramNum > 0;
    }

private:
    void FeedPat(const uint8_t* pu8Payload, size_t uSize, bool bUnitStart)
    {
        if (bHavePat_ || !stPat_.Feed(pu8Payload, uSize, bUnitStart)) {
            return;
        }
        ByteCursor stBody(nullptr, 0);
        uint16_t u16StreamId = 0;
        if (!SectionBody(stPat_.Section(), 0x00, &stBody, &u16StreamId)) {
            stPat_.Restart();
            return;
        }
        while (stBody.Left() >= 4 && vPmts_.size() < kMaxPatPrograms) {
            const uint16_t u16Program = stBody.U16();
            const uint16_t u16Pid = stBody.U16() & 0x1FFF;
            if (u16Program != 0) {  // program 0 names the network PID
                vPmts_.push_back(PmtState{{u16Program, u16Pid}, {}, false});
            }
        }
        bHavePat_ = true;
        CheckPrograms();
    }

    PmtState* PmtOn(uint16_t u16Pid)
    {
        for (PmtState& stPmt : vPmts_) {
            if (stPmt.stEntry.u16PmtPid == u16Pid && !stPmt.bParsed) {
                return &stPmt;
            }
        }
        return nullptr;
    }

    void FeedPmt(PmtState& stPmt, const uint8_t* pu8Payload, size_t uSize, bool bUnitStart)
    {
        if (!stPmt.stAssembly.Feed(pu8Payload, uSize, bUnitStart)) {
            return;
        }
        ByteCursor stBody(nullptr, 0);
        uint16_t u16Program = 0;
        if (!SectionBody(stPmt.stAssembly.Section(), 0x02, &stBody, &u16Program) ||
            u16Program != stPmt.stEntry.u16ProgramNumber) {
            // Another program's PMT on a shared PID, or a damaged one.
            stPmt.stAssembly.Restart();
            return;
        }
        stPmt.bParsed = true;
        CheckPrograms();
    }

    void CheckPrograms()
    {
        for (const PmtState& stPmt : vPmts_) {
            if (!stPmt.bParsed) {
                return;
            }
        }
        BuildPrograms();
        bProgramsDone_ = true;
    }

    bool BuildPrograms()
    {
        pstInfo_->u32ProgramNum = 0;
        for (const PmtState& stPmt : vPmts_) {
            if (pstInfo_->u32ProgramNum == QV_FORMAT_MAX_PROGRAM_NUM) {
                break;
            }
            if (stPmt.bParsed) {
                BuildProgram(stPmt.stAssembly.Section());
            }
        }
        if (pstInfo_->u32ProgramNum > 0) {
            const FmtProgramInfo& stFirst = pstInfo_->astProgramInfo[0];
            u32MainPid_ = stFirst.u32VideoPID != kNoVideo ? stFirst.u32VideoPID
                                                          : stFirst.astAudioStream[0].u32PID;
            auto it = mFirstPts_.find(u32MainPid_);
            if (it != mFirstPts_.end()) {
                s64StartMs_ = it->second;
            }
        }
        return pstInfo_->u32ProgramNum > 0;
    }

    void BuildProgram(const std::vector<uint8_t>& vSection)
    {
        ByteCursor stBody(nullptr, 0);
        uint16_t u16Program = 0;
        SectionBody(vSection, 0x02, &stBody, &u16Program);
        stBody.Skip(2);  // PCR PID
        const ByteCursor stProgramDescriptors = stBody.Sub(stBody.U16() & 0x0FFF);
        if (!stBody.Ok() || HasTag(stProgramDescriptors, fmt::ts_tag::kCa)) {
            return;  // scrambled programs cannot be played
        }
        const uint32_t u32Index = pstInfo_->u32ProgramNum;
        ProgramBuilder stBuilder(&pstInfo_->astProgramInfo[u32Index], pstStorage_->au16PageIds[u32Index],
                                 pstStorage_->au32Vc1Extra);
        while (stBody.Left() >= 5) {
            StreamEntry stStream{0, {Kind::kNone, 0}, {}, ByteCursor(nullptr, 0)};
            const uint8_t u8Type = stBody.U8();
            stStream.u16Pid = stBody.U16() & 0x1FFF;
            const ByteCursor stDescriptors = stBody.Sub(stBody.U16() & 0x0FFF);
            if (!stBody.Ok()) {
                break;
            }
            if (HasTag(stDescriptors, fmt::ts_tag::kCa)) {
                continue;
            }
            stStream.stClass = ClassifyStream(u8Type, stDescriptors, &stStream.stSubtitling);
            ReadLanguage(stDescriptors, stStream.acLanguage);
            stBuilder.Add(stStream);
        }
        if (stBuilder.Counts()) {
            ++pstInfo_->u32ProgramNum;
        }
    }

    void NoteTimeStamp(uint16_t u16Pid, const uint8_t* pu8Payload, size_t uSize)
    {
        if (mFirstPts_.count(u16Pid) || mFirstPts_.size() >= kMaxPatPrograms * 8) {
            return;
        }
        ByteCursor stPes(pu8Payload, uSize);
        if (stPes.U16() != 0x0000 || stPes.U8() != 0x01) {
            return;
        }
        stPes.Skip(4);  // stream_id, PES_packet_length, marker bits
        const uint8_t u8Flags = stPes.U8();
        stPes.Skip(1);
        if (!stPes.Ok() || (u8Flags & 0x80) == 0 || stPes.Left() < 5) {
            return;
        }
        const uint64_t u64Pts = fmt::ts::ReadPesTimeStamp(stPes);
        const int64_t s64Ms = static_cast<int64_t>(u64Pts / 90);
        mFirstPts_[u16Pid] = s64Ms;
        if (bProgramsDone_ && u16Pid == u32MainPid_) {
            s64StartMs_ = s64Ms;
        }
    }

    FmtFileInfo* pstInfo_;
    ProbeStorage* pstStorage_;
    SectionAssembly stPat_;
    bool bHavePat_ = false;
    std::vector<PmtState> vPmts_;
    bool bProgramsDone_ = false;
    uint32_t u32MainPid_ = kNoVideo;
    std::map<uint32_t, int64_t> mFirstPts_;
    int64_t s64StartMs_ = -1;
};

// A sync byte that the next packet's sync byte confirms, where that lies
// inside the bytes held.
bool PacketStartsAt(const uint8_t* pu8Bytes, size_t uHeld, size_t uPos)
{
    return pu8Bytes[uPos] == kSyncByte &&
           (uPos + 2 * kPacketSize > uHeld || pu8Bytes[uPos + kPacketSize] == kSyncByte);
}

}  // namespace

bool ProbeFirstSegment(Reader& stSegment, const std::string& sSegmentUrl, const StopSignal& stStop,
                       FmtFileInfo* pstInfo, ProbeStorage* pstStorage)
{
    Prober stProber(pstInfo, pstStorage);
    std::vector<uint8_t> vBuffer(static_cast<size_t>(kReadChunk) + kPacketSize);
    size_t uHeld = 0;
    size_t uTotal = 0;
    while (uTotal < kProbeLimit && !stProber.Done() && !stStop.Raised()) {
        const int32_t s32Got = stSegment.Read(vBuffer.data() + uHeld, kReadChunk);
        if (s32Got <= 0) {
            break;
        }
        uHeld += static_cast<size_t>(s32Got);
        uTotal += static_cast<size_t>(s32Got);
        size_t uPos = 0;
        while (uHeld - uPos >= kPacketSize) {
            if (!PacketStartsAt(vBuffer.data(), uHeld, uPos)) {
                ++uPos;  // lost sync: look for the next packet start
                continue;
            }
            stProber.Packet(vBuffer.data() + uPos);
            uPos += kPacketSize;
        }
        std::memmove(vBuffer.data(), vBuffer.data() + uPos, uHeld - uPos);
        uHeld -= uPos;
    }
    if (stStop.Raised()) {
        Log("probe of %s stopped", sSegmentUrl.c_str());
        return false;
    }
    if (!stProber.Finish()) {
        Log("no program with video or audio at the start of %s", sSegmentUrl.c_str());
        return false;
    }
    return true;
}

}  // namespace qoe
