#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/path.h"
#include "cmd/complete.h"
#include "repo/repo.h"
#include "secrets/workspace.h"

namespace velk::cmd {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGitopsRepo = "gitops-configuration";

// The GitOps secrets files are configurations/<environment>/custom.yaml, as
// the pre-commit check knows them, and the managed generated.yaml beside
// each: one listing and a look per environment, so a TAB press never walks
// the whole checkout. Paths relative to root, with "/".
std::vector<std::string> secretsFilesBelow(const std::string& root, ManagedFiles managed) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(base::fsPath(root + "/configurations"), fs::directory_options::skip_permission_denied, ec);
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code typeErr;
    std::string env = base::fromFsPath(it->path().filename());
    if (env.starts_with('.') || !it->is_directory(typeErr)) continue;
    for (std::string_view name : {"custom.yaml", "generated.yaml"}) {
      if (managed == ManagedFiles::left_out && name == "generated.yaml") continue;
      std::string rel = "configurations/" + env + "/" + std::string(name);
      if (fs::is_regular_file(base::fsPath(root + "/" + rel), typeErr)) out.push_back(std::move(rel));
    }
  }
  return out;
}

// The file argument is looked for below the workspace root first and below
// the repository second, so the short repository-relative form is offered
// only where the workspace root does not hold the same path.
std::vector<cli::Candidate> secretsFileCandidates(const host::Host& host, ManagedFiles managed,
                                                  const std::vector<std::string>& given) {
  std::error_code ec;
  auto here = host.workingDir();
  if (!here) return {};
  std::string repoRoot = repositoryRootAround(*here);
  std::optional<std::string> group;
  if (auto g = secrets::ResolveGroupRoot(*here)) group = *g;

  std::string gitops;
  bool inGitops = !repoRoot.empty() && repo::IsGitopsRoot(repoRoot);
  if (inGitops)
    gitops = repoRoot;
  else if (group && fs::is_directory(base::fsPath(*group + "/" + std::string(kGitopsRepo)), ec))
    gitops = *group + "/" + std::string(kGitopsRepo);
  else
    return {};

  // The form from the workspace root: the repository's place in it, then
  // the repository-relative path.
  std::string fromGroup;
  if (group) {
    auto rel = base::fsPath(gitops).lexically_relative(base::fsPath(*group)).generic_u8string();
    fromGroup.assign(rel.begin(), rel.end());
    fromGroup = fromGroup == "." ? "" : fromGroup + "/";
  }
  // Most workspace roots hold no configurations folder: one look for it, not
  // one per file.
  bool groupHasConfigurations = inGitops && group && fs::is_directory(base::fsPath(*group + "/configurations"), ec);

  std::vector<cli::Candidate> out;
  for (std::string& rel : secretsFilesBelow(gitops, managed)) {
    std::string word = std::move(rel);
    bool shadowed = groupHasConfigurations && fs::exists(base::fsPath(*group + "/" + word), ec);
    if (!inGitops || shadowed) word = fromGroup + word;
    if (std::find(given.begin(), given.end(), word) != given.end()) continue;
    bool managed = word.ends_with("/generated.yaml");
    out.push_back({std::move(word), managed ? "managed by the Halcyra" : ""});
  }
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.word < b.word; });
  return out;
}

}  // namespace

cli::ArgCompleter secretsFileCompleter(const host::Host& host, ManagedFiles managed, FileCount count) {
  return [&host, managed, count](cli::Command&, const std::vector<std::string>& args, std::string_view) {
    if (count == FileCount::one && !args.empty()) return std::vector<cli::Candidate>{};
    return secretsFileCandidates(host, managed, args);
  };
}

}  // namespace velk::cmd
