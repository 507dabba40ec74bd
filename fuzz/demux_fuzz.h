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
//           bits 2-4: conversion), the code type that command 3 sets after
//           the seeks where the target asks for that step (bits 5-6)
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

// What a target adds to the common drive.
struct DriveSteps {
    bool bSeekMayEnd = false;        // a seek at or past the last frame may end the stream
    bool bCodeTypeCommand = false;   // command 3 after the seeks (byte 3, bits 5-6)
    bool bSeekEverySubtitle = false; // the seeks in each subtitle stream, not the chosen one
};

inline fmt_test::DrivePlan PlanOf(const uint8_t* pu8Control, const DriveSteps& stSteps)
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
    stPlan.bSeekMayEnd = stSteps.bSeekMayEnd;
    stPlan.u32CodeType = 1u + (pu8Control[3] & 0x03u) % 3u;
    stPlan.eConvert = kConversions[(pu8Control[3] >> 2) & 0x07];
    stPlan.bSeekEverySubtitle = stSteps.bSeekEverySubtitle;
    stPlan.u32CodeTypeCommand = stSteps.bCodeTypeCommand ? 1u + ((pu8Control[3] >> 5) & 0x03u) : 0u;
    return stPlan;
}

// Drives the files the target has registered with MemAddFile, pszUrl the one
// opened, under the faults and plan of the control bytes.
inline int DriveRegistered(const FmtDescriptor& stDemuxer, const char* pszUrl, const uint8_t* pu8Control,
                           const DriveSteps& stSteps)
{
    fmt_test::MemFaults stFaults;
    stFaults.s32MaxChunk = (pu8Control[0] & 0x40) != 0 ? 7 : 0;
    stFaults.bFailSeeks = (pu8Control[0] & 0x80) != 0;
    fmt_test::MemSetFaults(stFaults);
    const std::string problem = fmt_test::DriveDemuxer(
        stDemuxer.stDemuxerOps, pszUrl, fmt_test::MemProtocol(), PlanOf(pu8Control, stSteps));
    if (!problem.empty() || fmt_test::MemOpenHandles() != 0) {
        __builtin_trap();
    }
    return 0;
}

// pszUrl names the file (its extension matters to most finds).
inline int DriveDemuxer(const FmtDescriptor& stDemuxer, const char* pszUrl, const uint8_t* pu8Data,
                        size_t uSize, const DriveSteps& stSteps = DriveSteps{})
{
    if (uSize < kControlBytes) {
        return 0;
    }
    fmt_test::MemReset();
    fmt_test::MemAddFile(pszUrl, std::vector<uint8_t>(pu8Data + kControlBytes, pu8Data + uSize));
    return DriveRegistered(stDemuxer, pszUrl, pu8Data, stSteps);
}

}  // namespace fmt_fuzz

#endif
