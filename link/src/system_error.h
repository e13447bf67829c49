// The system's text for an errno value, for the sockets' error messages.
#pragma once

#include <QString>

#include <cstring>

namespace kestrix::link {

inline QString SystemErrorText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace kestrix::link
