#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

namespace velk::base {

// Windows speaks UTF-16 and the program UTF-8; these convert at the API
// boundary. Invalid sequences become U+FFFD rather than failing.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace velk::base

#endif
