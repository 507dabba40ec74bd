// Reference resolution of URIs (RFC 3986, section 5.2) for playlists on web
// servers.  Pure text work: no decoding, so percent-encoding and queries
// pass through exactly as the playlist wrote them.  Not installed.
#ifndef QOE_URI_H
#define QOE_URI_H

#include <string>

namespace qoe {

// The target URI of sReference read against the absolute sBase.
std::string ResolveReference(const std::string& sBase, const std::string& sReference);

// The scheme of a URI in lower case ("" when it has none).
std::string SchemeOf(const std::string& sUri);

}  // namespace qoe

#endif
