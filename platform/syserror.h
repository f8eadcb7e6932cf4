#pragma once

#include <QString>

namespace platform {

// The system's text for an errno value ("No such file or directory"); empty for 0.
[[nodiscard]] QString SystemErrorText(int code);

} // namespace platform
