#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velk::net {

// What a body longer than Request::maxBody leads to.
enum class OverLimit {
  fail,      // the request fails with an error naming the limit
  truncate,  // the first maxBody bytes are kept and the rest is not read
};

// Receives the body chunk by chunk in place of Response::body; an error ends
// the transfer and is returned by Do unchanged.
using BodySink = std::function<base::Result<void>(std::string_view chunk)>;

// No request waits forever: a server that accepts and then says nothing
// would otherwise hang a git hook or a download for good.
inline constexpr std::chrono::milliseconds kConnectTimeout = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds kIdleTimeout = std::chrono::seconds(30);
// What a body kept in memory may reach unless the request names its own limit.
inline constexpr std::size_t kMaxMemoryBody = std::size_t{32} << 20;

struct Request {
  std::string method = "GET";
  std::string url;
  std::map<std::string, std::string> headers;
  std::string body;                                  // sent when non-empty (POST always sends one)
  std::optional<std::chrono::milliseconds> timeout;  // overall limit; none: no limit
  std::chrono::milliseconds connectTimeout = kConnectTimeout;
  // The longest stretch without a byte arriving or leaving, at any stage.
  std::chrono::milliseconds idleTimeout = kIdleTimeout;
  // 0: kMaxMemoryBody for a body kept in memory, no limit for a sink.
  std::size_t maxBody = 0;
  OverLimit overLimit = OverLimit::fail;
  BodySink sink;  // unset: the body is kept in Response::body
};

struct Response {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names lower-cased; repeated headers joined with ", "
};

// Performs the request over http or https with certificate verification,
// redirects and the system's proxy settings. Any status is returned as a
// response; only transport failures, the time limits and a body over its
// limit under OverLimit::fail are errors.
base::Result<Response> Do(const Request& req);

// The body limit that applies to req (0: none).
std::size_t bodyLimit(const Request& req);

// GET of a URL into memory.
base::Result<Response> Get(const std::string& url, std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                           std::size_t maxBody = 0);

}  // namespace velk::net
