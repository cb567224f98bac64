/*
 * Checks when painting is left to the CPU, using a temporary device folder and a scoped
 * LIBGL_ALWAYS_SOFTWARE in place of the machine's own. Each case sets up both before it asks, so
 * the answers do not depend on the hardware the tests run on.
 */
#include "platform/gpu.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/test_support.h"

namespace fennlow {
namespace {

struct Case {
  const char* name;
  std::vector<const char*> devices;  // files made in the device folder; none: no folder at all
  bool folder;
  // With a render node present, "1" asks for CPU painting, while "0", an empty value and no value
  // leave the node in use.
  std::optional<std::string> software;  // LIBGL_ALWAYS_SOFTWARE
  bool cpu;
};

class CpuPainting : public ::testing::TestWithParam<Case> {};

TEST_P(CpuPainting, FollowsTheRenderNodeAndTheSoftwareSwitch) {
  const Case& c = GetParam();
  test::TempDir dir;
  const auto dri = dir / "dri";
  if (c.folder) std::filesystem::create_directory(dri);
  for (const char* name : c.devices) std::ofstream(dri / name) << "";
  test::ScopedEnv software("LIBGL_ALWAYS_SOFTWARE", c.software);
  EXPECT_EQ(prefer_cpu_painting(dri), c.cpu);
  // Only the last name is compared, so a case must list its render node last: {"card0",
  // "renderD128"} expects true, {"card0"} false. The emptiness check comes first because back() on
  // an empty vector is undefined.
  EXPECT_EQ(has_render_node(dri), c.folder && !c.devices.empty() && std::string(c.devices.back()) == "renderD128");
}

INSTANTIATE_TEST_SUITE_P(Cases, CpuPainting,
                         ::testing::Values(Case{"no_device_folder", {}, false, std::nullopt, true},
                                           Case{"empty_device_folder", {}, true, std::nullopt, true},
                                           Case{"display_card_only", {"card0"}, true, std::nullopt, true},
                                           Case{"render_node", {"card0", "renderD128"}, true, std::nullopt, false},
                                           Case{"render_node_with_software_asked", {"renderD128"}, true, "1", true},
                                           Case{"render_node_with_software_off", {"renderD128"}, true, "0", false},
                                           Case{"render_node_with_empty_switch", {"renderD128"}, true, "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fennlow
