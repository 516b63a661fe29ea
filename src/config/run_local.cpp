/*
 * Loads a repository's run-local.json into the configuration struct that the commands work from.
 * Loading reads the file below the given root, decodes it through one small reader function per
 * JSON object, and fills in a default version. Errors are wrapped with the step that failed,
 * reading or parsing, and the file's relative name.
 */
#include "config/run_local.h"

#include "base/file.h"
#include "base/json.h"
#include "base/path.h"

namespace velk::config {
namespace {

// Messages name the file relative to the root, with a forward slash, whatever
// the system's separator.
constexpr std::string_view kRunLocalFile = ".halcyra/run-local.json";

// The ports command treats zero as unset: a stride of 0 becomes 20, mobileSlots of 0 becomes 4,
// and a port that isn't above zero is not shown.
void readPorts(base::json::ObjectReader& r, Ports& p) {
  r.field("web", p.Web);
  r.field("appPortBase", p.AppPortBase);
  r.field("stride", p.Stride);
  r.field("mobileSlots", p.MobileSlots);
  r.field("backendApi", p.BackendAPI);
  r.field("homepage", p.Homepage);
}

void readWhitelabel(base::json::ObjectReader& r, Whitelabel& w) {
  r.field("enabled", w.Enabled);
  r.field("perVariant", w.PerVariant);
}

void readMobile(base::json::ObjectReader& r, MobileConfig& m) {
  r.field("defaultTarget", m.DefaultTarget);
  r.field("targets", m.Targets);
  r.field("hasIos", m.HasIos);
  r.field("hasAndroid", m.HasAndroid);
  r.field("hasMacos", m.HasMacOS);
  r.field("hasWindows", m.HasWindows);
  r.field("hasLinux", m.HasLinux);
  r.field("hasWeb", m.HasWeb);
}

void readBackend(base::json::ObjectReader& r, BackendConfig& b) {
  r.field("projectName", b.ProjectName);
  r.field("needsDocker", b.NeedsDocker);
}

void readExpo(base::json::ObjectReader& r, ExpoConfig& e) {
  r.field("firebaseEnabled", e.FirebaseEnabled);
  r.field("hasIos", e.HasIos);
  r.field("hasAndroid", e.HasAndroid);
  r.field("hasWeb", e.HasWeb);
}

void readRunLocal(base::json::ObjectReader& r, RunLocal& c) {
  r.field("version", c.Version);
  r.field("projectId", c.ProjectID);
  r.field("repoId", c.RepoID);
  r.field("displayName", c.DisplayName);
  r.field("category", c.Category);
  r.field("techStack", c.TechStack);
  // Ports, whitelabel and precommit are read straight into members of the configuration, while
  // mobile, backend and expo go through optionalObject, which is handed the member itself together
  // with its reader.
  r.object("ports", [&c](base::json::ObjectReader& p) { readPorts(p, c.ports); });
  r.object("whitelabel", [&c](base::json::ObjectReader& w) { readWhitelabel(w, c.whitelabel); });
  r.optionalObject("mobile", c.Mobile, readMobile);
  r.optionalObject("backend", c.Backend, readBackend);
  r.field("envFiles", c.EnvFiles);
  r.object("precommit", [&c](base::json::ObjectReader& p) { p.field("protectedGlobs", c.Precommit.ProtectedGlobs); });
  r.optionalObject("expo", c.Expo, readExpo);
}

}  // namespace

// Works on text alone, without file access. It leaves the version as decoded, since the default is
// applied in LoadRunLocal.
base::Result<RunLocal> parseRunLocal(std::string_view content) {
  return base::json::decode<RunLocal>(content, readRunLocal);
}

base::Result<RunLocal> LoadRunLocal(const std::string& root) {
  auto content = base::readFile(base::joinPath({root, kRunLocalFile}));
  if (!content) {
    // A missing file gets a message that says how to obtain it, and keeps the not_found kind so
    // that callers can still tell it from a file that exists but can't be read.
    if (content.error().kind == base::ErrorKind::not_found) {
      return base::fail(base::Error{
          fmt::format("missing {} \u2014 re-deploy the Halcyra project or run terraform apply", kRunLocalFile),
          base::ErrorKind::not_found});
    }
    return base::fail(base::wrap(content.error(), "read {}", kRunLocalFile));
  }
  auto cfg = parseRunLocal(*content);
  if (!cfg) return base::fail(base::wrap(cfg.error(), "parse {}", kRunLocalFile));
  // A version of 0 is taken as 1, so callers of this function never see 0; other values pass
  // through unchanged.
  if (cfg->Version == 0) cfg->Version = 1;
  return cfg;
}

}  // namespace velk::config
