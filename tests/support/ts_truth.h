// Independent reading of a transport-stream file for tests: the key frames
// of one video PID with their PTS and the file positions where the frame
// index lets them begin and end.  It reassembles the PES payload itself and
// applies the key-frame rules of each standard in the simplest form.
#ifndef FMT_TESTS_TS_TRUTH_H
#define FMT_TESTS_TS_TRUTH_H

#include <cstdint>
#include <vector>

#include "ts_muxer.h"

namespace fmt_test {

enum class TsTruthCodec { Mpeg2, H264, Mpeg4, Hevc };

// Key frames in file order; s64End is -1 for one that the file's end cuts.
std::vector<TsKeyFrameTruth> ScanKeyFrames(const std::vector<uint8_t>& file, uint16_t u16Pid,
                                           TsTruthCodec codec, uint32_t u32PacketSize = 188);

// The PES headers with a PTS of a PID, in file order; for an index on audio
// they are the key frames: each begins and ends at its header (the 00 of
// 00 00 01).
std::vector<TsKeyFrameTruth> ScanPesHeaders(const std::vector<uint8_t>& file, uint16_t u16Pid,
                                            uint32_t u32PacketSize = 188);

// Where the PES of a PID end in time: the latest PTS plus one frame of the
// given length, in ticks; a PTS below the first one is taken as past a wrap
// of the 33-bit counter.  -1 when the PID has no PES with a PTS.
int64_t ScanPesEnd(const std::vector<uint8_t>& file, uint16_t u16Pid, int64_t s64FrameTicks,
                   uint32_t u32PacketSize = 188);

// The first video PID that the PMT lists, with its stream_type; 0 when none.
uint16_t FindVideoPid(const std::vector<uint8_t>& file, uint8_t* pu8StreamType = nullptr);

std::vector<uint8_t> ReadFileBytes(const std::string& path);

}  // namespace fmt_test

#endif
