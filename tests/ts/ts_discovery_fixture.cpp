// The streams, descriptors and handles the tests of program discovery
// build their cases from.
#include "ts_discovery_fixture.h"

#include <fstream>
#include <iterator>

namespace fmt_test {
namespace ts_discovery {
namespace {

constexpr uint16_t kPmtPid = 0x100;

// The PAT of one repetition of the file: a copy with its CRC broken where
// the file asks for one.
Bytes PatCopy(const PsiFile& file, int r)
{
    const bool bGood = file.badCrcPat.empty() || (file.goodPatEvery > 0 && r % file.goodPatEvery == file.goodPatEvery - 1);
    if (bGood) {
        return BuildPat(1, file.pat);
    }
    Bytes pat = BuildPat(1, file.badCrcPat);
    pat.back() ^= 0x5A;
    return pat;
}

}  // namespace

Bytes Registration(const char* format)
{
    return Descriptor(0x05, Bytes(format, format + 4));
}

Bytes SubtitlingEntry(const char* language, uint16_t composition, uint16_t ancillary)
{
    return {static_cast<uint8_t>(language[0]), static_cast<uint8_t>(language[1]),
            static_cast<uint8_t>(language[2]), 0x10,
            static_cast<uint8_t>(composition >> 8), static_cast<uint8_t>(composition),
            static_cast<uint8_t>(ancillary >> 8), static_cast<uint8_t>(ancillary)};
}

Bytes ReadFixture(const std::string& name)
{
    std::ifstream in(std::string(FMT_FIXTURE_DIR) + "/ts/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

PmtSpec Pmt(uint16_t programNumber, std::vector<PmtStreamSpec> streams, std::vector<Bytes> descriptors)
{
    PmtSpec spec;
    spec.u16ProgNum = programNumber;
    spec.u16PcrPid = 0x1FFF;
    spec.descriptors = std::move(descriptors);
    spec.streams = std::move(streams);
    return spec;
}

Bytes BuildFile(const PsiFile& file)
{
    // Other framings than 204 with 0xFF tails are written again from 188.
    const bool bRepack = file.u32PacketSize != 188 && (file.u32PacketSize != 204 || file.eTail != TsTail::Ones);
    if (bRepack) {
        PsiFile plain = file;
        plain.u32PacketSize = 188;
        return RepackTs(BuildFile(plain), file.u32PacketSize, file.eTail);
    }
    TsMemorySink sink;
    TsMuxConfig config;
    config.u32PacketSize = file.u32PacketSize;
    config.bPcr = false;
    for (const Payload& payload : file.payloads) {
        TsMuxStream stream;
        stream.u16Pid = payload.u16Pid;
        stream.u8StreamId = payload.u8StreamId;
        config.streams.push_back(stream);
    }
    TsMuxer mux(config, sink);
    SectionPackOptions patOptions;
    patOptions.u32PacketSize = file.u32PacketSize;
    SectionPacker patPacker(patOptions);
    std::vector<SectionPacker> pmtPackers;
    for (const auto& pmt : file.pmts) {
        SectionPackOptions options = patOptions;
        options.u16Pid = pmt.first;
        pmtPackers.emplace_back(options);
    }
    std::vector<SectionPacker> otherPackers;
    for (const auto& section : file.sections) {
        SectionPackOptions options = patOptions;
        options.u16Pid = section.first;
        otherPackers.emplace_back(options);
    }
    for (int r = 0; r < file.repeats; ++r) {
        Bytes psi;
        patPacker.Pack({PatCopy(file, r)}, psi);
        for (size_t i = 0; i < file.pmts.size(); ++i) {
            pmtPackers[i].Pack({BuildPmt(file.pmts[i].second)}, psi);
        }
        for (size_t i = 0; i < file.sections.size(); ++i) {
            otherPackers[i].Pack({file.sections[i].second}, psi);
        }
        mux.WriteRaw(psi.data(), psi.size());
        for (const Payload& payload : file.payloads) {
            mux.WritePes(payload.u16Pid, payload.bytes.data(), payload.bytes.size(), 90000 + r * 3600);
        }
    }
    return std::move(sink.bytes);
}

PsiFile OneProgram(std::vector<PmtStreamSpec> streams, std::vector<Bytes> descriptors)
{
    PsiFile file;
    file.pat = {{1, kPmtPid}};
    file.pmts = {{kPmtPid, Pmt(1, std::move(streams), std::move(descriptors))}};
    return file;
}

TsPtr OpenTs(const std::string& url, const ProtocolOps* pstProtocol)
{
    void* hDemuxer = nullptr;
    EXPECT_EQ(TS_DEMUXER_Open(url.c_str(), pstProtocol, &hDemuxer), 0);
    return TsPtr(static_cast<TsDemuxerHdl*>(hDemuxer));
}

}  // namespace ts_discovery
}  // namespace fmt_test
