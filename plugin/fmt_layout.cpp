// The player reads these records by layout; on the box (32-bit) every size
// and offset is part of the contract.
#include <cstddef>

#include "plugin/fmt_layout_check.h"

#include "fmt_internal.h"

#if FMT_LAYOUT_OF_THE_BOX

static_assert(sizeof(FmtDescriptor) == 104, "FmtDescriptor is 26 words");
FMT_CHECK_OFFSET(FmtDescriptor, pszLibName, 0);
FMT_CHECK_OFFSET(FmtDescriptor, pszFmtList, 4);
FMT_CHECK_OFFSET(FmtDescriptor, pszProtocolList, 8);
FMT_CHECK_OFFSET(FmtDescriptor, u32Version, 12);
FMT_CHECK_OFFSET(FmtDescriptor, pszDescription, 16);
FMT_CHECK_OFFSET(FmtDescriptor, s32HostValue, 20);
FMT_CHECK_OFFSET(FmtDescriptor, stDemuxerOps.fmt_find, 24);
FMT_CHECK_OFFSET(FmtDescriptor, stDemuxerOps.fmt_open, 28);
FMT_CHECK_OFFSET(FmtDescriptor, stDemuxerOps.fmt_find_stream, 32);
FMT_CHECK_OFFSET(FmtDescriptor, stDemuxerOps.fmt_getinfo, 36);
FMT_CHECK_OFFSET(FmtDescriptor, stDemuxerOps.fmt_read, 40);
FMT_CHECK_OFFSET(FmtDescriptor, stDemuxerOps.fmt_free, 44);
FMT_CHECK_OFFSET(FmtDescriptor, stDemuxerOps.fmt_invoke, 48);
FMT_CHECK_OFFSET(FmtDescriptor, stDemuxerOps.fmt_seek_pts, 52);
FMT_CHECK_OFFSET(FmtDescriptor, stDemuxerOps.fmt_seek_pos, 56);
FMT_CHECK_OFFSET(FmtDescriptor, stDemuxerOps.fmt_close, 60);
FMT_CHECK_OFFSET(FmtDescriptor, stProtocolOps.url_find, 64);
FMT_CHECK_OFFSET(FmtDescriptor, stProtocolOps.url_open, 68);
FMT_CHECK_OFFSET(FmtDescriptor, stProtocolOps.url_read, 72);
FMT_CHECK_OFFSET(FmtDescriptor, stProtocolOps.url_seek, 76);
FMT_CHECK_OFFSET(FmtDescriptor, stProtocolOps.url_close, 80);
FMT_CHECK_OFFSET(FmtDescriptor, stProtocolOps.url_read_seek, 84);
FMT_CHECK_OFFSET(FmtDescriptor, stProtocolOps.url_invoke, 88);
FMT_CHECK_OFFSET(FmtDescriptor, pstNext, 92);
FMT_CHECK_OFFSET(FmtDescriptor, u32Reserved, 96);
FMT_CHECK_OFFSET(FmtDescriptor, u32HostParam, 100);
static_assert(sizeof(DemuxerOps) == 40, "ten demuxer slots");
static_assert(sizeof(ProtocolOps) == 28, "seven protocol slots");

static_assert(sizeof(FmtHandle) == 8, "FmtHandle is two words");
FMT_CHECK_OFFSET(FmtHandle, pstDescriptor, 0);
FMT_CHECK_OFFSET(FmtHandle, hPrivate, 4);

static_assert(sizeof(FmtFileInfo) == 27000, "FmtFileInfo size");
FMT_CHECK_OFFSET(FmtFileInfo, u32SourceType, 0);
FMT_CHECK_OFFSET(FmtFileInfo, s64FileSize, 8);
FMT_CHECK_OFFSET(FmtFileInfo, s64StartTime, 16);
FMT_CHECK_OFFSET(FmtFileInfo, s64Duration, 24);
FMT_CHECK_OFFSET(FmtFileInfo, u32Bitrate, 32);
FMT_CHECK_OFFSET(FmtFileInfo, aszFileName, 36);
FMT_CHECK_OFFSET(FmtFileInfo, aszAlbum, 548);
FMT_CHECK_OFFSET(FmtFileInfo, aszTitle, 1060);
FMT_CHECK_OFFSET(FmtFileInfo, aszArtist, 1572);
FMT_CHECK_OFFSET(FmtFileInfo, aszGenre, 2084);
FMT_CHECK_OFFSET(FmtFileInfo, aszComment, 2596);
FMT_CHECK_OFFSET(FmtFileInfo, aszYear, 3108);
FMT_CHECK_OFFSET(FmtFileInfo, u32ProgramNum, 3116);
FMT_CHECK_OFFSET(FmtFileInfo, astProgramInfo, 3120);

static_assert(sizeof(FmtProgramInfo) == 4776, "FmtProgramInfo size");
FMT_CHECK_OFFSET(FmtProgramInfo, u32VideoPID, 0);
FMT_CHECK_OFFSET(FmtProgramInfo, u32VideoFormat, 4);
FMT_CHECK_OFFSET(FmtProgramInfo, u16Width, 8);
FMT_CHECK_OFFSET(FmtProgramInfo, u16Height, 10);
FMT_CHECK_OFFSET(FmtProgramInfo, u32VideoExtraDataSize, 20);
FMT_CHECK_OFFSET(FmtProgramInfo, pu8VideoExtraData, 24);
FMT_CHECK_OFFSET(FmtProgramInfo, u32AudioStreamNum, 32);
FMT_CHECK_OFFSET(FmtProgramInfo, astAudioStream, 36);
FMT_CHECK_OFFSET(FmtProgramInfo, u32SubTitleNum, 1700);
FMT_CHECK_OFFSET(FmtProgramInfo, astSubTitle, 1704);

static_assert(sizeof(FmtAudioInfo) == 52, "FmtAudioInfo size");
FMT_CHECK_OFFSET(FmtAudioInfo, u32PID, 0);
FMT_CHECK_OFFSET(FmtAudioInfo, u32Format, 4);
FMT_CHECK_OFFSET(FmtAudioInfo, u32SampleRate, 12);
FMT_CHECK_OFFSET(FmtAudioInfo, u16BitPerSample, 16);
FMT_CHECK_OFFSET(FmtAudioInfo, u16Channels, 18);
FMT_CHECK_OFFSET(FmtAudioInfo, u32Bitrate, 24);
FMT_CHECK_OFFSET(FmtAudioInfo, aszLanguage, 32);

static_assert(sizeof(FmtSubtitleInfo) == 96, "FmtSubtitleInfo size");
FMT_CHECK_OFFSET(FmtSubtitleInfo, u32PID, 0);
FMT_CHECK_OFFSET(FmtSubtitleInfo, bExtSubTitle, 4);
FMT_CHECK_OFFSET(FmtSubtitleInfo, u32SubType, 8);
FMT_CHECK_OFFSET(FmtSubtitleInfo, aszLanguage, 12);
FMT_CHECK_OFFSET(FmtSubtitleInfo, u16BitmapWidth, 44);
FMT_CHECK_OFFSET(FmtSubtitleInfo, u16BitmapHeight, 46);
FMT_CHECK_OFFSET(FmtSubtitleInfo, u32ExtraDataSize, 52);
FMT_CHECK_OFFSET(FmtSubtitleInfo, pu8ExtraData, 56);
FMT_CHECK_OFFSET(FmtSubtitleInfo, u32CodeType, 60);
FMT_CHECK_OFFSET(FmtSubtitleInfo, aszFormat, 64);

static_assert(sizeof(FmtFrame) == 56, "FmtFrame size");
FMT_CHECK_OFFSET(FmtFrame, u32FrameType, 0);
FMT_CHECK_OFFSET(FmtFrame, u32StreamPID, 4);
FMT_CHECK_OFFSET(FmtFrame, u32Flag, 8);
FMT_CHECK_OFFSET(FmtFrame, u32DataLen, 12);
FMT_CHECK_OFFSET(FmtFrame, pu8Data, 16);
FMT_CHECK_OFFSET(FmtFrame, s64Pts, 32);
FMT_CHECK_OFFSET(FmtFrame, s64Pos, 40);
FMT_CHECK_OFFSET(FmtFrame, u32Duration, 48);
FMT_CHECK_OFFSET(FmtFrame, u32FrameRate, 52);

static_assert(sizeof(CharsetOps) == 24, "six service slots");

#endif
