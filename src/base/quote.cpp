/*
 * Turns arbitrary bytes into printable text in several quoting styles. The string functions walk
 * their input with decodeRune, which consumes at least one byte each time, so malformed input
 * neither stops nor stalls them. Invalid bytes are written as \x escapes by the callers, while
 * valid code points that need escaping go through appendEscapedRune.
 */
#include "base/quote.h"

#include <cstdint>

namespace velk::base {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point and its length,
// or U+FFFD with length 1 for an invalid byte (Go's utf8.DecodeRuneInString).
std::pair<char32_t, size_t> decodeRune(std::string_view s, size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  auto at = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  // Lead bytes C0 and C1 could only start overlong forms, so the range begins at C2. The cont
  // checks also guard the end of the text and must run before at reads those bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) return {((b0 & 0x1F) << 6) | at(1), 2};
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    char32_t r = ((b0 & 0x0F) << 12) | (at(1) << 6) | at(2);
    // Refuses overlong forms and surrogates, which then fall through to the one-byte invalid
    // result.
    if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) return {r, 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t r = ((b0 & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
    if (r >= 0x10000 && r <= 0x10FFFF) return {r, 4};
  }
  return {0xFFFD, 1};
}

// Go's strconv.IsPrint, approximated: control characters, the C1 block,
// surrogates, non-characters and the Unicode separators other than U+0020 are
// escaped; every other assigned-looking code point is printed as it is.
bool isPrint(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r <= 0xA0) return false;
  if (r == 0xAD) return false;
  if (r >= 0x2028 && r <= 0x2029) return false;
  if (r == 0xFEFF || r == 0xFFFE || r == 0xFFFF) return false;
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x202A && r <= 0x202E) return false;
  if (r >= 0x2060 && r <= 0x206F) return false;
  if (r == 0x3000 || r == 0x1680 || r == 0x180E) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  return r <= 0x10FFFF;
}

// Writes exactly the given number of digits, highest first: 0x1b with two digits gives "1b".
void appendHex(std::string& out, const char* prefix, uint32_t v, int digits) {
  static const char* hex = "0123456789abcdef";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(v >> shift) & 0xF];
}

void appendEscapedRune(std::string& out, char32_t r, char quoteChar) {
  // Has to precede the isPrint test, since quotes and backslashes are printable. Only the quote in
  // use is escaped, so an apostrophe stays bare inside double quotes.
  if (r == static_cast<char32_t>(quoteChar) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (isPrint(r)) {
    appendUtf8(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    appendHex(out, "\\x", r, 2);
  } else if (r < 0x10000) {
    appendHex(out, "\\u", r, 4);
  } else {
    appendHex(out, "\\U", r, 8);
  }
}

}  // namespace

// Picks the length by range and does not validate r: U+00E9 becomes the bytes C3 A9.
void appendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = decodeRune(s, i);
    // The length separates a bad byte from a real U+FFFD, which decodes with length 3 and is
    // printed as itself. The bad byte keeps its value, for example \xff.
    if (r == 0xFFFD && n == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
      appendHex(out, "\\x", static_cast<unsigned char>(s[i]), 2);
    } else {
      appendEscapedRune(out, r, '"');
    }
    i += n;
  }
  out += '"';
  return out;
}

// Takes r as a code point, so 0xE9 gives 'é' rather than a \x escape.
std::string quoteRune(char32_t r) {
  std::string out = "'";
  appendEscapedRune(out, r, '\'');
  out += '\'';
  return out;
}

std::string backquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = decodeRune(s, i);
    bool invalid = r == 0xFFFD && n == 1 && static_cast<unsigned char>(s[i]) >= 0x80;
    // Back quotes allow no escapes, so a single unsuitable character sends the whole text to
    // quote. A tab is acceptable as it stands.
    if (invalid || r == '`' || r == 0xFEFF || (r < ' ' && r != '\t') || r == 0x7F) return quote(s);
    i += n;
  }
  return "`" + std::string(s) + "`";
}

std::string backquoteList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    // Each word picks its own form, so one list may mix both quote styles; an empty list gives
    // "[]".
    out += backquote(words[i]);
  }
  out += ']';
  return out;
}

std::string escapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = decodeRune(s, i);
    if (r == 0xFFFD && n == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
      appendHex(out, "\\x", static_cast<unsigned char>(s[i]), 2);
    } else if (r < 0x20 || r == 0x7F || (r >= 0x80 && r <= 0x9F)) {
      // Only control characters get here, so the quote argument has no effect.
      appendEscapedRune(out, r, '"');
    } else {
      // Copies the source bytes without asking isPrint, so U+00A0, which quote would escape,
      // passes through unchanged.
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace velk::base
