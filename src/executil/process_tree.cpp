/*
 * Parses one line of process status text into an entry, and walks a flat table of such entries
 * down from a root, both purely on the data passed in and without a system call.
 */
#include "executil/process_tree.h"

#include <charconv>
#include <unordered_map>

#include "base/strings.h"

namespace velk::executil {

std::optional<ProcessEntry> parseProcStat(std::string_view line) {
  // "pid (comm) state ppid pgrp session ...": comm ends at the last ')'.
  size_t close = line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  auto head = base::fields(line.substr(0, line.find(' ')));
  // For "7 (a) b) S 1 7 5" the text after the last ')' gives S, 1, 7 and 5: the state, then ppid
  // 1, pgid 7 and sid 5.
  auto rest = base::fields(line.substr(close + 1));
  if (head.size() != 1 || rest.size() < 4 || rest[0].size() != 1) return std::nullopt;
  ProcessEntry e;
  long* targets[] = {&e.pid, &e.ppid, &e.pgid, &e.sid};
  std::string_view words[] = {head[0], rest[1], rest[2], rest[3]};
  for (size_t i = 0; i < 4; ++i) {
    auto [p, ec] = std::from_chars(words[i].data(), words[i].data() + words[i].size(), *targets[i]);
    // A word with anything after its digits, such as 12x, is refused and not cut to 12.
    if (ec != std::errc{} || p != words[i].data() + words[i].size()) return std::nullopt;
  }
  e.zombie = rest[0] == "Z" || rest[0] == "X";
  return e;
}

std::vector<ProcessEntry> descendantsOf(long root, const std::vector<ProcessEntry>& table) {
  std::unordered_multimap<long, const ProcessEntry*> children;
  // An entry that names itself as parent would become its own child, so it is left out.
  for (const auto& e : table)
    if (e.pid != e.ppid) children.emplace(e.ppid, &e);
  std::vector<ProcessEntry> out;
  std::vector<long> frontier = {root};
  // Bounded by the table, so a cycle in a torn read cannot loop for ever.
  for (size_t next = 0; next < frontier.size() && out.size() < table.size(); ++next) {
    auto [b, e] = children.equal_range(frontier[next]);
    for (auto it = b; it != e; ++it) {
      out.push_back(*it->second);
      frontier.push_back(it->second->pid);
    }
  }
  return out;
}

}  // namespace velk::executil
