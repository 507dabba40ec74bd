#include "timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "format/pvr_index.h"
#include "names.h"
#include "probe_output.h"

namespace fmtprobe {

namespace {

constexpr uint32_t kNoPid = 0xFFFFFFFFu;
constexpr uint32_t kUntilFurtherNotice = 0xFFFFFFFFu;
constexpr size_t kTsPacket = 188;
constexpr size_t kTsPacketWithParity = 204;
constexpr size_t kMaxKeyFrames = 100000;  // an SVG of more says nothing more

// One thing drawn: from start for length seconds, value in the chart's unit
// (for a cue, its lane), with the words its tooltip shows.
struct Mark {
    double start = 0;
    double length = 0;
    double value = 0;
    std::string what;
};

struct KeyFrame {
    int64_t s64PtsMs = 0;
    uint64_t u64Offset = 0;
};

// ---- reading the source ---------------------------------------------------

std::string Seconds(double t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", t);
    return text;
}

// A cue's words for its tooltip: its text on one line, cut short, or the
// size of a picture.
std::string CueWords(const FrameRecord& record)
{
    constexpr size_t kMaxChars = 80;
    if (record.text.empty()) {
        return "picture of " + std::to_string(record.stFrame.u32DataLen) + " bytes";
    }
    std::string text = Printable(record.text);
    while (!text.empty() && (text.back() == '|' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.size() > kMaxChars) {
        size_t cut = kMaxChars;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut;  // not inside a UTF-8 sequence
        }
        text = text.substr(0, cut) + "...";
    }
    return text;
}

// Each cue in the first lane free at its start, so that cues shown at the
// same time lie one above the other; the value is the lane.
int AssignLanes(std::vector<Mark>* cues)
{
    std::vector<double> laneEnds;
    for (Mark& cue : *cues) {
        size_t lane = 0;
        while (lane < laneEnds.size() && laneEnds[lane] > cue.start + 1e-9) {
            ++lane;
        }
        if (lane == laneEnds.size()) {
            laneEnds.push_back(0);
        }
        laneEnds[lane] = cue.start + cue.length;
        cue.value = static_cast<double>(lane);
    }
    return static_cast<int>(laneEnds.size());
}

// Cues as bars; a cue without a length lasts until the next one (or a
// second, for the last).
std::vector<Mark> CueMarks(Session& session)
{
    std::vector<Mark> cues;
    std::vector<uint32_t> durations;
    session.ForEachFrame(-1, [&](const FrameRecord& record, const uint8_t*) {
        if (record.s32Result == 0) {
            cues.push_back(Mark{record.stFrame.s64Pts / 1000.0, 0, 0, CueWords(record)});
            durations.push_back(record.stFrame.u32Duration);
        }
    });
    for (size_t i = 0; i < cues.size(); ++i) {
        const bool bOpen = durations[i] == 0 || durations[i] == kUntilFurtherNotice;
        const double next = i + 1 < cues.size() ? cues[i + 1].start : cues[i].start + 1.0;
        cues[i].length = bOpen ? std::max(next - cues[i].start, 0.0) : durations[i] / 1000.0;
        cues[i].what = Seconds(cues[i].start) + " to " + Seconds(cues[i].start + cues[i].length) +
                       (bOpen ? " (until the next cue)" : "") + ": " + cues[i].what;
    }
    return cues;
}

std::vector<Mark> AudioFrameMarks(Session& session)
{
    std::vector<Mark> frames;
    session.ForEachFrame(-1, [&](const FrameRecord& record, const uint8_t*) {
        if (record.s32Result == 0) {
            const FmtFrame& frame = record.stFrame;
            frames.push_back(Mark{frame.s64Pts / 1000.0, frame.u32Duration / 1000.0, double(frame.u32DataLen),
                                  "frame at " + Seconds(frame.s64Pts / 1000.0) + ": " +
                                      std::to_string(frame.u32DataLen) + " bytes"});
        }
    });
    return frames;
}

// The frame index's video standard for a video codec of the record.
int32_t IndexStandardOf(uint32_t u32VideoFormat)
{
    switch (u32VideoFormat) {
        case FMT_VIDEO_MPEG2: return SVR_FIDX_VID_MPEG2;
        case FMT_VIDEO_MPEG4: return SVR_FIDX_VID_MPEG4;
        case FMT_VIDEO_AVS: return SVR_FIDX_VID_AVS;
        case FMT_VIDEO_H264: return SVR_FIDX_VID_H264;
        case FMT_VIDEO_VC1: return SVR_FIDX_VID_VC1;
        default: return -1;
    }
}

// The exported frame index, fed the video packets of the raw blocks as the
// player's own recorder would feed it.
class KeyFrameFinder {
public:
    KeyFrameFinder(const Library& library, uint32_t u32Pid, int32_t s32Standard) : u32Pid_(u32Pid)
    {
        auto init = library.symbol<decltype(&SVR_FIDX_Init)>("SVR_FIDX_Init");
        auto open = library.symbol<decltype(&SVR_FIDX_OpenInstance)>("SVR_FIDX_OpenInstance");
        make_ = library.symbol<decltype(&SVR_FIDX_MakeFrameIndex)>("SVR_FIDX_MakeFrameIndex");
        close_ = library.symbol<decltype(&SVR_FIDX_CloseInstance)>("SVR_FIDX_CloseInstance");
        if (init == nullptr || open == nullptr || make_ == nullptr || close_ == nullptr || s32Standard < 0) {
            return;
        }
        // The index writes picture values through these until the next
        // Init: static, so they outlive this finder.
        static uint32_t s_u32Width, s_u32Height, s_u32BitRate, s_u32TimeCode0, s_u32TimeCode1;
        init(&s_u32Width, &s_u32Height, &s_u32BitRate, &s_u32TimeCode0, &s_u32TimeCode1);
        instance_ = open(static_cast<uint32_t>(s32Standard), 1, &KeyFrameFinder::OnFrame, this);
    }
    ~KeyFrameFinder()
    {
        if (instance_ >= 0) {
            close_(instance_);
        }
    }
    KeyFrameFinder(const KeyFrameFinder&) = delete;
    KeyFrameFinder& operator=(const KeyFrameFinder&) = delete;

    bool usable() const { return instance_ >= 0; }

    // Bytes of the file in order; packets may straddle two calls.
    void Feed(const uint8_t* data, size_t size)
    {
        pending_.insert(pending_.end(), data, data + size);
        size_t at = 0;
        while (pending_.size() - at >= PacketSize()) {
            if (pending_[at] != 0x47) {
                ++at;  // lost sync: look for the next packet start
                ++position_;
                continue;
            }
            FeedPacket(&pending_[at]);
            at += PacketSize();
            position_ += PacketSize();
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    }

    const std::vector<KeyFrame>& keyFrames() const { return keyFrames_; }

private:
    size_t PacketSize()
    {
        if (packetSize_ == 0 && pending_.size() >= 2 * kTsPacketWithParity + 1) {
            const bool b204 = pending_[0] == 0x47 && pending_[kTsPacketWithParity] == 0x47 &&
                              pending_[2 * kTsPacketWithParity] == 0x47;
            packetSize_ = b204 ? kTsPacketWithParity : kTsPacket;
        }
        return packetSize_ != 0 ? packetSize_ : 2 * kTsPacketWithParity + 1;
    }

    void FeedPacket(const uint8_t* packet)
    {
        const uint32_t u32PacketPid = ((packet[1] & 0x1Fu) << 8) | packet[2];
        const uint32_t u32Afc = (packet[3] >> 4) & 3u;
        if (u32PacketPid != u32Pid_ || (u32Afc & 1u) == 0) {
            return;
        }
        const int32_t s32Payload = u32Afc == 3 ? 5 + packet[4] : 4;
        if (s32Payload >= static_cast<int32_t>(kTsPacket)) {
            return;
        }
        make_(instance_, packet, static_cast<int32_t>(kTsPacket), 0, s32Payload, chunkNo_++,
              position_ + static_cast<uint64_t>(s32Payload), &codecPri_);
    }

    static int32_t OnFrame(int32_t, FidxFrameInfo* info, void* self)
    {
        auto* finder = static_cast<KeyFrameFinder*>(self);
        if (info != nullptr && info->u32FrameType == SVR_FIDX_FRAME_I && info->s32Pts >= 0 &&
            finder->keyFrames_.size() < kMaxKeyFrames) {
            finder->keyFrames_.push_back(KeyFrame{info->s32Pts, info->u64Offset});
        }
        return 0;
    }

    uint32_t u32Pid_;
    int32_t instance_ = -1;
    decltype(&SVR_FIDX_MakeFrameIndex) make_ = nullptr;
    decltype(&SVR_FIDX_CloseInstance) close_ = nullptr;
    FidxCodecPri codecPri_{};
    std::vector<uint8_t> pending_;
    size_t packetSize_ = 0;
    uint64_t position_ = 0;
    uint32_t chunkNo_ = 0;
    std::vector<KeyFrame> keyFrames_;
};

std::vector<KeyFrame> TsKeyFrames(const Library& library, Session& session)
{
    const FmtProgramInfo& program = session.info().astProgramInfo[0];
    if (program.u32VideoPID == kNoPid) {
        return {};
    }
    KeyFrameFinder finder(library, program.u32VideoPID, IndexStandardOf(program.u32VideoFormat));
    if (!finder.usable()) {
        return {};
    }
    session.ForEachFrame(-1, [&finder](const FrameRecord& record, const uint8_t* data) {
        if (data != nullptr && record.stFrame.u32FrameType == FMT_FRAME_TS_DATA) {
            finder.Feed(data, record.stFrame.u32DataLen);
        }
    });
    std::vector<KeyFrame> frames = finder.keyFrames();
    std::sort(frames.begin(), frames.end(),
              [](const KeyFrame& a, const KeyFrame& b) { return a.s64PtsMs < b.s64PtsMs; });
    return frames;
}

// Bit rate between one key frame and the next, in kbit/s.
std::vector<Mark> BitRateMarks(const std::vector<KeyFrame>& frames)
{
    std::vector<Mark> rates;
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        const double seconds = (frames[i + 1].s64PtsMs - frames[i].s64PtsMs) / 1000.0;
        if (seconds <= 0 || frames[i + 1].u64Offset < frames[i].u64Offset) {
            continue;
        }
        const double kbits = (frames[i + 1].u64Offset - frames[i].u64Offset) * 8.0 / 1000.0;
        const double start = frames[i].s64PtsMs / 1000.0;
        char what[96];
        std::snprintf(what, sizeof what, "%.0f kbit/s from %.3f s to %.3f s", kbits / seconds, start,
                      start + seconds);
        rates.push_back(Mark{start, seconds, kbits / seconds, what});
    }
    return rates;
}

// ---- drawing ----------------------------------------------------------------

constexpr double kWidth = 960;
constexpr double kHeight = 400;
constexpr double kLeft = 80;
constexpr double kRight = 30;
constexpr double kTop = 40;
constexpr double kBottom = 90;      // time labels, the axis name and the legend below the plot
constexpr double kTickStrip = 12;   // key-frame ticks at the top of the plot
constexpr double kHeadroom = 1.15;  // values stay below the tick strip

// A step of 1, 2 or 5 times a power of ten that gives about `count` ticks.
double NiceStep(double range, int count)
{
    const double raw = range / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0}) {
        if (factor * power >= raw) {
            return factor * power;
        }
    }
    return 10 * power;
}

std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Axis labels as a person writes them: 2, 2.5, 3000.
std::string Label(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::fabs(value) < 1e-9 ? 0.0 : value);
    return text;
}

// The tooltip of a mark: a <title> child, which browsers show on hover.
std::string Title(const std::string& what) { return "<title>" + Escaped(what) + "</title>"; }

// One entry of the legend: how the mark looks and what it stands for.
struct LegendEntry {
    enum Shape { kBox, kTick, kLine, kDash } eShape;
    const char* pszColour;
    std::string label;
};

class Chart {
public:
    Chart(double t0, double t1, double vMax) : t0_(t0), t1_(t1 > t0 ? t1 : t0 + 1), vMax_(vMax > 0 ? vMax : 1) {}

    double X(double t) const { return kLeft + (t - t0_) / (t1_ - t0_) * (kWidth - kLeft - kRight); }
    double Y(double v) const { return kHeight - kBottom - v / vMax_ * (kHeight - kTop - kBottom); }
    double Bottom() const { return kHeight - kBottom; }

    void Header(const std::string& title)
    {
        out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
             << "\" viewBox=\"0 0 " << kWidth << " " << kHeight << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
             << "<title>" << Escaped(title) << "</title>\n"
             << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
             << "<text x=\"" << kLeft << "\" y=\"20\" font-size=\"14\">" << Escaped(title) << "</text>\n";
    }

    // The time axis in seconds and the value axis with its unit.
    void Axes(const std::string& valueUnit, bool bValueTicks)
    {
        out_ << "<g class=\"axes\" stroke=\"black\">\n"
             << "<line class=\"x-axis\" x1=\"" << kLeft << "\" y1=\"" << Bottom() << "\" x2=\"" << kWidth - kRight
             << "\" y2=\"" << Bottom() << "\"/>\n"
             << "<line class=\"y-axis\" x1=\"" << kLeft << "\" y1=\"" << kTop << "\" x2=\"" << kLeft << "\" y2=\""
             << Bottom() << "\"/>\n</g>\n";
        const double step = NiceStep(t1_ - t0_, 10);
        for (double t = std::ceil(t0_ / step) * step; t <= t1_ + 1e-9; t += step) {
            out_ << "<line class=\"x-tick\" stroke=\"black\" x1=\"" << Number(X(t)) << "\" y1=\"" << Bottom()
                 << "\" x2=\"" << Number(X(t)) << "\" y2=\"" << Bottom() + 5 << "\"/>"
                 << "<text class=\"x-label\" text-anchor=\"middle\" x=\"" << Number(X(t)) << "\" y=\""
                 << Bottom() + 18 << "\">" << Label(t) << "</text>\n";
        }
        out_ << "<text text-anchor=\"middle\" x=\"" << (kLeft + kWidth - kRight) / 2 << "\" y=\"" << Bottom() + 36
             << "\">time (s)</text>\n";
        out_ << "<text x=\"10\" y=\"" << kTop - 8 << "\">" << Escaped(valueUnit) << "</text>\n";
        if (!bValueTicks) {
            return;
        }
        const double vStep = NiceStep(vMax_, 5);
        for (double v = 0; v <= vMax_ + 1e-9; v += vStep) {
            out_ << "<text class=\"y-label\" text-anchor=\"end\" x=\"" << kLeft - 6 << "\" y=\"" << Number(Y(v) + 4)
                 << "\">" << Label(v) << "</text>\n";
        }
    }

    // What each kind of mark means, in one row under the axis name.
    void Legend(const std::vector<LegendEntry>& entries)
    {
        const double y = kHeight - 22;
        double x = kLeft;
        out_ << "<g class=\"legend\">\n";
        for (const LegendEntry& entry : entries) {
            out_ << "<g class=\"legend-entry\">";
            switch (entry.eShape) {
                case LegendEntry::kBox:
                    out_ << "<rect x=\"" << x << "\" y=\"" << y - 10 << "\" width=\"14\" height=\"10\" fill=\""
                         << entry.pszColour << "\"/>";
                    break;
                case LegendEntry::kTick:
                    out_ << "<line x1=\"" << x + 7 << "\" y1=\"" << y - 12 << "\" x2=\"" << x + 7 << "\" y2=\"" << y
                         << "\" stroke=\"" << entry.pszColour << "\" stroke-width=\"2\"/>";
                    break;
                case LegendEntry::kLine:
                case LegendEntry::kDash:
                    out_ << "<line x1=\"" << x << "\" y1=\"" << y - 5 << "\" x2=\"" << x + 14 << "\" y2=\"" << y - 5
                         << "\" stroke=\"" << entry.pszColour << "\" stroke-width=\"2\""
                         << (entry.eShape == LegendEntry::kDash ? " stroke-dasharray=\"4 2\"" : "") << "/>";
                    break;
            }
            out_ << "<text x=\"" << x + 20 << "\" y=\"" << y << "\">" << Escaped(entry.label) << "</text></g>\n";
            x += 20 + 7.0 * static_cast<double>(entry.label.size()) + 24;
        }
        out_ << "</g>\n";
    }

    void Bar(const char* cls, const Mark& mark, double v, const char* fill)
    {
        BarAt(cls, mark, Y(v), Bottom() - Y(v), fill);
    }

    // A bar of a given height whose top is at y.
    void BarAt(const char* cls, const Mark& mark, double y, double height, const char* fill)
    {
        const double width = std::max(X(mark.start + mark.length) - X(mark.start), 1.0);
        out_ << "<rect class=\"" << cls << "\" x=\"" << Number(X(mark.start)) << "\" y=\"" << Number(y)
             << "\" width=\"" << Number(width) << "\" height=\"" << Number(height) << "\" fill=\"" << fill
             << "\" stroke=\"white\" stroke-width=\"0.5\">" << Title(mark.what) << "</rect>\n";
    }

    // A thin band just above the time axis.
    void Band(const char* cls, double t, double length, const char* fill, const std::string& what)
    {
        out_ << "<rect class=\"" << cls << "\" x=\"" << Number(X(t)) << "\" y=\"" << Bottom() - 8
             << "\" width=\"" << Number(std::max(X(t + length) - X(t), 1.0)) << "\" height=\"8\" fill=\"" << fill
             << "\">" << Title(what) << "</rect>\n";
    }

    // A short tick in the strip at the top of the plot.
    void Tick(const char* cls, double t, const char* colour, const std::string& what)
    {
        out_ << "<line class=\"" << cls << "\" stroke=\"" << colour << "\" stroke-width=\"1.5\" x1=\""
             << Number(X(t)) << "\" y1=\"" << kTop << "\" x2=\"" << Number(X(t)) << "\" y2=\"" << kTop + kTickStrip
             << "\">" << Title(what) << "</line>\n";
    }

    // A dashed line across the plot with its words at its top: where the
    // source starts when the axis starts before it.
    void Marker(const char* cls, double t, const char* colour, const std::string& label)
    {
        out_ << "<g class=\"" << cls << "\"><line stroke=\"" << colour << "\" stroke-dasharray=\"4 2\" x1=\""
             << Number(X(t)) << "\" y1=\"" << kTop << "\" x2=\"" << Number(X(t)) << "\" y2=\"" << Bottom()
             << "\"/><text x=\"" << Number(X(t) + 4) << "\" y=\"" << kTop + kTickStrip + 14 << "\" fill=\"" << colour
             << "\">" << Escaped(label) << "</text>" << Title(label) << "</g>\n";
    }

    // The value as a step line, each step with its own tooltip.
    void Steps(const char* cls, const std::vector<Mark>& marks, const std::string& what)
    {
        out_ << "<polyline class=\"" << cls << "\" fill=\"none\" stroke=\"#c03\" stroke-width=\"2\" points=\"";
        for (const Mark& mark : marks) {
            out_ << Number(X(mark.start)) << "," << Number(Y(mark.value)) << " " << Number(X(mark.start + mark.length))
                 << "," << Number(Y(mark.value)) << " ";
        }
        out_ << "\">" << Title(what) << "</polyline>\n";
        for (const Mark& mark : marks) {
            out_ << "<rect class=\"" << cls << "-step\" x=\"" << Number(X(mark.start)) << "\" y=\""
                 << Number(Y(mark.value) - 4) << "\" width=\""
                 << Number(std::max(X(mark.start + mark.length) - X(mark.start), 1.0))
                 << "\" height=\"8\" fill=\"transparent\">" << Title(mark.what) << "</rect>\n";
        }
    }

    std::string Finish()
    {
        out_ << "</svg>\n";
        return out_.str();
    }

private:
    double t0_, t1_, vMax_;
    std::ostringstream out_;
};

double Largest(const std::vector<Mark>& marks)
{
    double most = 0;
    for (const Mark& mark : marks) {
        most = std::max(most, mark.value);
    }
    return most;
}

// Time range of marks, widened to the source's own span when it has one.
std::pair<double, double> Span(const std::vector<Mark>& marks, const FmtFileInfo& info)
{
    double first = marks.empty() ? 0 : marks.front().start;
    double last = first;
    for (const Mark& mark : marks) {
        first = std::min(first, mark.start);
        last = std::max(last, mark.start + mark.length);
    }
    if (info.s64Duration > 0 && info.s64StartTime >= 0) {
        first = std::min(first, info.s64StartTime / 1000.0);
        last = std::max(last, (info.s64StartTime + info.s64Duration) / 1000.0);
    }
    return {std::min(first, 0.0), last};
}

std::string TsPicture(const std::string& title, const FmtFileInfo& info, const std::vector<KeyFrame>& keys)
{
    const std::vector<Mark> rates = BitRateMarks(keys);
    const double start = info.s64StartTime / 1000.0;
    const double length = std::max<int64_t>(info.s64Duration, 0) / 1000.0;
    std::vector<Mark> span{Mark{start, length, 0, ""}};
    for (const KeyFrame& key : keys) {
        span.push_back(Mark{key.s64PtsMs / 1000.0, 0, 0, ""});
    }
    const auto [t0, t1] = Span(span, info);
    Chart chart(t0, t1, Largest(rates) * kHeadroom);
    chart.Header(title + " (key frames, bit rate between them)");
    chart.Axes("kbit/s", true);
    std::vector<LegendEntry> legend{{LegendEntry::kTick, "#36c", std::to_string(keys.size()) + " key frames"},
                                    {LegendEntry::kLine, "#c03", "bit rate between key frames (kbit/s)"}};
    if (info.s64Duration > 0) {
        chart.Band("span", start, length, "#999",
                   "stream from " + Seconds(start) + " to " + Seconds(start + length) + " (" + Seconds(length) + ")");
        legend.push_back({LegendEntry::kBox, "#999", "stream span"});
    }
    if (info.s64Duration > 0 && start > t0) {
        chart.Marker("start", start, "#555", "start " + Seconds(start));
        legend.push_back({LegendEntry::kDash, "#555", "stream start"});
    }
    for (const KeyFrame& key : keys) {
        chart.Tick("keyframe", key.s64PtsMs / 1000.0, "#36c",
                   "key frame at " + Seconds(key.s64PtsMs / 1000.0) + ", byte " + std::to_string(key.u64Offset));
    }
    chart.Steps("bitrate", rates, "bit rate between key frames");
    chart.Legend(legend);
    return chart.Finish();
}

std::string CuePicture(const std::string& title, const FmtFileInfo& info, std::vector<Mark> cues)
{
    const int lanes = AssignLanes(&cues);
    const auto [t0, t1] = Span(cues, info);
    Chart chart(t0, t1, 1);
    chart.Header(title + " (cues)");
    chart.Axes("cues", false);
    // Lanes from the top of the plot down, at most 24 pixels each.
    const double gap = 2;
    const double laneHeight =
        std::min(24.0, (chart.Bottom() - kTop - 10 - gap * std::max(lanes - 1, 0)) / std::max(lanes, 1));
    for (const Mark& cue : cues) {
        chart.BarAt("cue", cue, kTop + 10 + cue.value * (laneHeight + gap), laneHeight, "#396");
    }
    chart.Legend({{LegendEntry::kBox, "#396",
                   std::to_string(cues.size()) + " cues" +
                       (lanes > 1 ? ", in " + std::to_string(lanes) + " lanes where they overlap" : "")}});
    return chart.Finish();
}

std::string AudioPicture(const std::string& title, const FmtFileInfo& info, const std::vector<Mark>& frames)
{
    const auto [t0, t1] = Span(frames, info);
    Chart chart(t0, t1, Largest(frames) * 1.1);
    chart.Header(title + " (frame sizes)");
    chart.Axes("bytes", true);
    for (const Mark& frame : frames) {
        chart.Bar("frame", frame, frame.value, "#c63");
    }
    chart.Legend({{LegendEntry::kBox, "#c63", std::to_string(frames.size()) + " frames, height: size in bytes"}});
    return chart.Finish();
}

}  // namespace
bool WriteTimeline(const Library& library, const ProbeOptions& options, const std::string& url,
                   const std::string& path, std::string* why)
{
    Session session(library, url);
    if (!session.Open(options)) {
        *why = session.reason();
        return false;
    }
    const FmtFileInfo& info = session.info();
    const std::string title = url + ": " + session.demuxerName();
    std::string svg;
    if (info.u32SourceType == FMT_SOURCE_TS) {
        svg = TsPicture(title, info, TsKeyFrames(library, session));
    } else if (info.u32SourceType == FMT_SOURCE_SUBTITLE) {
        svg = CuePicture(title, info, CueMarks(session));
    } else {
        svg = AudioPicture(title, info, AudioFrameMarks(session));
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << svg;
    file.close();
    if (!file) {
        *why = "cannot write the picture";
        return false;
    }
    return true;
}

}  // namespace fmtprobe
