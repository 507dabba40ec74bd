/*
 * The one way a demuxer reads through the protocol table it was given; not
 * installed.
 *
 * A UrlReader is a pair (table, handle) passed by value and made on the
 * spot: it owns nothing, holds no buffer and adds no state, so every call
 * reaches the protocol exactly as a direct url_read or url_seek would, and
 * the file stands where that call leaves it.  What it adds is that "read
 * all of N" is written once (through short reads) and that seek origins
 * have names.
 *
 * Moving a call site onto it:
 *     pstProtocol->url_read(hUrl, pu8Buf, n)        ReadSome(pu8Buf, n)
 *     a loop of url_read until n came or <= 0       ReadAll(pu8Buf, n)
 *     url_read(hUrl, &u8, 1) == 1                   ReadByte(u8)
 *     url_seek(hUrl, pos, 0 / SEEK_SET)             SeekTo(pos)
 *     url_seek(hUrl, n, 1 / SEEK_CUR)               Skip(n)
 *     url_seek(hUrl, 0, 1 / SEEK_CUR)               Tell()
 *     url_seek(hUrl, off, 2 / SEEK_END)             SeekFromEnd(off)
 *     url_seek(hUrl, 0, 2 / SEEK_END)               SeekToEnd()
 *     url_seek(hUrl, off, s32Origin) (forwarded)    Seek(off, SeekOrigin(s32Origin))
 * e.g. fmt::UrlReader in(pstHdl->pstProtocol, pstHdl->hUrl); in.SeekTo(0);
 *
 * The table's url_read and url_seek must be set: demuxers check them once
 * at Find and Open, as they do today; the reader does not check again.
 *
 * A loop that looks at a file one byte at a time, and a few bytes ahead of
 * it (a sync search), reads through a UrlPeekBuffer instead: one url_read
 * fills a window of bytes that the loop then takes from memory, and
 * LeaveAt puts the file where the byte-at-a-time loop would have left it.
 */
#ifndef FORMAT_PLUGIN_FMT_URL_READER_H
#define FORMAT_PLUGIN_FMT_URL_READER_H

#include <cstdint>

#include "format/fmt_plugin.h"

#ifdef __cplusplus
namespace fmt {

/* The origins url_seek takes; the numbers are lseek's SEEK_SET, SEEK_CUR
 * and SEEK_END, which every protocol of the system answers to. */
enum class SeekOrigin : int32_t {
    kStart = 0,
    kCurrent = 1,
    kEnd = 2,
};

class UrlReader {
public:
    UrlReader(const ProtocolOps* pstProtocol, void* hUrl) noexcept : pstProtocol_(pstProtocol), hUrl_(hUrl) {}

    /* One url_read: the protocol's answer as it stands (a short count, 0 or
     * -1 at the end, -1 on a failure). */
    int32_t ReadSome(uint8_t* pu8Buf, int32_t s32Len) const noexcept
    {
        return pstProtocol_->url_read(hUrl_, pu8Buf, s32Len);
    }

    /* Reads until s32Len bytes came or the protocol answers 0 or less, so a
     * protocol that delivers in pieces reads like one that fills the
     * request.  Answers the bytes that came: 0 when none did (also for
     * s32Len <= 0), never a negative value; the file stands after them. */
    int32_t ReadAll(uint8_t* pu8Buf, int32_t s32Len) const noexcept
    {
        int32_t s32Have = 0;
        while (s32Have < s32Len) {
            const int32_t s32Got = ReadSome(pu8Buf + s32Have, s32Len - s32Have);
            if (s32Got <= 0) {
                break;
            }
            s32Have += s32Got;
        }
        return s32Have;
    }

    /* ReadAll that must fill the whole request. */
    bool ReadExactly(uint8_t* pu8Buf, int32_t s32Len) const noexcept { return ReadAll(pu8Buf, s32Len) == s32Len; }

    /* One byte through one url_read of 1. */
    bool ReadByte(uint8_t& u8Byte) const noexcept { return ReadSome(&u8Byte, 1) == 1; }

    /* url_seek: the new position, or the protocol's negative answer (-1)
     * when the seek failed; where the file then stands is the protocol's
     * business (the file protocol leaves it where it was). */
    int64_t Seek(int64_t s64Offset, SeekOrigin eOrigin) const noexcept
    {
        return pstProtocol_->url_seek(hUrl_, s64Offset, static_cast<int32_t>(eOrigin));
    }
    int64_t SeekTo(int64_t s64Pos) const noexcept { return Seek(s64Pos, SeekOrigin::kStart); }
    int64_t Skip(int64_t s64Count) const noexcept { return Seek(s64Count, SeekOrigin::kCurrent); }
    int64_t SeekFromEnd(int64_t s64Offset) const noexcept { return Seek(s64Offset, SeekOrigin::kEnd); }
    /* Moves to the end: its position is the size of a file. */
    int64_t SeekToEnd() const noexcept { return SeekFromEnd(0); }
    /* The current position, by a seek of 0 from it (the protocols have no
     * other way to tell); -1 when the protocol cannot say. */
    int64_t Tell() const noexcept { return Skip(0); }

    const ProtocolOps* protocol() const noexcept { return pstProtocol_; }
    void* handle() const noexcept { return hUrl_; }

private:
    const ProtocolOps* pstProtocol_;
    void* hUrl_;
};

/* A window of a file's bytes for a loop that steps through them one at a
 * time and peeks a little ahead, as a sync search does: a byte outside the
 * window refills it from that byte on with one ReadAll, so the protocol
 * sees a read per window instead of one per byte.  Where the file stands
 * in between is the buffer's business; LeaveAt puts it where the caller
 * says (the place the byte-at-a-time loop would have left it). */
template <int32_t kWindowLen>
class UrlPeekBuffer {
public:
    static_assert(kWindowLen > 0, "a window holds bytes");

    explicit UrlPeekBuffer(UrlReader file) noexcept : file_(file) {}

    /* The byte at a file position; false past the end of the file or when
     * the protocol fails there. */
    bool ByteAt(int64_t s64Pos, uint8_t& u8Byte) noexcept
    {
        if (s64Pos < 0) {
            return false;
        }
        if (s64Pos < s64WindowPos_ || s64Pos >= s64WindowPos_ + s32WindowLen_) {
            if (!Fill(s64Pos)) {
                return false;
            }
        }
        u8Byte = au8Window_[s64Pos - s64WindowPos_];
        return true;
    }

    /* Seeks the file to a position: the new position, or the protocol's
     * negative answer. */
    int64_t LeaveAt(int64_t s64Pos) const noexcept { return file_.SeekTo(s64Pos); }

private:
    bool Fill(int64_t s64Pos) noexcept
    {
        s32WindowLen_ = 0;
        s64WindowPos_ = s64Pos;
        if (file_.SeekTo(s64Pos) != s64Pos) {
            return false;
        }
        s32WindowLen_ = file_.ReadAll(au8Window_, kWindowLen);
        return s32WindowLen_ > 0;
    }

    UrlReader file_;
    int64_t s64WindowPos_ = 0;
    int32_t s32WindowLen_ = 0;
    uint8_t au8Window_[kWindowLen];
};

}  // namespace fmt
#endif

#endif
