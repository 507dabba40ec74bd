#include "probe_report.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>

#include "names.h"
#include "probe_output.h"

namespace fmtprobe {

namespace {

using Json = nlohmann::ordered_json;

constexpr uint32_t kUntilFurtherNotice = 0xFFFFFFFFu;
constexpr size_t kFlushAt = 1 << 20;

// The dump of value as it stands inside a document, its first line at the
// place where it is written and the others indented by depth spaces.
std::string Indented(const Json& value, size_t depth)
{
    const std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '\n') {
            out.append(depth, ' ');
        }
    }
    return out;
}

template <typename T>
void AppendNumber(std::string* out, T value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out->append(digits, end);
}

// A JSON string as the document's dump writes it: printable ASCII as it is,
// anything else (escapes, UTF-8, bytes that are not UTF-8) the dump's way.
void AppendString(std::string* out, const std::string& text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') {
            *out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
            return;
        }
    }
    *out += '"';
    *out += text;
    *out += '"';
}

// Writes the members of one object, each on its own line at the object's
// indent.
class Members {
public:
    Members(std::string* out, size_t depth) : out_(out), depth_(depth) {}
    std::string* Key(const char* key)
    {
        out_->append(first_ ? "\n" : ",\n");
        first_ = false;
        out_->append(depth_, ' ');
        *out_ += '"';
        out_->append(key);
        out_->append("\": ");
        return out_;
    }
    template <typename T>
    void Number(const char* key, T value) { AppendNumber(Key(key), value); }
    void Text(const char* key, const std::string& value) { AppendString(Key(key), value); }

private:
    std::string* out_;
    size_t depth_;
    bool first_ = true;
};

// One frame object, its braces at depth spaces and its members two further.
void AppendFrame(std::string* out, const FrameRecord& record, size_t depth)
{
    *out += '{';
    Members members(out, depth + 2);
    if (record.s32Result != 0) {
        members.Number("result", record.s32Result);
    } else {
        const FmtFrame& frame = record.stFrame;
        members.Number("type", frame.u32FrameType);
        members.Text("type_name", FrameTypeName(frame.u32FrameType));
        members.Number("pid", frame.u32StreamPID);
        members.Number("flag", frame.u32Flag);
        members.Number("size", frame.u32DataLen);
        members.Number("pts_ms", frame.s64Pts);
        members.Number("pos", frame.s64Pos);
        if (frame.u32Duration == kUntilFurtherNotice) {
            members.Number("duration_ms", -1);
        } else {
            members.Number("duration_ms", frame.u32Duration);
        }
        members.Number("crc32", record.u32Crc32);
        if (!record.text.empty()) {
            members.Text("text", record.text);
        }
    }
    *out += '\n';
    out->append(depth, ' ');
    *out += '}';
}

// The document laid out as {"library": ..., "sources": [...]} with an indent
// of 2: sources at 4 spaces, their members at 6, frames at 8 (12 inside a
// seek).
class JsonDocument : public Report {
public:
    JsonDocument(int fd, const Json& library) : fd_(fd)
    {
        out_ = "{\n  \"library\": " + Indented(library, 2) + ",\n  \"sources\": [";
    }
    ~JsonDocument() override { Flush(); }

    void Failed(const std::string& url, const std::string& reason) override
    {
        BeginSource();
        out_ += Indented(Json{{"url", url}, {"error", reason}}, kSource);
    }

    void Described(const Json& head, const std::string&) override
    {
        BeginSource();
        // The object stays open for the members written after it.
        const std::string text = Indented(head, kSource);
        out_.append(text, 0, text.size() - (kSource + 2));
    }

    void BeginFrames() override { OpenArray("frames", kMember, kMember + 2); }
    void Frame(const FrameRecord& record) override
    {
        out_ += frameCount_++ == 0 ? "\n" : ",\n";
        out_.append(frameDepth_, ' ');
        AppendFrame(&out_, record, frameDepth_);
        if (out_.size() >= kFlushAt) {
            Flush();
        }
    }
    void EndFrames() override { CloseArray(frameCount_, frameDepth_ - 2); }

    void BeginSeek(const SeekResult& seek) override
    {
        if (!seeksOpen_) {
            out_ += ",\n";
            out_.append(kMember, ' ');
            out_ += "\"seeks\": [";
            seeksOpen_ = true;
            seekCount_ = 0;
        }
        out_ += seekCount_++ == 0 ? "\n" : ",\n";
        out_.append(kMember + 2, ' ');
        out_ += '{';
        Members members(&out_, kMember + 4);
        members.Number("time_ms", seek.s64TimeMs);
        members.Number("result", seek.s32Result);
        if (seek.pos) {
            members.Number("pos", *seek.pos);
        } else {
            members.Key("pos")->append("null");
        }
        members.Key("frames")->append("[");
        frameCount_ = 0;
        frameDepth_ = kMember + 6;
    }
    void EndSeek() override
    {
        CloseArray(frameCount_, kMember + 4);
        out_ += '\n';
        out_.append(kMember + 2, ' ');
        out_ += '}';
    }

    void EndSource() override
    {
        if (seeksOpen_) {
            CloseArray(seekCount_, kMember);
            seeksOpen_ = false;
        }
        out_ += '\n';
        out_.append(kSource, ' ');
        out_ += '}';
    }

    void Finish() override
    {
        CloseArray(sourceCount_, 2);
        out_ += "\n}\n";
        Flush();
    }

private:
    static constexpr size_t kSource = 4;
    static constexpr size_t kMember = 6;

    void BeginSource()
    {
        out_ += sourceCount_++ == 0 ? "\n" : ",\n";
        out_.append(kSource, ' ');
    }

    void OpenArray(const char* key, size_t keyDepth, size_t elementDepth)
    {
        out_ += ",\n";
        out_.append(keyDepth, ' ');
        out_ += '"';
        out_ += key;
        out_ += "\": [";
        frameCount_ = 0;
        frameDepth_ = elementDepth;
    }

    // An empty array stays "[]"; a full one closes on a line of its own.
    void CloseArray(size_t count, size_t depth)
    {
        if (count > 0) {
            out_ += '\n';
            out_.append(depth, ' ');
        }
        out_ += ']';
    }

    void Flush()
    {
        size_t done = 0;
        while (fd_ >= 0 && done < out_.size()) {
            const ssize_t n = write(fd_, out_.data() + done, out_.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        out_.clear();
    }

    int fd_;
    std::string out_;
    size_t sourceCount_ = 0;
    size_t frameCount_ = 0;
    size_t frameDepth_ = 0;
    bool seeksOpen_ = false;
    size_t seekCount_ = 0;
};

void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

class Summary : public Report {
public:
    void Failed(const std::string&, const std::string&) override {}
    void Described(const Json& head, const std::string& summary) override
    {
        // A subtitle file's one stream has no PID of its own to tell.
        const Json& subtitles = head["programs"][0]["subtitles"];
        bShowPid_ = head["source_type"] != FMT_SOURCE_SUBTITLE || subtitles.size() > 1;
        Print(summary);
    }
    void BeginFrames() override {}
    void Frame(const FrameRecord& record) override { Print(FrameSummaryLine(record, bShowPid_) + "\n"); }
    void EndFrames() override {}
    void BeginSeek(const SeekResult& seek) override
    {
        std::string line = "  seek " + std::to_string(seek.s64TimeMs) + " ms (pid " + std::to_string(seek.s32Pid) +
                           ", mode " + std::to_string(seek.s32Mode) + "): result " + std::to_string(seek.s32Result);
        if (seek.pos) {
            line += ", position " + std::to_string(*seek.pos);
        }
        Print(line + "\n");
    }
    void EndSeek() override {}
    void EndSource() override {}
    void Finish() override { std::fflush(stdout); }

private:
    bool bShowPid_ = true;
};

}  // namespace

std::unique_ptr<Report> JsonReport(int fd, const Json& library) { return std::make_unique<JsonDocument>(fd, library); }

std::unique_ptr<Report> SummaryReport() { return std::make_unique<Summary>(); }

// Raw transport-stream blocks carry neither time, nor position, nor stream.
std::string FrameSummaryLine(const FrameRecord& record, bool bShowPid)
{
    if (record.s32Result != 0) {
        return "  read failed (" + std::to_string(record.s32Result) + ")";
    }
    const FmtFrame& frame = record.stFrame;
    char line[200];
    if (frame.u32FrameType == FMT_FRAME_TS_DATA) {
        std::snprintf(line, sizeof line, "  %-14s %-12s %-12s %6u bytes", "", "", FrameTypeName(frame.u32FrameType),
                      frame.u32DataLen);
        return line;
    }
    const std::string pts = std::to_string(frame.s64Pts) + " ms";
    std::string duration = "+unknown";
    if (frame.u32Duration == kUntilFurtherNotice) {
        duration = "+open";  // until further notice
    } else if (frame.u32Duration != 0) {
        duration = "+" + std::to_string(frame.u32Duration) + " ms";
    }
    std::snprintf(line, sizeof line, "  %14s %-12s %-12s %6u bytes", pts.c_str(), duration.c_str(),
                  FrameTypeName(frame.u32FrameType), frame.u32DataLen);
    std::string text = line;
    if (bShowPid) {
        text += "  pid " + std::to_string(frame.u32StreamPID);
    }
    if (frame.s64Pos > 0) {
        text += "  @" + std::to_string(frame.s64Pos);
    }
    if (!record.text.empty()) {
        text += "  " + Printable(record.text);
    }
    return text;
}

}  // namespace fmtprobe
