#pragma once

// What every transport (libcurl here, the system's HTTP API elsewhere) shares,
// so that bodies, headers and failures come out the same on every system.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/http.h"

namespace velk::net {

// Applies a request's body limit and sink to the chunks a transport receives.
struct BodyReceiver {
  enum class Stop { none, truncated, over_limit, sink_failed };

  BodyReceiver(const Request& r, Response& into) : req(r), resp(into) {}

  const Request& req;
  Response& resp;
  std::size_t received = 0;
  Stop stop = Stop::none;
  base::Error sinkError;

  // False when the transport must stop reading.
  bool accept(std::string_view chunk);
};

// Adds one raw header line ("Name: value", line end optional) under its
// lower-cased name. A status line starts a new response (a redirect, an
// interim answer or a proxy's) and drops the headers gathered so far.
void addHeaderLine(std::map<std::string, std::string>& headers, std::string_view line);

// A line break in a header would let its value add headers of its own.
base::Result<void> checkHeaders(const Request& req);

// The causes of the two per-stage time limits, alike on every system.
std::string connectTimeoutText(const Request& req);
std::string idleTimeoutText(const Request& req);

// A transport failure, named by method and URL: GET "url": cause.
base::Error transferError(const Request& req, std::string_view cause);

// The result once the transport has ended. A stop the receiver asked for
// explains the transport's failure, so it decides; otherwise the transport's
// own failure (if any) does.
base::Result<Response> finishTransfer(const Request& req, const BodyReceiver& body, Response resp,
                                      std::optional<std::string> transportFailure);

}  // namespace velk::net
