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

struct Request {
  std::string method = "GET";
  std::string url;
  std::map<std::string, std::string> headers;
  std::string body;                                  // sent when non-empty (POST always sends one)
  std::optional<std::chrono::milliseconds> timeout;  // overall limit; none: no limit
  std::size_t maxBody = 0;                           // 0: unlimited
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
// response; only transport failures (and a body over maxBody under
// OverLimit::fail) are errors.
base::Result<Response> Do(const Request& req);

// GET of a URL into memory.
base::Result<Response> Get(const std::string& url, std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                           std::size_t maxBody = 0);

}  // namespace velk::net
