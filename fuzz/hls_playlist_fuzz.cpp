// Playlists and their first segment come from outside: the adapter parses,
// describes, reads and seeks through whatever they hold without reading or
// writing out of bounds, and closes every handle it opened.
#include <cstdlib>
#include <string>
#include <vector>

#include "mem_protocol.h"
#include "qoe_stream_target.h"
#include "section_builder.h"
#include "ts_packet_writer.h"

namespace {

// Input: the playlist, then optionally this marker and the bytes of every segment.
constexpr const char* kSegmentMarker = "\n--SEGMENT--\n";
const char* const kSegmentNames[] = {"f/seg0.ts", "f/seg1.ts", "f/v/seg.ts", "f/v/index.m3u8"};
// The AES-128 key of the encrypted seeds, and a playable variant that a
// master playlist's fallback can reach.
constexpr const char* kKeyName = "f/key.bin";
constexpr const char* kKey = "0123456789abcdef";
constexpr const char* kVariantName = "f/v/media.m3u8";
constexpr const char* kVariant = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nseg.ts\n#EXT-X-ENDLIST\n";

std::vector<uint8_t> DefaultSegment()
{
    std::vector<uint8_t> vSegment = fmt_test::SectionPackets(0, fmt_test::BuildPat(1, {{1, 0x1000}}));
    fmt_test::PmtSpec stPmt;
    stPmt.streams = {{0x1B, 0x100, {}}, {0x0F, 0x101, {}}};
    const std::vector<uint8_t> vPmt = fmt_test::SectionPackets(0x1000, fmt_test::BuildPmt(stPmt));
    vSegment.insert(vSegment.end(), vPmt.begin(), vPmt.end());
    const std::vector<uint8_t> vPes = fmt_test::PesStartPacket(0x100, 0xE0, 90000);
    vSegment.insert(vSegment.end(), vPes.begin(), vPes.end());
    return vSegment;
}

void Play(QOE_HANDLE hAdapter)
{
    FmtFileInfo stInfo;
    if (QOE_STREAM_TARGET_FileInfo(hAdapter, &stInfo) != 0 || stInfo.u32ProgramNum > QV_FORMAT_MAX_PROGRAM_NUM) {
        std::abort();
    }
    const int64_t as64Seeks[] = {-1, 0, stInfo.s64Duration / 2, stInfo.s64Duration};
    for (int64_t s64Time : as64Seeks) {
        QOE_STREAM_TARGET_Seek(hAdapter, 0, s64Time);
        for (int i = 0; i < 8; ++i) {
            FmtFrame stFrame{};
            const int32_t s32Ret = QOE_STREAM_TARGET_ReadData(hAdapter, &stFrame);
            if (s32Ret == -2) {
                break;
            }
            if (s32Ret == 0) {
                if (stFrame.u32DataLen == 0 || stFrame.u32DataLen > QOE_STREAM_BLOCK_SIZE) {
                    std::abort();
                }
                QOE_STREAM_TARGET_Free(hAdapter, &stFrame);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pu8Data, size_t uSize)
{
    const std::string sInput(reinterpret_cast<const char*>(pu8Data), uSize);
    const size_t uMarker = sInput.find(kSegmentMarker);
    const std::string sPlaylist = sInput.substr(0, uMarker);
    std::vector<uint8_t> vSegment = DefaultSegment();
    if (uMarker != std::string::npos) {
        const std::string sSegment = sInput.substr(uMarker + std::string(kSegmentMarker).size());
        vSegment.assign(sSegment.begin(), sSegment.end());
    }
    fmt_test::MemReset();
    fmt_test::MemAddFile("f/index.m3u8", sPlaylist);
    for (const char* pszName : kSegmentNames) {
        fmt_test::MemAddFile(pszName, vSegment);
    }
    fmt_test::MemAddFile(kKeyName, std::string(kKey));
    fmt_test::MemAddFile(kVariantName, std::string(kVariant));
    QOE_HANDLE hAdapter = 0;
    if (QOE_STREAM_TARGET_Init(&hAdapter, fmt_test::MemProtocol(), nullptr, 0) != 0) {
        std::abort();
    }
    if (QOE_STREAM_TARGET_OpenUrl(hAdapter, "f/index.m3u8") == 0) {
        Play(hAdapter);
    }
    QOE_STREAM_TARGET_UnInit(hAdapter);
    if (fmt_test::MemOpenHandles() != 0) {
        std::abort();
    }
    return 0;
}
