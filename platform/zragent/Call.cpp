/*
 * Writes results into the caller's memory and reads numeric inputs back, noting in each slot what
 * was really stored.
 */
#include "platform/zragent/Call.h"

#include <cstring>

namespace zrv {

bool Out::setWord(uint32_t value)
{
    if (!p)
        return false;
    memcpy(p, &value, sizeof value);
    written = true;
    return true;
}

bool Out::setWide(uint64_t value)
{
    if (!p)
        return false;
    memcpy(p, &value, sizeof value);
    written = true;
    return true;
}

ZLV_INT32 Out::setString(const std::string& value)
{
    // With "abc" needed is 4: a size of 3 becomes 4 and nothing is copied, while a size of 4 takes
    // the text and its terminator.
    if (!size)
        return ZRV_E_INVALID_ARG;
    const ZLV_UINT32 needed = ZLV_UINT32(value.size() + 1);
    written = true;
    if (!buf || *size < needed) {
        *size = needed;
        sizeOnly = true;
        return ZRV_E_BUFFER_TOO_SMALL;
    }
    memcpy(buf, value.data(), value.size());
    buf[value.size()] = '\0';
    *size = needed;
    return ZRV_S_OK;
}

int64_t Call::number(size_t k) const
{
    if (k >= inCount)
        return 0;
    return in[k].kind == In::Unsigned ? int64_t(in[k].u) : in[k].i;
}

} // namespace zrv
