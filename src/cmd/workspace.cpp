/*
 * Offers two read-only views of the workspace: the repositories its manifest lists, and the
 * current repository's place in it. Both detect the repository, let the repo module format the
 * text, and pass it through one escaping step before printing.
 */
#include "base/quote.h"
#include "cmd/commands.h"
#include "output/console.h"
#include "repo/repo.h"

namespace velk::cmd {
namespace {

// The names come from run-local.json and workspace.json: each line is shown
// with its control characters escaped, the line ends stay.
std::string shownLines(std::string_view text) {
  std::string out;
  size_t start = 0;
  // Escaping the whole text at once would also catch the newlines, so each piece between them is
  // escaped alone and its newline added back. For "a\nb" the loop emits "a\n" and the return adds
  // "b"; after a final newline the remainder is empty.
  for (size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1)
    out += base::escapeControls(text.substr(start, nl - start)) + '\n';
  return out + base::escapeControls(text.substr(start));
}

base::Result<void> runWorkspaceList(const host::Host& host, cli::Command&, const std::vector<std::string>&,
                                    const cli::Streams& io) {
  auto ctx = detectRepo(host);
  if (!ctx) return std::unexpected(ctx.error());
  // The listing is made from the manifest alone, so it can't go on without one. The info command
  // passes the whole context on and has no such check.
  if (!ctx->Manifest) return base::refuse(1, "workspace.json not found");
  io.out(shownLines(repo::FormatWorkspaceList(*ctx->Manifest)));
  return base::ok();
}

base::Result<void> runWorkspaceInfo(const host::Host& host, cli::Command&, const std::vector<std::string>&,
                                    const cli::Streams& io) {
  auto ctx = detectRepo(host);
  if (!ctx) return std::unexpected(ctx.error());
  io.out(shownLines(repo::FormatWorkspaceInfo(*ctx)));
  return base::ok();
}

}  // namespace

std::unique_ptr<cli::Command> newWorkspaceCmd(const host::Host& host) {
  auto ws = group("workspace", "Workspace manifest helpers");
  ws->add(leaf("list", "List repositories from workspace.json", host, runWorkspaceList));
  ws->add(leaf("info", "Show current repository in workspace context", host, runWorkspaceInfo));
  return ws;
}

}  // namespace velk::cmd
