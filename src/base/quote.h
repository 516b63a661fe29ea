#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velk::base {

// Appends the UTF-8 form of one code point.
void appendUtf8(std::string& out, char32_t r);

// Double-quoted form with the escapes of Go's strconv.Quote (the system's %q).
std::string quote(std::string_view s);

// Single-quoted rune literal of one byte, as Go's %q prints a byte.
std::string quoteRune(char32_t r);

// Go's %#q: back-quoted when the text can be, double-quoted otherwise.
std::string backquote(std::string_view s);

// Go's %#q of a list of strings: [`a` `b`].
std::string backquoteList(const std::vector<std::string>& words);

// Text from a file, a server or a tool as it may reach a terminal: C0 and C1
// control characters, DEL and bytes that are not UTF-8 become Go escapes
// (\x1b, \n, \u009b, \xff), so no escape sequence of theirs is ever
// interpreted. Everything else, backslashes and quotes included, stays as it
// is, so ordinary names print unchanged.
std::string escapeControls(std::string_view s);

}  // namespace velk::base
