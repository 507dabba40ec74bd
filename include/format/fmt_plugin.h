/**
 * @file fmt_plugin.h
 * Host interface of the format plug-in library.
 *
 * The player reads every record in this header by its layout.  On the box
 * (32-bit, little-endian) sizes and offsets are fixed (the library's build
 * checks them on every 32-bit target); on a 64-bit build the same
 * declarations compile with natural pointer sizes.
 *
 * @par Entry
 * The host knows one symbol, ::g_stFormat_entry.  Its DemuxerOps (words 6 to
 * 15) find a demuxer for a URL and forward every later call to it; its
 * ProtocolOps (words 16 to 21) open local files.  Through the entry the
 * handle of every call is the FmtHandle that fmt_open stored; through a
 * demuxer's own descriptor (::g_stMp3_demuxer, which the entry does not
 * reach) it is that demuxer's private handle.  Each demuxer's descriptor
 * is g_st<Format>_demuxer, declared here for every row of the list of
 * demuxers in fmt_demuxer_list.h.  Nothing needs starting or stopping: there
 * is no initialiser and no global close.
 *
 * @par Results
 * Every operation answers 0 for success and -1 for failure, also for a null
 * handle or pointer argument.  fmt_read answers -2 at the end of the stream
 * (nothing filled); the MP3 demuxer's fmt_seek_pts answers -2 for a time at
 * or after its last frame.  fmt_seek_pos answers the new position (64 bits)
 * or -1.  A text subtitle Read that fails has already stepped past the bad
 * cue, so the next Read goes on.  No C++ exception leaves the library.
 *
 * @par Order of calls
 * -# fmt_find (by the URL's text and extension; cheap), then fmt_open.
 * -# Text subtitle files: command ::FMT_INVOKE_SET_CHARSET (6) with the
 *    host's CharsetOps (the table must outlive the handle) and
 *    ::FMT_INVOKE_SET_OUT_CODETYPE (7), before fmt_find_stream.
 * -# fmt_find_stream: finds the streams and completes the file information
 *    (for a subtitle file it identifies the code type; command
 *    ::FMT_INVOKE_SET_CODETYPE (3) may override it afterwards).
 * -# fmt_getinfo: copies the whole FmtFileInfo.  Its extra-data pointers
 *    stay the handle's and are valid until fmt_close.
 * -# fmt_read, and fmt_free after each frame that was filled; fmt_seek_pts
 *    or fmt_seek_pos at any time after fmt_find_stream; fmt_invoke at any
 *    time after fmt_open.
 * -# fmt_close releases the handle and everything it owns.
 *
 * @par Frames: who owns them, what Free does
 * Hand fmt_read a zero-filled FmtFrame (as fmt_free leaves it).  The MP3,
 * transport-stream and IDX demuxers allocate pu8Data in Read and free it in
 * Free.  The text subtitle demuxers (SRT, LRC, ASS/SSA, SAMI, SUB family)
 * point pu8Data into a buffer of the handle that the next Read on the same
 * handle overwrites; Free does not free it.  The OTT demuxer hands Free to
 * its stream adapter.  fmt_free always clears all of the frame.
 *
 * @par Seeking
 * fmt_seek_pts (stream identifier, time in ms, mode): the stream identifier
 * is the u32PID of a stream record (FmtAudioInfo, FmtSubtitleInfo or the
 * programme's u32VideoPID).  The transport-stream demuxer seeks on that
 * stream to a key frame, and its next Read returns a block of type
 * ::FMT_FRAME_TS_SEEK_DATA carrying that PID and time; the IDX demuxer makes
 * it the current subtitle stream; the others ignore it.  Time 0 goes back
 * to the start.  The mode is read only by the MP3 demuxer: 0 and 3 take the
 * frame that contains the time (or the next one), 1 the last frame that
 * starts at or before it; any other mode answers -1.  fmt_seek_pos (offset,
 * origin 0 start / 1 current / 2 end) is served by the transport-stream and
 * MP3 demuxers only; the others answer -1.
 *
 * @par Stream identifiers
 * MPEG transport-stream PIDs where the source has them; ::FMT_INVALID_PID
 * (0x1FFF) means none.  A subtitle file's one stream is 0x1FFF, stream n of
 * an IDX file 0x1FFF + n, an MP3 file's audio 0.  A programme without video
 * has u32VideoPID 0xFFFFFFFF.  All times are milliseconds.
 *
 * @par Code types
 * A code type is the host's number for a character encoding: the library
 * takes it from CharsetOps.getCodeType (the whole file is identified) or
 * from command 3, passes it to CharsetOps.convert, and asks
 * CharsetOps.getStreamType how to read its lines (::SVR_SUB_STREAM_UTF8,
 * ::SVR_SUB_STREAM_UTF16LE, ::SVR_SUB_STREAM_UTF16BE; any other stream type
 * is single-byte text).  0 stands for a code type that was not identified.
 * The numbers themselves are the host's.
 *
 * @par Threads
 * The library takes no locks.  Make the first find or open call before the
 * library is used from several threads (the registries are linked then).
 * Use each handle from one thread at a time.  One exception: command
 * ::FMT_INVOKE_PRE_CLOSE (0) may come from another thread to end a
 * transport-stream fmt_find_stream or fmt_seek_pts in progress (it only
 * raises flags the running work polls).  The transport-stream demuxer
 * runs a feeding thread of its own inside its fmt_find_stream, and its
 * probing uses a frame index of static memory: one transport-stream handle
 * discovers or seeks at a time.
 *
 * @par The host word
 * Before opening, the host may write a word into u32HostParam (word 25) of
 * ::g_stFormat_entry; every open copies it into the chosen demuxer's
 * descriptor.  The transport-stream demuxer takes its high 16 bits as the
 * hardware demultiplexer id and its low 16 bits as the TS buffer port; the
 * text subtitle demuxers pass it to CharsetOps.getCodeType (at
 * fmt_find_stream, so an open of another file in between changes what a
 * subtitle file's discovery sees).
 *
 * @par Versions
 * ::FMT_VERSION is the interface's version word in every descriptor;
 * ::FMT_PACKAGE_VERSION is this package's release.
 */
#ifndef FORMAT_FMT_PLUGIN_H
#define FORMAT_FMT_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#include "format/fmt_demuxer_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define FMT_EXPORT __attribute__((visibility("default")))
#else
#define FMT_EXPORT
#endif

/* ---- limits -------------------------------------------------------------- */
#define QV_FORMAT_MAX_PROGRAM_NUM 5
#define QV_FORMAT_MAX_STREAM_NUM 32
#define SVR_SUB_STR_IN_MAX_LEN 2560   /* bytes of one raw subtitle line or cue */
#define SVR_SUB_STR_OUT_MAX_LEN 10240 /* bytes of one transcoded subtitle text */
#define FMT_INVALID_PID 0x1FFF
#define FMT_FILE_NAME_MAX_LEN 512

#define FMT_LIB_NAME "libqvdemuxer.so"
/* The interface version every descriptor carries in u32Version. */
#define FMT_VERSION 0x01000001u
#define FMT_DESCRIPTION "orvalis demuxer"

/* The version of this package (its releases; the build reads it from here),
 * which moves independently of the interface version above. */
#define FMT_PACKAGE_VERSION_MAJOR 1
#define FMT_PACKAGE_VERSION_MINOR 0
#define FMT_PACKAGE_VERSION_PATCH 1
#define FMT_PACKAGE_VERSION "1.0.1"

/* ---- enumerations -------------------------------------------------------- */
typedef enum FmtSourceType {
    FMT_SOURCE_ES = 0,       /* elementary audio file (MP3) */
    FMT_SOURCE_TS = 1,       /* MPEG transport stream (files and IPTV) */
    FMT_SOURCE_SUBTITLE = 2  /* stand-alone subtitle or lyrics file */
} FmtSourceType;

typedef enum FmtFrameType {
    FMT_FRAME_AUDIO = 1,
    FMT_FRAME_TS_SEEK_DATA = 2, /* first raw TS block after a seek by time */
    FMT_FRAME_SUBTITLE = 3,
    FMT_FRAME_TS_DATA = 4
} FmtFrameType;

typedef enum FmtSubtitleType {
    FMT_SUB_TEXT = 0,
    FMT_SUB_DVB = 1,
    FMT_SUB_ASS = 2,
    FMT_SUB_DVD = 4
} FmtSubtitleType;

typedef enum FmtVideoCodec {
    FMT_VIDEO_MPEG2 = 0, /* also MPEG-1 */
    FMT_VIDEO_MPEG4 = 1,
    FMT_VIDEO_AVS = 2,
    FMT_VIDEO_H264 = 4,
    FMT_VIDEO_VC1 = 7,
    FMT_VIDEO_UNKNOWN = 17
} FmtVideoCodec;

/* H.265 (HEVC), stream type 0x24: a video format value beside the list
 * above, which stays as it is.  The characters "HEVC" as a 32-bit value, far
 * above every other value a host's codec list may hold, so that it never
 * names another codec: a host that does not know it takes it as an unknown
 * codec. */
#define FMT_VIDEO_HEVC 0x48455643u

typedef enum FmtAudioCodec {
    FMT_AUDIO_MP2 = 0,
    FMT_AUDIO_MP3 = 1,
    FMT_AUDIO_AAC = 2,
    FMT_AUDIO_AC3 = 3,
    FMT_AUDIO_DTS = 4,
    FMT_AUDIO_TYPE_E6 = 7,   /* produced by stream type 0xE6 */
    FMT_AUDIO_EAC3 = 43,
    FMT_AUDIO_MP1 = 45,
    FMT_AUDIO_TYPE_80 = 289, /* produced by stream type 0x80 */
    FMT_AUDIO_UNKNOWN = 511
} FmtAudioCodec;

typedef enum FmtInvokeCmd {
    FMT_INVOKE_PRE_CLOSE = 0,
    FMT_INVOKE_USER_CMD = 1,
    FMT_INVOKE_SET_CODETYPE = 3,       /* arg: uint32_t* source code type */
    FMT_INVOKE_GET_METADATA = 4,       /* arg: metadata list */
    FMT_INVOKE_SET_CHARSET = 6,        /* arg: CharsetOps* */
    FMT_INVOKE_SET_OUT_CODETYPE = 7,   /* arg: uint32_t* target code type */
    FMT_INVOKE_CHECK_VIDEO_SIZE = 9,   /* arg: uint32_t[2]: video PID in, result out */
    FMT_INVOKE_TS_RESERVED_23 = 23,
    FMT_INVOKE_PROTOCOL_BASE = 100     /* and up: forwarded to url_invoke */
} FmtInvokeCmd;

/* ---- records shared by layout -------------------------------------------- */
typedef struct FmtAudioInfo {
    uint32_t u32PID;
    uint32_t u32Format;         /* FmtAudioCodec */
    uint32_t u32Reserved0;
    uint32_t u32SampleRate;     /* Hz */
    uint16_t u16BitPerSample;
    uint16_t u16Channels;
    uint32_t u32Reserved1;
    uint32_t u32Bitrate;        /* kbit/s */
    uint32_t u32Reserved2;
    char aszLanguage[20];
} FmtAudioInfo;

typedef struct FmtSubtitleInfo {
    uint32_t u32PID;
    uint32_t bExtSubTitle;
    uint32_t u32SubType;        /* FmtSubtitleType */
    char aszLanguage[32];
    uint16_t u16BitmapWidth;
    uint16_t u16BitmapHeight;
    uint32_t u32Reserved0;
    uint32_t u32ExtraDataSize;
    uint8_t* pu8ExtraData;      /* owned by the demuxer until its close */
    uint32_t u32CodeType;
    char aszFormat[32];
} FmtSubtitleInfo;

typedef struct FmtProgramInfo {
    uint32_t u32VideoPID;       /* 0xFFFFFFFF when there is no video */
    uint32_t u32VideoFormat;    /* FmtVideoCodec */
    uint16_t u16Width;
    uint16_t u16Height;
    uint8_t au8Reserved0[8];
    uint32_t u32VideoExtraDataSize;
    uint8_t* pu8VideoExtraData;
    uint32_t u32Reserved1;
    uint32_t u32AudioStreamNum;
    FmtAudioInfo astAudioStream[QV_FORMAT_MAX_STREAM_NUM];
    uint32_t u32SubTitleNum;
    FmtSubtitleInfo astSubTitle[QV_FORMAT_MAX_STREAM_NUM];
} FmtProgramInfo;

typedef struct FmtFileInfo {
    uint32_t u32SourceType;     /* FmtSourceType */
    uint32_t u32Reserved0;
    int64_t s64FileSize;
    int64_t s64StartTime;       /* ms */
    int64_t s64Duration;        /* ms */
    uint32_t u32Bitrate;        /* bit/s */
    char aszFileName[FMT_FILE_NAME_MAX_LEN];
    char aszAlbum[512];
    char aszTitle[512];
    char aszArtist[512];
    char aszGenre[512];
    char aszComment[512];
    char aszYear[8];
    uint32_t u32ProgramNum;
    FmtProgramInfo astProgramInfo[QV_FORMAT_MAX_PROGRAM_NUM];
} FmtFileInfo;

typedef struct FmtFrame {
    uint32_t u32FrameType;      /* FmtFrameType */
    uint32_t u32StreamPID;
    uint32_t u32Flag;
    uint32_t u32DataLen;
    uint8_t* pu8Data;
    uint8_t au8Reserved0[12];
    int64_t s64Pts;             /* ms */
    int64_t s64Pos;
    uint32_t u32Duration;       /* ms; 0 unknown; 0xFFFFFFFF until further notice */
    uint32_t u32FrameRate;      /* integer part << 16 | fraction digits */
} FmtFrame;

/* ---- operation tables ---------------------------------------------------- */
typedef struct ProtocolOps {
    int32_t (*url_find)(const char* pszUrl);
    int32_t (*url_open)(const char* pszUrl, int32_t s32Mode, void** phHandle);
    int32_t (*url_read)(void* hUrl, uint8_t* pu8Buf, int32_t s32Size);
    int64_t (*url_seek)(void* hUrl, int64_t s64Offset, int32_t s32Origin);
    int32_t (*url_close)(void* hUrl);
    int32_t (*url_read_seek)(void* hUrl, uintptr_t uArg0, uintptr_t uArg1, uintptr_t uArg2,
                             uintptr_t uArg3);
    int32_t (*url_invoke)(void* hUrl, uint32_t u32Cmd, void* pArg);
} ProtocolOps;

/** Operations of a demuxer (descriptor words 6 to 15); a slot a demuxer
 * does not provide is null (through the entry descriptor every slot is
 * set). */
typedef struct DemuxerOps {
    /** 0 when this demuxer serves the URL, else -1; pstProtocol may be null. */
    int32_t (*fmt_find)(const char* pszUrl, const ProtocolOps* pstProtocol);
    /** 0 and the handle stored in *phHandle, or -1 and nothing stored. */
    int32_t (*fmt_open)(const char* pszUrl, const ProtocolOps* pstProtocol, void** phHandle);
    /** 0 or -1: finds the streams and completes the file information.  The
     * dispatcher passes 0 and its own third argument; no demuxer reads them. */
    int32_t (*fmt_find_stream)(void* hDemuxer, uint32_t u32Reserved, uint32_t u32Param);
    /** 0 and the whole record copied, or -1. */
    int32_t (*fmt_getinfo)(void* hDemuxer, FmtFileInfo* pstInfo);
    /** 0 a frame filled, -1 failure, -2 end of the stream (nothing filled). */
    int32_t (*fmt_read)(void* hDemuxer, FmtFrame* pstFrame);
    /** Releases what the last Read put into the frame and clears it: 0 or -1. */
    int32_t (*fmt_free)(void* hDemuxer, FmtFrame* pstFrame);
    /** A command of FmtInvokeCmd and its argument; the answer is per command. */
    int32_t (*fmt_invoke)(void* hDemuxer, uint32_t u32Cmd, void* pArg);
    /** 0 positioned, -1 not possible, -2 at or after the last frame (MP3). */
    int32_t (*fmt_seek_pts)(void* hDemuxer, int32_t s32StreamId, int64_t s64TimeMs, int32_t s32Mode);
    /** The new byte position, or -1 (origin 0 start, 1 current, 2 end). */
    int64_t (*fmt_seek_pos)(void* hDemuxer, int64_t s64Offset, int32_t s32Origin);
    /** Releases the handle and closes the source: 0 or -1. */
    int32_t (*fmt_close)(void* hDemuxer);
} DemuxerOps;

typedef struct FmtDescriptor {
    const char* pszLibName;
    const char* pszFmtList;
    const char* pszProtocolList;
    uint32_t u32Version;
    const char* pszDescription;
    int32_t s32HostValue;
    DemuxerOps stDemuxerOps;      /* words 6..15 */
    ProtocolOps stProtocolOps;    /* words 16..22; demuxers receive &stProtocolOps */
    struct FmtDescriptor* pstNext;
    uint32_t u32Reserved;
    uint32_t u32HostParam;        /* written by the host into g_stFormat_entry */
} FmtDescriptor;

/* Handle of the dispatcher and of the protocol registry. */
typedef struct FmtHandle {
    FmtDescriptor* pstDescriptor;
    void* hPrivate;
} FmtHandle;

/* ---- host character-set service (handed in with command 6) --------------- */
typedef struct CharsetOps {
    int32_t (*create)(uint32_t* pu32Converter, uint32_t u32Flags);
    int32_t (*getCodeType)(uint32_t u32Converter, const uint8_t* pu8Data, int32_t s32Len,
                           uint32_t u32HostParam, uint32_t* pu32CodeType);
    int32_t (*convert)(uint32_t u32Converter, uint8_t* pu8Out, int32_t* ps32OutLen,
                       const uint8_t* pu8In, int32_t s32InLen, uint32_t u32SrcCodeType,
                       uint32_t u32DstCodeType, int32_t* ps32Consumed);
    int32_t (*reserved)(void); /* never called, must be set */
    int32_t (*destroy)(uint32_t u32Converter);
    int32_t (*getStreamType)(uint32_t u32CodeType, uint32_t* pu32StreamType);
} CharsetOps;

/* Stream types of getStreamType that the library acts on. */
#define SVR_SUB_STREAM_UTF8 1
#define SVR_SUB_STREAM_UTF16LE 2
#define SVR_SUB_STREAM_UTF16BE 3
#define SVR_SUB_STREAM_UTF32LE 4
#define SVR_SUB_STREAM_UTF32BE 5

/* ---- exported descriptors ------------------------------------------------ */
FMT_EXPORT extern FmtDescriptor g_stFormat_entry;
FMT_EXPORT extern FmtDescriptor g_stFile_protocol;
/* One descriptor per demuxer: the row FMT_DEMUXER(Format, ...) of
 * FMT_DEMUXER_LIST (format/fmt_demuxer_list.h) declares
 * g_st<Format>_demuxer, so the row Srt is g_stSrt_demuxer. */
#define FMT_DECLARE_DEMUXER(Format, name, reach, found_by, what) \
    FMT_EXPORT extern FmtDescriptor g_st##Format##_demuxer;
FMT_DEMUXER_LIST(FMT_DECLARE_DEMUXER)
#undef FMT_DECLARE_DEMUXER

/* ---- dispatcher (words 6..15 of g_stFormat_entry) ------------------------- */
FMT_EXPORT int32_t SVR_DEMUXER_Find(const char* pszUrl, const ProtocolOps* pstProtocol);
FMT_EXPORT int32_t SVR_DEMUXER_Open(const char* pszUrl, const ProtocolOps* pstProtocol,
                                    void** pFmtHandle);
FMT_EXPORT int32_t SVR_DEMUXER_FindStream(void* pFmtHandle, uint32_t u32Arg1, uint32_t u32Arg2);
FMT_EXPORT int32_t SVR_DEMUXER_GetInfo(void* pFmtHandle, FmtFileInfo* pstInfo);
FMT_EXPORT int32_t SVR_DEMUXER_Read(void* pFmtHandle, FmtFrame* pstFrame);
FMT_EXPORT int32_t SVR_DEMUXER_Free(void* pFmtHandle, FmtFrame* pstFrame);
FMT_EXPORT int32_t SVR_DEMUXER_Invoke(void* pFmtHandle, uint32_t u32Cmd, void* pArg);
FMT_EXPORT int32_t SVR_DEMUXER_SeekPts(void* pFmtHandle, int32_t s32StreamId, int64_t s64TimeMs,
                                       int32_t s32Mode);
FMT_EXPORT int64_t SVR_DEMUXER_SeekPos(void* pFmtHandle, int64_t s64Offset, int32_t s32Origin);
FMT_EXPORT int32_t SVR_DEMUXER_Close(void* pFmtHandle);

/* ---- protocol registry (words 16..21 of g_stFormat_entry) ----------------- */
FMT_EXPORT int32_t SVR_URL_Find(const char* pszUrl);
FMT_EXPORT int32_t SVR_URL_Open(const char* pszUrl, int32_t s32Mode, void** phHandle);
FMT_EXPORT int32_t SVR_URL_Read(void* hUrl, uint8_t* pu8Buf, int32_t s32Size);
FMT_EXPORT int64_t SVR_URL_Seek(void* hUrl, int64_t s64Offset, int32_t s32Origin);
FMT_EXPORT int32_t SVR_URL_Close(void* hUrl);
FMT_EXPORT int32_t SVR_URL_ReadSeek(void* hUrl, uintptr_t uArg0, uintptr_t uArg1, uintptr_t uArg2,
                                    uintptr_t uArg3);

/* ---- logging, memory and string utilities -------------------------------- */
FMT_EXPORT void PLAYER_DBG_Enable(uint32_t u32Value);
FMT_EXPORT int PLAYER_Printf(const char* pszFile, int32_t s32Line, const char* pszFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
FMT_EXPORT void PLAYER_DBG_Printf(const char* pszFile, const char* pszFunc, int32_t s32Line,
                                  const char* pszMsg, int32_t s32Value);
FMT_EXPORT void* PLAYER_MALLOCZ(uint32_t u32Size);
FMT_EXPORT void* PLAYER_REALLOC(void* pPtr, uint32_t u32Size);
FMT_EXPORT uint32_t PLAYER_GetSysTime(void);
FMT_EXPORT int32_t PLAYER_FindLang(const char* pszLang);
FMT_EXPORT int32_t PLAYER_DEL_Brace(char* pszText, int32_t s32Len, int32_t* ps32OutLen,
                                    const char* pszOpen, const char* pszClose);
FMT_EXPORT int32_t PLAYER_DEL_Format(char* pszText, int32_t s32Len, int32_t* ps32OutLen,
                                     const char* pszOpen, const char* pszClose);

#ifdef __cplusplus
}
#endif

#endif /* FORMAT_FMT_PLUGIN_H */
