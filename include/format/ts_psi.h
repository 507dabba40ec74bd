/*
 * PSI/SI section parsers and the AC-3/DTS content sniffer.
 *
 * Each parser takes one complete section (from its table_id byte on) and the
 * number of bytes the buffer holds, and fills a fixed-capacity record.
 * Descriptors are not decoded: each kept one is a DescItem pointing at its
 * bytes.  All parsers answer 0 on success and -1 when an argument is null,
 * the table_id is not theirs, or the section does not hold together (its
 * length fields claim more than the buffer or their enclosing loop holds);
 * on -1 the record is left as it was.
 *
 * Descriptor filter (every parser but PAT, TDT and TOT): byte 0 is a count.
 * 0xFF: only the table header is filled.  0: every descriptor is kept.
 * Otherwise bytes 1..count are the descriptor tags to keep.
 */
#ifndef FORMAT_TS_PSI_H
#define FORMAT_TS_PSI_H

#include "format/fmt_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSI_FILTER_HEADER_ONLY 0xFF
#define PSI_FILTER_KEEP_ALL 0x00

#define PAT_MAX_PROG_NUM 100
#define PMT_MAX_DESC_NUM 12
#define PMT_MAX_STREAM_NUM 20
#define PMT_STREAM_MAX_DESC_NUM 12
#define CAT_MAX_DESC_NUM 5
#define NIT_MAX_DESC_NUM 20
#define NIT_MAX_TS_NUM 100
#define NIT_TS_MAX_DESC_NUM 12
#define SDT_MAX_SERVICE_NUM 100
#define SDT_SERVICE_MAX_DESC_NUM 10
#define BAT_MAX_DESC_NUM 8
#define BAT_MAX_TS_NUM 100
#define BAT_TS_MAX_DESC_NUM 8
#define EIT_MAX_EVENT_NUM 100
#define EIT_EVENT_MAX_DESC_NUM 20

/* One kept descriptor.  pu8Data points into the section buffer (valid while
 * it is), except in PMT stream entries, where it is a PLAYER_MALLOCZ copy the
 * PmtInfo holder frees (it may be null when that allocation failed). */
typedef struct DescItem {
    uint32_t u32Tag;  /* descriptor_tag */
    uint32_t u32Len;  /* descriptor_length + 2 */
    uint8_t* pu8Data; /* the descriptor's tag byte */
} DescItem;

typedef struct PatProg {
    uint16_t u16ProgNum;
    uint16_t u16Pid;
} PatProg;

typedef struct PatInfo {
    uint8_t u8TableId;
    uint8_t u8Version;
    uint8_t u8SectionNum;
    uint8_t u8LastSectionNum;
    uint16_t u16TsId;
    uint32_t u32ProgNum;
    PatProg astProg[PAT_MAX_PROG_NUM];
} PatInfo;

typedef struct PmtStream {
    uint16_t u16Pid;
    uint32_t u32StreamType;
    uint32_t u32DescNum;
    DescItem astDesc[PMT_STREAM_MAX_DESC_NUM];
} PmtStream;

typedef struct PmtInfo {
    uint8_t u8TableId;
    uint8_t u8Version;
    uint8_t u8SectionNum;
    uint8_t u8LastSectionNum;
    uint16_t u16PcrPid;
    uint16_t u16ProgNum;
    uint32_t u32DescNum;
    DescItem astDesc[PMT_MAX_DESC_NUM];
    uint32_t u32StreamNum;
    PmtStream astStream[PMT_MAX_STREAM_NUM];
} PmtInfo;

typedef struct CatInfo {
    uint8_t u8TableId;
    uint8_t u8Version;
    uint8_t u8SectionNum;
    uint8_t u8LastSectionNum;
    uint32_t u32DescNum;
    DescItem astDesc[CAT_MAX_DESC_NUM];
} CatInfo;

typedef struct NitTs {
    uint16_t u16TsId;
    uint16_t u16OrigNetworkId;
    uint32_t u32DescNum;
    DescItem astDesc[NIT_TS_MAX_DESC_NUM];
} NitTs;

typedef struct NitInfo {
    uint8_t u8TableId;
    uint8_t u8Version;
    uint8_t u8SectionNum;
    uint8_t u8LastSectionNum;
    uint16_t u16NetworkId;
    uint32_t u32DescNum;
    DescItem astDesc[NIT_MAX_DESC_NUM];
    uint32_t u32TsNum;
    NitTs astTs[NIT_MAX_TS_NUM];
} NitInfo;

typedef struct SdtService {
    uint16_t u16ServiceId;
    uint32_t u32EitSchedule;
    uint32_t u32EitPresentFollowing;
    uint32_t u32RunningStatus;
    uint32_t u32FreeCaMode;
    uint32_t u32DescNum;
    DescItem astDesc[SDT_SERVICE_MAX_DESC_NUM];
} SdtService;

typedef struct SdtInfo {
    uint8_t u8TableId;
    uint8_t u8Version;
    uint8_t u8SectionNum;
    uint8_t u8LastSectionNum;
    uint16_t u16TsId;
    uint16_t u16OrigNetworkId;
    uint32_t u32ServiceNum;
    SdtService astService[SDT_MAX_SERVICE_NUM];
} SdtInfo;

typedef struct BatTs {
    uint16_t u16TsId;
    uint16_t u16OrigNetworkId;
    uint32_t u32DescNum;
    DescItem astDesc[BAT_TS_MAX_DESC_NUM];
} BatTs;

typedef struct BatInfo {
    uint8_t u8TableId;
    uint8_t u8Version;
    uint8_t u8SectionNum;
    uint8_t u8LastSectionNum;
    uint16_t u16BouquetId;
    uint32_t u32DescNum;
    DescItem astDesc[BAT_MAX_DESC_NUM];
    uint32_t u32TsNum;
    BatTs astTs[BAT_MAX_TS_NUM];
} BatInfo;

typedef struct EitEvent {
    uint16_t u16EventId;
    uint32_t u32StartMjd;      /* Modified Julian Date */
    uint32_t u32StartUtc;      /* BCD hhmmss */
    uint32_t u32Duration;      /* BCD hhmmss */
    uint32_t u32RunningStatus;
    uint32_t u32FreeCaMode;
    uint32_t u32DescNum;
    DescItem astDesc[EIT_EVENT_MAX_DESC_NUM];
} EitEvent;

typedef struct EitInfo {
    uint8_t u8TableId;
    uint8_t u8Version;
    uint8_t u8SectionNum;
    uint8_t u8LastSectionNum;
    uint8_t u8SegLastSectionNum;
    uint8_t u8LastTableId;
    uint16_t u16ServiceId;
    uint16_t u16TsId;
    uint16_t u16OrigNetworkId;
    uint32_t u32EventNum;
    EitEvent astEvent[EIT_MAX_EVENT_NUM];
} EitInfo;

typedef struct TdtInfo {
    uint16_t u16Mjd;
    uint32_t u32Utc; /* BCD hhmmss */
} TdtInfo;

typedef struct TotInfo {
    uint16_t u16Mjd;
    uint32_t u32Utc;  /* BCD hhmmss */
    DescItem stDesc;  /* first descriptor of the loop; its u32Len stays 0 */
} TotInfo;

FMT_EXPORT int32_t PLUGIN_PAT_Parser(const uint8_t* pu8Section, int32_t s32Len, PatInfo* pstPat);
FMT_EXPORT int32_t PLUGIN_PMT_Parser(const uint8_t* pu8Section, int32_t s32Len, PmtInfo* pstPmt,
                                     const uint8_t* pu8DescFilter);
FMT_EXPORT int32_t PLUGIN_CAT_Parser(const uint8_t* pu8Section, int32_t s32Len, CatInfo* pstCat,
                                     const uint8_t* pu8DescFilter);
FMT_EXPORT int32_t PLUGIN_NIT_Parser(const uint8_t* pu8Section, int32_t s32Len, NitInfo* pstNit,
                                     const uint8_t* pu8DescFilter);
FMT_EXPORT int32_t PLUGIN_SDT_Parser(const uint8_t* pu8Section, int32_t s32Len, SdtInfo* pstSdt,
                                     const uint8_t* pu8DescFilter);
FMT_EXPORT int32_t PLUGIN_BAT_Parser(const uint8_t* pu8Section, int32_t s32Len, BatInfo* pstBat,
                                     const uint8_t* pu8DescFilter);
FMT_EXPORT int32_t PLUGIN_EIT_Parser(const uint8_t* pu8Section, int32_t s32Len, EitInfo* pstEit,
                                     const uint8_t* pu8DescFilter);
FMT_EXPORT int32_t PLUGIN_TDT_Parser(const uint8_t* pu8Section, int32_t s32Len, TdtInfo* pstTdt);
FMT_EXPORT int32_t PLUGIN_TOT_Parser(const uint8_t* pu8Section, int32_t s32Len, TotInfo* pstTot);

/*
 * Tells DTS from AC-3 by sync words: two DTS sync words give DTS, else an
 * AC-3 (or E-AC-3) frame followed by a second sync word one frame on gives
 * AC-3.  0 with *pu32Codec = FMT_AUDIO_DTS or FMT_AUDIO_AC3; -1 otherwise,
 * with *pu32Codec = FMT_AUDIO_UNKNOWN (untouched when an argument is null).
 */
FMT_EXPORT int32_t ADEC_CheckCodecType(const uint8_t* pu8Data, int32_t s32Len, uint32_t* pu32Codec);

#ifdef __cplusplus
}
#endif

#endif /* FORMAT_TS_PSI_H */
