// Bounds-checked reading of bytes already in memory, big-endian (most
// significant byte first).
//
// A cursor walks forward over bytes it does not own.  A read or a step that
// would pass the end moves nothing, reads as 0 and fails the cursor; a failed
// cursor stays failed and reads nothing more, so a parser may take a run of
// fields and look at Ok() once, before it commits anything.
//
// Header-only and free of the library's own headers, so that the platform
// stand-ins can read with it as well as the library does.
#ifndef FMT_COMMON_BYTE_CURSOR_H
#define FMT_COMMON_BYTE_CURSOR_H

#include <cstddef>
#include <cstdint>

namespace fmt {

// Single big-endian loads of bytes the caller has already bounded.
inline uint16_t LoadBe16(const uint8_t* pu8Bytes)
{
    return static_cast<uint16_t>(static_cast<uint32_t>(pu8Bytes[0]) << 8 | pu8Bytes[1]);
}

inline uint32_t LoadBe24(const uint8_t* pu8Bytes)
{
    return static_cast<uint32_t>(pu8Bytes[0]) << 16 | static_cast<uint32_t>(pu8Bytes[1]) << 8 |
           pu8Bytes[2];
}

inline uint32_t LoadBe32(const uint8_t* pu8Bytes)
{
    return static_cast<uint32_t>(LoadBe16(pu8Bytes)) << 16 | LoadBe16(pu8Bytes + 2);
}

class ByteCursor {
public:
    // An empty cursor: every read fails it.
    ByteCursor() = default;
    // uSize bytes from pu8Data; a null pointer gives an empty cursor.
    ByteCursor(const uint8_t* pu8Data, size_t uSize)
        : pu8Data_(pu8Data), uSize_(pu8Data != nullptr ? uSize : 0)
    {
    }

    // No read or step has gone past the end.
    bool Ok() const { return bOk_; }
    // Bytes not yet read or stepped over.
    size_t Left() const { return uSize_ - uPos_; }
    // Bytes read or stepped over since the start.
    size_t Pos() const { return uPos_; }
    // The next byte; Left() bytes may be read from here.
    const uint8_t* Here() const { return pu8Data_ + uPos_; }
    // The cursor is good and at least uCount bytes are left.
    bool Has(size_t uCount) const { return bOk_ && uCount <= Left(); }

    uint8_t U8() { return Take(1) ? pu8Data_[uPos_ - 1] : 0; }
    uint16_t U16() { return Take(2) ? LoadBe16(pu8Data_ + uPos_ - 2) : 0; }
    uint32_t U24() { return Take(3) ? LoadBe24(pu8Data_ + uPos_ - 3) : 0; }
    uint32_t U32() { return Take(4) ? LoadBe32(pu8Data_ + uPos_ - 4) : 0; }

    // Steps over uCount bytes; false, and the cursor failed, when they are not
    // all there.
    bool Skip(size_t uCount) { return Take(uCount); }

    // The next uCount bytes as a cursor of their own, stepped over here; a
    // failed, empty cursor (and this one failed) when they are not all there.
    ByteCursor Sub(size_t uCount)
    {
        const size_t uStart = uPos_;
        return Take(uCount) ? ByteCursor(pu8Data_ + uStart, uCount) : Failed();
    }

    // The bytes [uOffset, uOffset + uCount) counted from here, as a cursor of
    // their own; nothing is stepped over.  A failed, empty cursor when they do
    // not all lie within what is left (this one stays as it was).
    ByteCursor Window(size_t uOffset, size_t uCount) const
    {
        if (!bOk_ || uOffset > Left() || uCount > Left() - uOffset) {
            return Failed();
        }
        return ByteCursor(Here() + uOffset, uCount);
    }

private:
    static ByteCursor Failed()
    {
        ByteCursor stCursor;
        stCursor.bOk_ = false;
        return stCursor;
    }

    bool Take(size_t uCount)
    {
        if (!Has(uCount)) {
            bOk_ = false;
            return false;
        }
        uPos_ += uCount;
        return true;
    }

    const uint8_t* pu8Data_ = nullptr;
    size_t uSize_ = 0;
    size_t uPos_ = 0;
    bool bOk_ = true;
};

}  // namespace fmt

#endif
