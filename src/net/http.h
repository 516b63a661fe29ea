#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "base/error.h"

namespace velk::net {

struct Request {
  std::string method = "GET";
  std::string url;
  std::map<std::string, std::string> headers;
  std::string body;                                 // sent when non-empty
  std::optional<std::chrono::milliseconds> timeout; // overall limit; none: no limit
  std::size_t maxBody = 0;                          // 0: unlimited; larger answers fail
};

struct Response {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names lower-cased
};

// Performs the request with certificate verification, redirects and the
// system's proxy settings. Any status is returned as a response; only
// transport failures (and a body over maxBody) are errors.
base::Result<Response> Do(const Request& req);

// GET of a URL into memory.
base::Result<Response> Get(const std::string& url, std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                           std::size_t maxBody = 0);

}  // namespace velk::net
