// The whole state of a frame index instance as bytes, for a user that gives
// its slot back between two uses and takes up again where it stopped (the
// TS demuxer keeps any number of files open on four slots).  Library
// internal: not installed, not exported.
#ifndef FORMAT_INDEX_FIDX_IMAGE_H
#define FORMAT_INDEX_FIDX_IMAGE_H

#include <cstddef>
#include <cstdint>

namespace fmt {
namespace fidx {

// Bytes of an image.
size_t InstanceImageSize();
// Copies the state of an instance in use into pu8Image; false for an index
// out of range or an instance not in use (nothing is written then).
bool SaveInstance(int32_t InstIdx, uint8_t* pu8Image);
// Puts a saved state into the first free slot: its index, or -1 when all
// four are in use.  Slots differ only by number, so the instance goes on as
// if it had never left.
int32_t RestoreInstance(const uint8_t* pu8Image);

}  // namespace fidx
}  // namespace fmt

#endif
