// What winhost.exe expects of each plugin DLL (tools/winhost/expected_plugins.h) holds for the Linux builds of both
// plugins, so that a renamed parameter or a new choice shows up here and not first in the cross build's Wine run.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "expected_plugins.h"
#include "plugin_host.h"

namespace {

// build/plugin/QelAlpha.so for "QelAlpha.dll".
std::string LinuxBuildOf(const winhost::ExpectedPlugin& plugin) {
  std::string file = plugin.file;
  file.replace(file.rfind(".dll"), 4, ".so");
  return std::string(QEL_BINARY_DIR) + "/plugin/" + file;
}

TEST(WinhostExpectations, TheTableNamesBothPluginsByTheirFiles) {
  ASSERT_EQ(std::size(winhost::kExpectedPlugins), 2u);
  for (const char* path : {"QelGlimmerdrift.dll", "C:\\plugins\\qelalpha.DLL", "Z:/work/build/plugin/QelAlpha.dll"})
    EXPECT_NE(winhost::FindExpectedPlugin(path), nullptr) << path;
  EXPECT_EQ(winhost::FindExpectedPlugin("QelAlpha.dll"), &winhost::kExpectedPlugins[1]);
  for (const char* path : {"QelAlpha.so", "QelAlpha.dll.bak", "MyQelAlpha.dll", "", "plugin\\"})
    EXPECT_EQ(winhost::FindExpectedPlugin(path), nullptr) << path;
  EXPECT_EQ(winhost::ShownName("Learn_Plate"), "Learn Plate");
  EXPECT_EQ(winhost::ShownName("Studio_3D"), "Studio 3D");
}

TEST(WinhostExpectations, HoldForTheLinuxBuildOfEachPlugin) {
  for (const winhost::ExpectedPlugin& expected : winhost::kExpectedPlugins) {
    SCOPED_TRACE(expected.file);
    hostkit::PluginHost host;
    std::string error;
    ASSERT_TRUE(host.Load(LinuxBuildOf(expected), &error)) << error;
    EXPECT_EQ(host.UniqueId(), expected.uniqueId);
    EXPECT_EQ(host.Name(), expected.name);
    const std::vector<hostkit::ParamDescription> params = host.Params();
    ASSERT_EQ(params.size(), expected.params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      const winhost::ExpectedParam& want = expected.params[i];
      EXPECT_EQ(params[i].name, want.name) << "parameter " << i;
      EXPECT_EQ(params[i].type, want.type) << want.name;
      EXPECT_EQ(params[i].options, std::vector<std::string>(want.labels.begin(), want.labels.end())) << want.name;
    }
    host.Call(ffgl::kDeinitialise);
  }
}

}  // namespace
