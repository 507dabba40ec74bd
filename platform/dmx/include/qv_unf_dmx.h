/*
 * Transport-stream demultiplexer of the box, as libformat.so uses it.
 *
 * Bytes of a transport stream go into a TS buffer that belongs to a TS port;
 * the demux attached to that port splits them into packets and hands the
 * packets of each open channel's PID to that channel, which assembles PSI
 * sections, passes those that one of its filters accepts and keeps them until
 * the caller acquires and releases them.
 *
 * Handles are 32-bit values; every call returns 0 on success or one of the
 * QV_ERR_DMX_* codes below.  The calls may come from several threads: one
 * thread typically feeds the TS buffer while another reads the channels.
 *
 * This library stands in for the box's own demultiplexer library and can be
 * replaced by it; only the calls and records below are relied on.
 */
#ifndef QV_UNF_DMX_H
#define QV_UNF_DMX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* ---- result codes -------------------------------------------------------- */
#define QV_ERR_DMX_INVALID_PARA ((int32_t)0x80150001u)   /* argument out of range */
#define QV_ERR_DMX_NULL_PTR ((int32_t)0x80150002u)       /* a required pointer is null */
#define QV_ERR_DMX_INVALID_HANDLE ((int32_t)0x80150003u) /* unknown or destroyed handle */
#define QV_ERR_DMX_NO_RESOURCE ((int32_t)0x80150004u)    /* every channel, filter or buffer slot in use */
#define QV_ERR_DMX_NO_MEMORY ((int32_t)0x80150005u)
#define QV_ERR_DMX_BAD_STATE ((int32_t)0x80150006u)      /* e.g. PID change of an open channel */
#define QV_ERR_DMX_TIMEOUT ((int32_t)0x80150007u)        /* AcquireBuf: no section within the time */
#define QV_ERR_DMX_NOT_ATTACHED ((int32_t)0x80150008u)   /* the demux has no TS port attached */
#define QV_ERR_DMX_NOT_OPEN ((int32_t)0x80150009u)       /* AcquireBuf on a closed channel */
#define QV_ERR_DMX_TSBUFFER_EXISTS ((int32_t)0x8015000Au) /* the port already has its TS buffer */
#define QV_ERR_DMX_NO_ROOM ((int32_t)0x8015000Bu)        /* GetTSBuffer: not that much free space */
#define QV_ERR_DMX_NOT_ACQUIRED ((int32_t)0x8015000Cu)   /* ReleaseBuf of data that was not acquired */
#define QV_ERR_DMX_PORT_IN_USE ((int32_t)0x8015000Du)    /* AttachTSPort: another demux reads that port */

/* ---- limits -------------------------------------------------------------- */
#define QV_DMX_DEMUX_NUM 8           /* demux ids 0..7 */
#define QV_DMX_PORT_NUM 32           /* TS port ids 0..31, one TS buffer each */
#define QV_DMX_CHANNEL_NUM 96        /* channels over all demuxes */
#define QV_DMX_FILTER_NUM 96         /* filters over all demuxes */
#define QV_DMX_FILTER_MAX_DEPTH 16   /* bytes a filter compares */
#define QV_DMX_SECTION_MAX_LEN 4096  /* a section with section_length 4093 */
#define QV_DMX_TSBUFFER_MIN_SIZE 16384u
#define QV_DMX_TSBUFFER_MAX_SIZE 33554432u
#define QV_DMX_CHANNEL_MIN_BUFFER 8192u     /* smaller channel buffers are refused */
#define QV_DMX_CHANNEL_MAX_BUFFER 4194304u
#define QV_DMX_CHANNEL_DEFAULT_BUFFER 16384u /* used for a buffer size of 0 */
#define QV_DMX_PID_MAX 0x1FFEu       /* 0x1FFF carries only null packets */

/* ---- records ------------------------------------------------------------- */

/* Channel attributes: four words. */
typedef enum QvDmxChannelType {
    QV_DMX_CHANNEL_SECTION = 0 /* PSI/SI sections; the only kind served */
} QvDmxChannelType;

typedef enum QvDmxCrcMode {
    QV_DMX_CRC_OFF = 0,                 /* no CRC check */
    QV_DMX_CRC_FORCE_DISCARD = 1,       /* every section has a CRC; bad ones dropped */
    QV_DMX_CRC_FORCE_DELIVER = 2,       /* every section checked, bad ones marked */
    QV_DMX_CRC_BY_SYNTAX_DISCARD = 3,   /* checked when section_syntax_indicator is 1 */
    QV_DMX_CRC_BY_SYNTAX_DELIVER = 4
} QvDmxCrcMode;

typedef enum QvDmxOutputMode {
    QV_DMX_OUTPUT_PLAY = 1 /* sections go to the caller through AcquireBuf */
} QvDmxOutputMode;

typedef struct QvDmxChannelAttr {
    uint32_t u32BufferSize;  /* bytes of sections the channel may hold */
    uint32_t u32ChannelType; /* QvDmxChannelType */
    uint32_t u32CrcMode;     /* QvDmxCrcMode */
    uint32_t u32OutputMode;  /* QvDmxOutputMode */
} QvDmxChannelAttr;

/*
 * Section filter.  Byte 0 is compared with the table_id, byte k >= 1 with
 * the section's byte k + 2 (the bytes after section_length).  Of byte k only
 * the bits that are 0 in au8Mask[k] are compared; bytes at or beyond
 * u32Depth are not compared.  Compared bits that are 0 in au8Negate[k] must
 * equal au8Match[k]; when some compared bits are 1 in au8Negate, at least one
 * of those must differ from au8Match as well.
 */
typedef struct QvDmxFilterAttr {
    uint32_t u32Depth; /* 0..QV_DMX_FILTER_MAX_DEPTH; 0 accepts every section */
    uint8_t au8Match[QV_DMX_FILTER_MAX_DEPTH];
    uint8_t au8Mask[QV_DMX_FILTER_MAX_DEPTH];
    uint8_t au8Negate[QV_DMX_FILTER_MAX_DEPTH];
} QvDmxFilterAttr;

/* Writable room of a TS buffer (GetTSBuffer). */
typedef struct QvDmxTsData {
    uint8_t* pu8Data;
    uint32_t u32Size;
} QvDmxTsData;

/* Kinds of an acquired section (third word of QvDmxSectionData). */
typedef enum QvDmxDataType {
    QV_DMX_DATA_SECTION = 0,  /* a whole section, CRC good or not checked */
    QV_DMX_DATA_CRC_ERROR = 1 /* a whole section whose CRC failed (DELIVER modes) */
} QvDmxDataType;

/* One acquired section; valid until it is released or its channel closes. */
typedef struct QvDmxSectionData {
    uint8_t* pu8Data;
    uint32_t u32Length;
    uint32_t u32DataType; /* QvDmxDataType */
} QvDmxSectionData;

/* ---- TS input ------------------------------------------------------------ */

/* The port attached to the demux, or QV_ERR_DMX_NOT_ATTACHED. */
int32_t QV_UNF_DMX_GetTSPortId(uint32_t u32DmxId, uint32_t* pu32PortId);
/* Makes the demux read the port; an earlier attachment of the demux is
 * replaced.  A port is read by one demux at a time: attaching a port that
 * another demux reads gives QV_ERR_DMX_PORT_IN_USE and changes nothing. */
int32_t QV_UNF_DMX_AttachTSPort(uint32_t u32DmxId, uint32_t u32PortId);
int32_t QV_UNF_DMX_DetachTSPort(uint32_t u32DmxId);

/* QV_ERR_DMX_TSBUFFER_EXISTS when the port has its buffer already. */
int32_t QV_UNF_DMX_CreateTSBuffer(uint32_t u32PortId, uint32_t u32Size, uint32_t* phTsBuffer);
int32_t QV_UNF_DMX_GetTSBufferHandle(uint32_t u32PortId, uint32_t* phTsBuffer);
int32_t QV_UNF_DMX_DestroyTSBuffer(uint32_t hTsBuffer);

/*
 * Room for at least u32ReqLen bytes, or QV_ERR_DMX_NO_ROOM while the demux
 * still holds back earlier input for a channel whose reader has not caught
 * up.  One writer per TS buffer: the room stays reserved until PutTSBuffer.
 */
int32_t QV_UNF_DMX_GetTSBuffer(uint32_t hTsBuffer, uint32_t u32ReqLen, QvDmxTsData* pstData);
/* Hands over the first u32ValidLen bytes written into the room. */
int32_t QV_UNF_DMX_PutTSBuffer(uint32_t hTsBuffer, uint32_t u32ValidLen);

/* ---- section channels and filters ---------------------------------------- */

int32_t QV_UNF_DMX_CreateChannel(uint32_t u32DmxId, const QvDmxChannelAttr* pstAttr, uint32_t* phChannel);
int32_t QV_UNF_DMX_SetChannelPID(uint32_t hChannel, uint32_t u32Pid); /* channel closed */
int32_t QV_UNF_DMX_OpenChannel(uint32_t hChannel);
/* Stops reception; sections not yet released are dropped. */
int32_t QV_UNF_DMX_CloseChannel(uint32_t hChannel);
/* Closes the channel if needed and detaches its filters (which stay). */
int32_t QV_UNF_DMX_DestroyChannel(uint32_t hChannel);

int32_t QV_UNF_DMX_CreateFilter(uint32_t u32DmxId, const QvDmxFilterAttr* pstAttr, uint32_t* phFilter);
int32_t QV_UNF_DMX_SetFilterAttr(uint32_t hFilter, const QvDmxFilterAttr* pstAttr);
/* A filter serves one channel of its own demux at a time. */
int32_t QV_UNF_DMX_AttachFilter(uint32_t hFilter, uint32_t hChannel);
int32_t QV_UNF_DMX_DetachFilter(uint32_t hFilter, uint32_t hChannel);
/* Detaches the filter first when needed. */
int32_t QV_UNF_DMX_DestroyFilter(uint32_t hFilter);

/*
 * Waits up to u32TimeoutMs for a section and hands out up to u32AcquireNum
 * of them, oldest first, one whole section per record.  Without a section
 * within the time: QV_ERR_DMX_TIMEOUT with *pu32AcquiredNum 0.
 */
int32_t QV_UNF_DMX_AcquireBuf(uint32_t hChannel, uint32_t u32AcquireNum, uint32_t* pu32AcquiredNum,
                               QvDmxSectionData* pstBuf, uint32_t u32TimeoutMs);
/* Returns acquired sections, in any order. */
int32_t QV_UNF_DMX_ReleaseBuf(uint32_t hChannel, uint32_t u32ReleaseNum, const QvDmxSectionData* pstBuf);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif
