#pragma once

#include <ctime>

// The clock detail of the login, which differs per system.
namespace velk::login {

// The local time zone's offset from UTC at t, in seconds east of UTC.
long localUtcOffsetSeconds(std::time_t t);

}  // namespace velk::login
