#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/quote.h"
#include "base/strings.h"
#include "login/internal.h"

namespace velk::login {
namespace {

constexpr std::string_view kHidden = "***";

// Names whose values are credentials, in the spellings servers echo them in.
constexpr std::array<std::string_view, 10> kSecretNames = {
    "access_token", "accessToken",   "refresh_token", "refreshToken", "id_token",
    "idToken",      "code_verifier", "codeVerifier",  "code",         "client_secret",
};

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// What a bearer token or a base64url value is made of.
bool isTokenChar(char c) { return isNameChar(c) || c == '.' || c == '~' || c == '+' || c == '/' || c == '='; }

// The end of a bare value: a form's "&", a JSON delimiter, white space.
bool endsBareValue(char c) {
  return c == '&' || c == ',' || c == ';' || c == '"' || c == '\'' || c == '}' || c == ']' || c == '<' || c == '>' ||
         static_cast<unsigned char>(c) <= ' ';
}

bool startsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && base::equalFold(s.substr(0, prefix.size()), prefix);
}

// At s[at], a credential name standing alone, with the "=" or ":" after it
// (a JSON key's closing quote and blanks allowed): where its value starts.
std::size_t valueAfterName(std::string_view s, std::size_t at, std::string_view& name) {
  if (at > 0 && isNameChar(s[at - 1])) return std::string_view::npos;
  for (std::string_view candidate : kSecretNames) {
    if (!startsWithFold(s.substr(at), candidate)) continue;
    std::size_t p = at + candidate.size();
    if (p < s.size() && isNameChar(s[p])) continue;
    if (p < s.size() && s[p] == '"') ++p;
    while (p < s.size() && s[p] == ' ') ++p;
    if (p >= s.size() || (s[p] != '=' && s[p] != ':')) continue;
    ++p;
    while (p < s.size() && s[p] == ' ') ++p;
    name = candidate;
    return p;
  }
  return std::string_view::npos;
}

// The value at s[p]: a quoted JSON string or a bare word. Returns its end
// and whether it is to be hidden ("code": 400 is an error number, not a
// credential).
std::size_t valueEnd(std::string_view s, std::size_t p, std::string_view name, bool& hide) {
  if (p < s.size() && s[p] == '"') {
    std::size_t q = p + 1;
    while (q < s.size() && s[q] != '"') q += s[q] == '\\' ? 2 : 1;
    hide = q > p + 1;
    return std::min(q + 1, s.size());
  }
  std::size_t q = p;
  bool digits = true;
  for (; q < s.size() && !endsBareValue(s[q]); ++q) digits = digits && isDigit(s[q]);
  hide = q > p && !(digits && name == "code");
  return q;
}

std::string redactCredentials(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if ((i == 0 || !isNameChar(s[i - 1])) && startsWithFold(s.substr(i), "bearer ")) {
      std::size_t p = i + 6;
      while (p < s.size() && s[p] == ' ') ++p;
      std::size_t q = p;
      bool word = true;
      for (; q < s.size() && isTokenChar(s[q]); ++q) word = word && s[q] >= 'a' && s[q] <= 'z';
      // A plain lower-case word is prose ("the bearer was"), not a token.
      if (q > p && !word) {
        out.append(s.substr(i, p - i));
        out.append(kHidden);
        i = q;
        continue;
      }
    }
    std::string_view name;
    if (std::size_t p = valueAfterName(s, i, name); p != std::string_view::npos) {
      bool hide = false;
      std::size_t q = valueEnd(s, p, name, hide);
      out.append(s.substr(i, p - i));
      if (!hide) {
        out.append(s.substr(p, q - p));
      } else if (s[p] == '"') {
        out += '"';
        out.append(kHidden);
        out += '"';
      } else {
        out.append(kHidden);
      }
      i = q;
      continue;
    }
    out += s[i++];
  }
  return out;
}

// The longest prefix of at most n bytes that does not end inside a UTF-8
// sequence.
std::string_view utf8Prefix(std::string_view s, std::size_t n) {
  if (s.size() <= n) return s;
  std::size_t cut = n;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

}  // namespace

std::string serverText(std::string_view body) {
  std::string redacted = redactCredentials(base::trimSpace(body));
  std::string_view kept = utf8Prefix(redacted, kMaxServerText);
  std::string out = base::escapeControls(kept);
  if (kept.size() < redacted.size()) out += "\u2026";
  return out;
}

}  // namespace velk::login
