/*
 * Keeps the developer's login in one JSON file under the user's configuration directory. Loading,
 * saving and clearing each ask credentialsPath for the location first, and the text itself goes
 * through parseCredentials and serializeCredentials, which touch no files. RequireCredentials
 * builds on LoadCredentials and turns an absent or token-less record into the not_logged_in error,
 * and OpenbaoEnv converts a record into environment entries. The key names appear once in the
 * reader and once in the writer, and the two lists must agree for a saved login to load again.
 */
#include "secrets/credentials.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "base/path.h"
#include "platform/dirs.h"
#include "platform/env.h"

namespace velk::secrets {
namespace {

constexpr std::string_view kNotLoggedIn = "not logged in \u2014 run: velk secrets login";

// A JSON string as the credentials file has always been written: the HTML
// characters and the line separators escaped, invalid UTF-8 replaced.
void appendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // The index has no step of its own: each branch advances by what it consumed, one byte for ASCII
  // or invalid input and the whole sequence for valid UTF-8.
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Length and validity of one UTF-8 sequence.
    size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    // Lead bytes from 0xF5 up also satisfy the c >= 0xE0 test and come out with length 3, so they
    // are reset to invalid here.
    if (c >= 0xF5) len = 0;
    bool valid = len > 0 && i + len <= s.size();
    char32_t cp = 0;
    if (valid) {
      // The lead byte gives its low 5, 4 or 3 bits, and each continuation byte below adds 6 more.
      cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
      for (size_t k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
          valid = false;
          break;
        }
        cp = (cp << 6) | (cc & 0x3F);
      }
      // Rejects overlong forms, values past U+10FFFF and surrogates, whose bytes look well formed:
      // E0 80 80 decodes to 0, which is below 0x800.
      if (valid && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                    (cp >= 0xD800 && cp <= 0xDFFF))) {
        valid = false;
      }
    }
    // Only one byte is skipped, so a bad sequence yields one replacement per byte that cannot
    // start a valid one: ED A0 80 (surrogate 0xD800) gives three.
    if (!valid) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

// A field added here also needs an entry in serializeCredentials, or it is lost at the next save.
void readCredentials(base::json::ObjectReader& r, StoredCredentials& c) {
  r.field("backendUrl", c.BackendURL);
  r.field("accessToken", c.AccessToken);
  r.field("refreshToken", c.RefreshToken);
  r.field("organizationId", c.OrganizationID);
  r.field("organizationSlug", c.OrganizationSlug);
  r.field("openbaoAddr", c.OpenbaoAddr);
  r.field("openbaoToken", c.OpenbaoToken);
  r.field("openbaoNamespace", c.OpenbaoNamespace);
  r.field("tokenExpiresAt", c.TokenExpiresAt);
}

}  // namespace

base::Result<std::string> credentialsPath() {
  auto config = platform::UserConfigDir();
  if (!config) return base::fail(config.error());
  std::string dir = base::joinPath({*config, "velk"});
  if (auto made = base::makeDirs(dir, 0700); !made) return base::fail(made.error());
  return base::joinPath({dir, "gitops-sops-credentials.json"});
}

base::Result<StoredCredentials> parseCredentials(std::string_view content) {
  auto creds = base::json::decode<StoredCredentials>(content, readCredentials);
  if (!creds) return base::fail(base::wrap(creds.error(), "parse credentials"));
  return creds;
}

std::string serializeCredentials(const StoredCredentials& creds) {
  struct Entry {
    std::string_view key;
    // Refers into creds without copying, so the entries are usable only during this call.
    const std::string& value;
    bool omitEmpty;
  };
  const Entry entries[] = {
      {"backendUrl", creds.BackendURL, false},
      {"accessToken", creds.AccessToken, false},
      {"refreshToken", creds.RefreshToken, true},
      {"organizationId", creds.OrganizationID, false},
      {"organizationSlug", creds.OrganizationSlug, false},
      {"openbaoAddr", creds.OpenbaoAddr, true},
      {"openbaoToken", creds.OpenbaoToken, true},
      {"openbaoNamespace", creds.OpenbaoNamespace, true},
      {"tokenExpiresAt", creds.TokenExpiresAt, true},
  };
  std::string out = "{";
  bool first = true;
  for (const auto& e : entries) {
    // Skipped before the separator is written, so a left-out field leaves no stray comma behind.
    if (e.omitEmpty && e.value.empty()) continue;
    out += first ? "\n  " : ",\n  ";
    first = false;
    appendJSONString(out, e.key);
    out += ": ";
    appendJSONString(out, e.value);
  }
  out += "\n}";
  return out;
}

base::Result<std::optional<StoredCredentials>> LoadCredentials() {
  auto path = credentialsPath();
  if (!path) return base::fail(path.error());
  auto content = base::readFile(*path);
  if (!content) {
    // Only a missing file means "no login"; any other read failure stays an error, so an
    // unreadable file is not mistaken for a logged-out user.
    if (content.error().kind == base::ErrorKind::not_found) return std::optional<StoredCredentials>{};
    return base::fail(base::wrap(content.error(), "open {}", *path));
  }
  auto creds = parseCredentials(*content);
  if (!creds) return base::fail(creds.error());
  return std::optional<StoredCredentials>(std::move(*creds));
}

base::Result<void> SaveCredentials(const StoredCredentials& creds) {
  auto path = credentialsPath();
  if (!path) return base::fail(path.error());
  // Owner-only from its creation, so the tokens are never readable by others.
  return base::writeFileAtomic(*path, serializeCredentials(creds), 0600, base::Sync::yes);
}

base::Result<void> ClearCredentials() {
  auto path = credentialsPath();
  if (!path) return base::fail(path.error());
  std::error_code ec;
  // The error_code overload reports failure without throwing, and a file that is already gone
  // counts as cleared.
  std::filesystem::remove(base::fsPath(*path), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return base::fail("remove {}: {}", *path, ec.message());
  return base::ok();
}

base::Result<StoredCredentials> RequireCredentials() {
  auto creds = LoadCredentials();
  if (!creds) return base::fail(creds.error());
  // No file and a record without an OpenBao token lead to the same error, while a failure to read
  // or parse has already returned its own above. TokenExpiresAt is not consulted.
  if (!*creds || !(*creds)->loggedIn()) {
    return base::fail(base::Error{std::string(kNotLoggedIn), base::ErrorKind::not_logged_in});
  }
  // The first dereference opens the Result, the second the optional; both were checked above.
  return std::move(**creds);
}

std::vector<std::string> OpenbaoEnv(const StoredCredentials& creds) {
  return {"VAULT_ADDR=" + creds.OpenbaoAddr, "VAULT_TOKEN=" + creds.OpenbaoToken,
          "VAULT_NAMESPACE=" + creds.OpenbaoNamespace};
}

}  // namespace velk::secrets
