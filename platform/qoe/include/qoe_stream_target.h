/*
 * Stream adapter library (libqoeadpter.so): the playlist reader behind the
 * OTT demuxer.  This build reads HLS playlists from web servers (http and
 * https) and on local storage through the protocol table handed to Init;
 * on the box the vendor's library with the same calls replaces it.
 *
 * Every call answers 0 for success and -1 for failure; ReadData answers -2
 * at the end of the stream.  The records are those of the format plug-in
 * interface; frames carry raw transport-stream bytes (FMT_FRAME_TS_DATA, and
 * FMT_FRAME_TS_SEEK_DATA for the first block after a seek) whose data the
 * adapter owns until Free.
 */
#ifndef QOE_STREAM_TARGET_H
#define QOE_STREAM_TARGET_H

#include <stdint.h>

#include "format/fmt_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QOE_EXPORT __attribute__((visibility("default")))
#else
#define QOE_EXPORT
#endif

/* A session of the adapter; 0 is never a valid one. */
typedef uint32_t QOE_HANDLE;

/* Bytes of one raw transport-stream block (50 packets of 188). */
#define QOE_STREAM_BLOCK_SIZE 9400

/* Commands of QOE_STREAM_TARGET_UserCmd.  The argument is a QoeUserCmd
 * whose u32Cmd repeats the command; the answer comes back in u32Value. */
typedef enum QoeUserCmdId {
    QOE_USER_CMD_GET_BANDWIDTH = 1,     /* BANDWIDTH of the chosen variant, 0 without a master */
    QOE_USER_CMD_GET_SEGMENT_COUNT = 2, /* segments of the media playlist */
    QOE_USER_CMD_GET_NEXT_SEGMENT = 3   /* media sequence number the next read starts in */
} QoeUserCmdId;

typedef struct QoeUserCmd {
    uint32_t u32Cmd;
    uint32_t u32Value;
} QoeUserCmd;

/* Makes a session that reads local addresses through pstProtocol (url_open,
 * url_read and url_close must be set) and stores it in *phHandle.  pvOwner
 * and u32Flags are kept for the caller's use only. */
QOE_EXPORT int32_t QOE_STREAM_TARGET_Init(QOE_HANDLE* phHandle, const ProtocolOps* pstProtocol,
                                          void* pvOwner, uint32_t u32Flags);
/* Loads the playlist and describes the segment playing starts with (whose
 * bytes read for that are played, not fetched again).  Of a master
 * playlist the variants that declare video (CODECS, RESOLUTION) come
 * first, then those that declare nothing, audio-only ones last, each kind
 * from the highest BANDWIDTH down; the next is tried when one cannot be
 * opened, eight at most.  A live playlist starts three target durations
 * before its end, reports the duration 0 and is reloaded as it grows until
 * #EXT-X-ENDLIST, or until it has not grown for four target durations.
 * AES-128 segments are decrypted and #EXT-X-BYTERANGE segments read as
 * ranges of their file; SAMPLE-AES and fMP4 (#EXT-X-MAP) are refused.  A
 * network transfer that breaks off is resumed from the byte reached; a
 * segment that cannot be completed fails a read after its bytes.  HTTPS
 * trusts the system store, or the CA bundle CURL_CA_BUNDLE or
 * SSL_CERT_FILE names.  A local playlist must be complete (with
 * #EXT-X-ENDLIST), names nothing outside its own directory tree and no
 * other scheme; FIFOs and other files that are not regular are refused. */
QOE_EXPORT int32_t QOE_STREAM_TARGET_OpenUrl(QOE_HANDLE hHandle, const char* pszUrl);
QOE_EXPORT int32_t QOE_STREAM_TARGET_FileInfo(QOE_HANDLE hHandle, FmtFileInfo* pstInfo);
QOE_EXPORT int32_t QOE_STREAM_TARGET_ReadData(QOE_HANDLE hHandle, FmtFrame* pstFrame);
QOE_EXPORT int32_t QOE_STREAM_TARGET_Free(QOE_HANDLE hHandle, FmtFrame* pstFrame);
/* May come from another thread: every later or running read and seek of
 * the session ends with -1, a running transfer or reload wait within
 * 100 ms. */
QOE_EXPORT int32_t QOE_STREAM_TARGET_PreClose(QOE_HANDLE hHandle);
QOE_EXPORT int32_t QOE_STREAM_TARGET_UserCmd(QOE_HANDLE hHandle, uint32_t u32Cmd, void* pArg);
/* Other player commands: accepted with no effect. */
QOE_EXPORT int32_t QOE_STREAM_TARGET_Invoke(QOE_HANDLE hHandle, uint32_t u32Cmd, void* pArg);
/* Positions the next read at the first byte of the segment holding the
 * time; refused while the playlist is live. */
QOE_EXPORT int32_t QOE_STREAM_TARGET_Seek(QOE_HANDLE hHandle, int32_t s32StreamId, int64_t s64TimeMs);
QOE_EXPORT int32_t QOE_STREAM_TARGET_UnInit(QOE_HANDLE hHandle);

#ifdef __cplusplus
}
#endif

#endif /* QOE_STREAM_TARGET_H */
