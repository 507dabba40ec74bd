// Drives one demuxer from find to close over one in-memory file (see
// tests/support/demux_drive.h), with the plan taken from the input.
//
// Input: four control bytes, then the file.
//   byte 0: reads before the first seek (low 6 bits), fault bits (bit 6: the
//           protocol delivers at most 7 bytes a read, bit 7: seeks fail)
//   byte 1: seek time, in 1/255 of the duration (255: past the end)
//   byte 2: seek stream (bits 0-1: first subtitle, first audio, video, none),
//           seek mode (bit 2), a byte seek to the file's middle (bit 3)
//   byte 3: the character-set service's answers (bits 0-1: code type,
//           bits 2-4: conversion)
//
// Besides the sanitizers, every operation must answer as it may, and after
// close (or a failed open) no protocol handle may stay open.
#ifndef FMT_FUZZ_DEMUX_FUZZ_H
#define FMT_FUZZ_DEMUX_FUZZ_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "demux_drive.h"
#include "mem_protocol.h"

namespace fmt_fuzz {

constexpr size_t kControlBytes = 4;

inline fmt_test::DrivePlan PlanOf(const uint8_t* pu8Control, bool bSeekMayEnd)
{
    static const fmt_test::FakeConvert kConversions[] = {
        fmt_test::FakeConvert::kCopy,  fmt_test::FakeConvert::kUtf16Narrow,
        fmt_test::FakeConvert::kRepeat, fmt_test::FakeConvert::kShort,
        fmt_test::FakeConvert::kFail,  fmt_test::FakeConvert::kUpper,
        fmt_test::FakeConvert::kCopy,  fmt_test::FakeConvert::kCopy,
    };
    fmt_test::DrivePlan stPlan;
    stPlan.s32ReadsBeforeSeek = pu8Control[0] & 0x3F;
    stPlan.u8SeekFraction = pu8Control[1];
    stPlan.s32SeekStream = pu8Control[2] & 0x03;
    stPlan.s32SeekMode = (pu8Control[2] >> 2) & 0x01;
    stPlan.bSeekPos = (pu8Control[2] & 0x08) != 0;
    stPlan.bSeekMayEnd = bSeekMayEnd;
    stPlan.u32CodeType = 1u + (pu8Control[3] & 0x03u) % 3u;
    stPlan.eConvert = kConversions[(pu8Control[3] >> 2) & 0x07];
    return stPlan;
}

// pszUrl names the file (its extension matters to most finds).
inline int DriveDemuxer(const FmtDescriptor& stDemuxer, const char* pszUrl, const uint8_t* pu8Data,
                        size_t uSize, bool bSeekMayEnd = false)
{
    if (uSize < kControlBytes) {
        return 0;
    }
    fmt_test::MemReset();
    fmt_test::MemAddFile(pszUrl, std::vector<uint8_t>(pu8Data + kControlBytes, pu8Data + uSize));
    fmt_test::MemFaults stFaults;
    stFaults.s32MaxChunk = (pu8Data[0] & 0x40) != 0 ? 7 : 0;
    stFaults.bFailSeeks = (pu8Data[0] & 0x80) != 0;
    fmt_test::MemSetFaults(stFaults);
    const std::string problem = fmt_test::DriveDemuxer(
        stDemuxer.stDemuxerOps, pszUrl, fmt_test::MemProtocol(), PlanOf(pu8Data, bSeekMayEnd));
    if (!problem.empty() || fmt_test::MemOpenHandles() != 0) {
        __builtin_trap();
    }
    return 0;
}

}  // namespace fmt_fuzz

#endif
