// Go-style quoting of user input in messages.
#include <string>

#include "base/quote.h"
#include "fuzz_input.h"

namespace {

// Quoted text is printed to terminals: valid UTF-8 without raw control
// characters (a back-quoted text may keep its tabs).
bool terminalSafe(const std::string& s, bool tabs = false) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && !(tabs && c == '\t')) || c == 0x7f) return false;
    // The lead byte gives the sequence length: 0x41 is 1, 0xC3 is 2, 0xE2 is 3, 0xF0 is 4. A stray
    // continuation byte such as 0x80 gives 0 and is refused.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    // Must precede the loop below, which reads up to s[i + n - 1]: a lone 0xC3 at the end needs
    // two bytes and fails here.
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = velk::fuzz::text(data, size);
  std::string q = velk::base::quote(in);
  velk::fuzz::require(q.size() >= 2 && q.front() == '"' && q.back() == '"', "quote adds double quotes");
  velk::fuzz::require(terminalSafe(q), "quoted text has no raw control bytes and is valid UTF-8");
  std::string b = velk::base::backquote(in);
  // Text that does not start with a back quote must equal the quote result exactly.
  velk::fuzz::require(!b.empty() && (b.front() == '`' || b == q), "backquote falls back to quote");
  velk::fuzz::require(terminalSafe(b, true), "back-quoted text has no raw control bytes and is valid UTF-8");
  velk::fuzz::require(terminalSafe(velk::base::backquoteList({std::string(in), "x"}), true),
                      "a quoted list is printable");
  // Empty input has no first byte to read.
  if (size > 0) (void)velk::base::quoteRune(data[0]);
  return 0;
}
