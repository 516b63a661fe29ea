/*
 * Holds the decoded form of run-local.json as plain value structs, with RunLocal as the root that
 * gathers the others. LoadRunLocal starts from a root directory and parseRunLocal from text
 * already in memory; both give back a whole RunLocal or an error.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace velk::config {

struct Ports {
  int Web = 0;
  int AppPortBase = 0;
  int Stride = 0;
  int MobileSlots = 0;
  int BackendAPI = 0;
  int Homepage = 0;
};

struct Whitelabel {
  bool Enabled = false;
  bool PerVariant = false;
};

struct MobileConfig {
  std::string DefaultTarget;
  std::vector<std::string> Targets;
  bool HasIos = false;
  bool HasAndroid = false;
  bool HasMacOS = false;
  bool HasWindows = false;
  bool HasLinux = false;
  bool HasWeb = false;
};

struct BackendConfig {
  std::string ProjectName;
  bool NeedsDocker = false;
};

struct PrecommitConfig {
  std::vector<std::string> ProtectedGlobs;
};

struct ExpoConfig {
  bool FirebaseEnabled = false;
  bool HasIos = false;
  bool HasAndroid = false;
  bool HasWeb = false;
};

struct RunLocal {
  int Version = 0;
  std::string ProjectID;
  std::string RepoID;
  std::string DisplayName;
  std::string Category;
  std::string TechStack;
  Ports ports;
  Whitelabel whitelabel;
  // Check an optional section before reading it: an absent section differs from a present one
  // whose flags are all false. Precommit is always there and shows "no globs" as an empty vector.
  std::optional<MobileConfig> Mobile;
  std::optional<BackendConfig> Backend;
  std::vector<std::string> EnvFiles;
  PrecommitConfig Precommit;
  std::optional<ExpoConfig> Expo;
};

// Reads <root>/.halcyra/run-local.json.
base::Result<RunLocal> LoadRunLocal(const std::string& root);

// Decodes the file's content; the error is the decoder's.
base::Result<RunLocal> parseRunLocal(std::string_view content);

}  // namespace velk::config
