// Decimal numbers as playlists and HTTP answers write them: digits only,
// no sign, no spaces.  Both the adapter and its network stack read them.
// Not installed.
#ifndef QOE_DECIMAL_H
#define QOE_DECIMAL_H

#include <cstdint>
#include <string>

namespace qoe {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal integer of at most u64Max; false on anything else or overflow.
inline bool ParseUnsigned(const std::string& sText, uint64_t u64Max, uint64_t* pu64Value)
{
    if (sText.empty()) {
        return false;
    }
    uint64_t u64Value = 0;
    for (char c : sText) {
        if (!IsDigit(c)) {
            return false;
        }
        const uint64_t u64Digit = static_cast<uint64_t>(c - '0');
        // A maximum below the digit would wrap the bound.
        if (u64Digit > u64Max || u64Value > (u64Max - u64Digit) / 10) {
            return false;
        }
        u64Value = u64Value * 10 + u64Digit;
    }
    *pu64Value = u64Value;
    return true;
}

}  // namespace qoe

#endif
