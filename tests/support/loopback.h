#pragma once

#ifndef _WIN32
#include <chrono>
#include <optional>
#include <string>

namespace velk::test {

// A TCP port on 127.0.0.1 that nothing listened on a moment ago, below the
// kernel's ephemeral range and reserved for this process until it ends (0
// when none could be found).
int unusedPort();

// Something accepts connections on 127.0.0.1:port (a refused connection
// on loopback is told at once).
bool listening(int port);

// The whole answer (status line, headers, body) of a plain GET to
// 127.0.0.1:port, or nullopt when nothing answers within the time.
std::optional<std::string> httpGet(int port, const std::string& path,
                                   std::chrono::seconds timeout = std::chrono::seconds(30));

}  // namespace velk::test
#endif
