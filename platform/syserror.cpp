#include "syserror.h"

#include <cstring>

namespace platform {

QString SystemErrorText(int code) {
    if (code == 0)
        return {};
    char buffer[256] = {};
    // The GNU strerror_r returns the text, which may or may not live in buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

} // namespace platform
