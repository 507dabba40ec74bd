// Inside the library only: the subtitle line reader takes whole lines out of
// the file protocol's read buffer instead of asking for them a byte at a
// time.  Taking bytes this way leaves the handle exactly as reading them
// through url_read would.
#ifndef FORMAT_PLUGIN_FILE_BUFFER_H
#define FORMAT_PLUGIN_FILE_BUFFER_H

#include <cstddef>
#include <cstdint>

#include "format/fmt_plugin.h"

namespace fmt {

// The buffered bytes of a file handle that have not been read yet.
struct BufferedSpan {
    const uint8_t* pu8Begin;
    const uint8_t* pu8End;
};

// The file protocol's own handle behind hUrl when pstProtocol's read and seek
// are the file protocol's, or the registry's over a handle the file protocol
// opened; null for every other protocol and for a handle that is not open.
void* OwnFileHandle(void* hUrl, const ProtocolOps* pstProtocol);

// What the handle holds at its current position, unread; empty when its
// buffer is used up (the next url_read refills it or ends the file).
BufferedSpan BufferedBytes(void* hFile);

// Counts count bytes of BufferedBytes as read, as url_read of them would:
// no more than the span holds.
void TakeBuffered(void* hFile, size_t count);

}  // namespace fmt

#endif
