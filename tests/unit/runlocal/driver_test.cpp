/*
 * Checks that a non-empty variation passes only when whitelabel is enabled and set to per-variant,
 * while an empty one is accepted.
 */
#include <gtest/gtest.h>

#include "runlocal/runlocal.h"

namespace velk::runlocal {
namespace {

TEST(ValidateVariationArg, AllowsVariationsOnlyInPerVariantRepositories) {
  struct Case {
    bool enabled, perVariant;
    std::string variation;
    std::string want;  // empty: no error
  };
  // With whitelabel disabled the non-whitelabel message appears whatever perVariant says, so
  // enabled is tested first.
  const std::vector<Case> cases = {
      {false, false, "", ""},
      {true, true, "", ""},
      {false, false, "acme", "--variation is not available in non-whitelabel projects"},
      {false, true, "acme", "--variation is not available in non-whitelabel projects"},
      {true, false, "acme", "--variation is only allowed in per-variant repositories"},
      {true, true, "acme", ""},
  };
  for (const auto& c : cases) {
    config::RunLocal cfg;
    // The braces fill the fields by position: enabled, then perVariant.
    cfg.whitelabel = {c.enabled, c.perVariant};
    auto r = validateVariationArg(cfg, c.variation);
    EXPECT_EQ(r ? std::string() : r.error().message, c.want) << c.enabled << c.perVariant << c.variation;
  }
}

}  // namespace
}  // namespace velk::runlocal
