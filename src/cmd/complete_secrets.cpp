#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include "cmd/complete.h"
#include "repo/repo.h"
#include "secrets/workspace.h"

namespace velk::cmd {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGitopsRepo = "gitops-configuration";

bool isSecretsFile(const fs::path& p, bool withManaged) {
  std::string name = p.filename().string();
  return name == "custom.yaml" || (withManaged && name == "generated.yaml");
}

// Hidden folders (.git above all) and installed packages hold no secrets.
std::vector<fs::path> secretsFilesBelow(const fs::path& root, bool withManaged) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::string name = p.filename().string();
    std::error_code typeErr;
    if (it->is_directory(typeErr)) {
      if (name.starts_with(".") || name == "node_modules") it.disable_recursion_pending();
      continue;
    }
    if (isSecretsFile(p, withManaged) && it->is_regular_file(typeErr)) out.push_back(p);
  }
  return out;
}

std::string argumentForm(const fs::path& file, const fs::path& base) {
  return file.lexically_relative(base).generic_string();
}

// The file argument is looked for below the workspace root first and below
// the repository second, so the short repository-relative form is offered
// only where the workspace root does not hold the same path.
std::vector<cli::Candidate> secretsFileCandidates(bool withManaged, const std::vector<std::string>& given) {
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  if (ec) return {};
  std::string repoRoot = repositoryRootAround(here.string());
  std::optional<fs::path> group;
  if (auto g = secrets::ResolveGroupRoot(here.string())) group = fs::path(*g);

  fs::path gitops;
  bool inGitops = !repoRoot.empty() && repo::isGitopsRoot(repoRoot);
  if (inGitops)
    gitops = repoRoot;
  else if (group && fs::is_directory(*group / kGitopsRepo, ec))
    gitops = *group / kGitopsRepo;
  else
    return {};

  // Most workspace roots hold none of the GitOps folders: one look per
  // top-level folder, not one per file.
  std::map<std::string, bool> topLevel;
  auto shadowed = [&](const fs::path& root, const std::string& rel) {
    std::string top = rel.substr(0, rel.find('/'));
    auto [it, added] = topLevel.try_emplace(top, false);
    if (added) it->second = fs::exists(root / top, ec);
    return it->second && fs::exists(root / rel, ec);
  };
  std::vector<cli::Candidate> out;
  for (const fs::path& file : secretsFilesBelow(gitops, withManaged)) {
    std::string word;
    if (inGitops) {
      word = argumentForm(file, gitops);
      if (group && shadowed(*group, word)) word = argumentForm(file, *group);
    } else {
      word = argumentForm(file, *group);
    }
    if (std::find(given.begin(), given.end(), word) != given.end()) continue;
    out.push_back({std::move(word), file.filename() == "generated.yaml" ? "managed by the Halcyra" : ""});
  }
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.word < b.word; });
  return out;
}

}  // namespace

cli::ArgCompleter secretsFileCompleter(bool withManaged, bool severalFiles) {
  return [withManaged, severalFiles](cli::Command&, const std::vector<std::string>& args, std::string_view) {
    if (!severalFiles && !args.empty()) return std::vector<cli::Candidate>{};
    return secretsFileCandidates(withManaged, args);
  };
}

}  // namespace velk::cmd
