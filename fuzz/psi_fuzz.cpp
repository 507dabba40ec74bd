// Every section parser and the audio content check on arbitrary bytes.
// Input: byte 0 picks the parser (and its table_id, written over the
// section's first byte), byte 1 the descriptor filter (0, 0xFF, or a count of
// tags that follow), then the section.  Besides the sanitizers, each kept
// descriptor must lie inside the section buffer and each count inside its
// array.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "format/ts_psi.h"

namespace {

void Require(bool bHolds)
{
    if (!bHolds) {
        __builtin_trap();
    }
}

struct Buffer {
    const uint8_t* pu8Data;
    size_t uLen;
};

void CheckItems(const DescItem* pstItems, uint32_t u32Count, uint32_t u32Capacity,
                const Buffer& section, bool bCopies)
{
    Require(u32Count <= u32Capacity);
    for (uint32_t i = 0; i < u32Count; ++i) {
        const DescItem& item = pstItems[i];
        Require(item.u32Len >= 2 && item.u32Len <= 257);
        if (bCopies) {
            Require(item.pu8Data == nullptr || item.pu8Data[1] + 2u == item.u32Len);
            continue;
        }
        Require(item.pu8Data >= section.pu8Data &&
                item.pu8Data + item.u32Len <= section.pu8Data + section.uLen);
        Require(item.pu8Data[0] == item.u32Tag && item.pu8Data[1] + 2u == item.u32Len);
    }
}

template <typename Info>
std::unique_ptr<Info> Record()
{
    auto info = std::make_unique<Info>();
    std::memset(info.get(), 0, sizeof(Info));
    return info;
}

void FuzzPmt(const Buffer& s, const uint8_t* pu8Filter)
{
    auto pmt = Record<PmtInfo>();
    if (PLUGIN_PMT_Parser(s.pu8Data, static_cast<int32_t>(s.uLen), pmt.get(), pu8Filter) != 0) {
        return;
    }
    CheckItems(pmt->astDesc, pmt->u32DescNum, PMT_MAX_DESC_NUM, s, false);
    Require(pmt->u32StreamNum <= PMT_MAX_STREAM_NUM);
    for (uint32_t i = 0; i < pmt->u32StreamNum; ++i) {
        PmtStream& stream = pmt->astStream[i];
        CheckItems(stream.astDesc, stream.u32DescNum, PMT_STREAM_MAX_DESC_NUM, s, true);
        for (uint32_t j = 0; j < stream.u32DescNum; ++j) {
            std::free(stream.astDesc[j].pu8Data);
        }
    }
}

template <typename Info, typename Parser, typename Check>
void FuzzTable(const Buffer& s, const uint8_t* pu8Filter, Parser parser, Check check)
{
    auto info = Record<Info>();
    if (parser(s.pu8Data, static_cast<int32_t>(s.uLen), info.get(), pu8Filter) == 0) {
        check(*info);
    }
}

template <typename Info, typename TsEntry>
void CheckNetwork(const Info& info, const TsEntry* pstTs, uint32_t u32DescCap, uint32_t u32TsCap,
                  uint32_t u32TsDescCap, const Buffer& s)
{
    CheckItems(info.astDesc, info.u32DescNum, u32DescCap, s, false);
    Require(info.u32TsNum <= u32TsCap);
    for (uint32_t i = 0; i < info.u32TsNum; ++i) {
        CheckItems(pstTs[i].astDesc, pstTs[i].u32DescNum, u32TsDescCap, s, false);
    }
}

constexpr uint8_t kTableIds[] = {0x00, 0x02, 0x01, 0x40, 0x42, 0x4A, 0x4E, 0x70, 0x73};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pu8Data, size_t uSize)
{
    if (uSize < 2) {
        return 0;
    }
    const uint8_t u8Selector = pu8Data[0];
    std::vector<uint8_t> filter{pu8Data[1]};
    size_t uPos = 2;
    if (pu8Data[1] != PSI_FILTER_HEADER_ONLY && pu8Data[1] != PSI_FILTER_KEEP_ALL) {
        filter[0] = pu8Data[1] % 8;
        for (uint8_t i = 0; i < filter[0]; ++i) {
            filter.push_back(uPos < uSize ? pu8Data[uPos++] : 0);
        }
    }
    // An exact-size copy, so any read past the section's buffer is caught.
    std::vector<uint8_t> bytes(pu8Data + uPos, pu8Data + uSize);
    const size_t uWhich = u8Selector % 10;
    if (uWhich < 9 && !bytes.empty() && (u8Selector & 0x80) == 0) {
        bytes[0] = kTableIds[uWhich];
    }
    const Buffer s{bytes.empty() ? nullptr : bytes.data(), bytes.size()};
    const int32_t s32Len = static_cast<int32_t>(s.uLen);
    const uint8_t* pu8Filter = filter.data();

    switch (uWhich) {
    case 0: {
        auto pat = Record<PatInfo>();
        if (PLUGIN_PAT_Parser(s.pu8Data, s32Len, pat.get()) == 0) {
            Require(pat->u32ProgNum <= PAT_MAX_PROG_NUM);
        }
        break;
    }
    case 1:
        FuzzPmt(s, pu8Filter);
        break;
    case 2:
        FuzzTable<CatInfo>(s, pu8Filter, PLUGIN_CAT_Parser, [&](const CatInfo& cat) {
            CheckItems(cat.astDesc, cat.u32DescNum, CAT_MAX_DESC_NUM, s, false);
        });
        break;
    case 3:
        FuzzTable<NitInfo>(s, pu8Filter, PLUGIN_NIT_Parser, [&](const NitInfo& nit) {
            CheckNetwork(nit, nit.astTs, NIT_MAX_DESC_NUM, NIT_MAX_TS_NUM, NIT_TS_MAX_DESC_NUM, s);
        });
        break;
    case 4:
        FuzzTable<SdtInfo>(s, pu8Filter, PLUGIN_SDT_Parser, [&](const SdtInfo& sdt) {
            Require(sdt.u32ServiceNum <= SDT_MAX_SERVICE_NUM);
            for (uint32_t i = 0; i < sdt.u32ServiceNum; ++i) {
                CheckItems(sdt.astService[i].astDesc, sdt.astService[i].u32DescNum,
                           SDT_SERVICE_MAX_DESC_NUM, s, false);
            }
        });
        break;
    case 5:
        FuzzTable<BatInfo>(s, pu8Filter, PLUGIN_BAT_Parser, [&](const BatInfo& bat) {
            CheckNetwork(bat, bat.astTs, BAT_MAX_DESC_NUM, BAT_MAX_TS_NUM, BAT_TS_MAX_DESC_NUM, s);
        });
        break;
    case 6:
        FuzzTable<EitInfo>(s, pu8Filter, PLUGIN_EIT_Parser, [&](const EitInfo& eit) {
            Require(eit.u32EventNum <= EIT_MAX_EVENT_NUM);
            for (uint32_t i = 0; i < eit.u32EventNum; ++i) {
                CheckItems(eit.astEvent[i].astDesc, eit.astEvent[i].u32DescNum,
                           EIT_EVENT_MAX_DESC_NUM, s, false);
            }
        });
        break;
    case 7: {
        TdtInfo tdt;
        PLUGIN_TDT_Parser(s.pu8Data, s32Len, &tdt);
        break;
    }
    case 8: {
        TotInfo tot;
        if (PLUGIN_TOT_Parser(s.pu8Data, s32Len, &tot) == 0 && tot.stDesc.pu8Data != nullptr) {
            const uint8_t* pu8Desc = tot.stDesc.pu8Data;
            Require(pu8Desc + 2 <= s.pu8Data + s.uLen &&
                    pu8Desc + 2 + pu8Desc[1] <= s.pu8Data + s.uLen);
        }
        break;
    }
    default: {
        uint32_t u32Codec = 0;
        const int32_t s32Ret = ADEC_CheckCodecType(s.pu8Data, s32Len, &u32Codec);
        Require(s32Ret == -1 || u32Codec == 3 || u32Codec == 4 || u32Codec == 43);
        break;
    }
    }
    return 0;
}
