#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "main/native_host.hpp"

namespace {

TEST(NativeHost, ArgumentScan) {
  using V = std::vector<std::string_view>;
  const struct {
    V args;
    bool native;
  } cases[] = {
      {{"/usr/bin/quillmora-desktop"}, false},
      {{"q", "--browser-native-host"}, true},
      {{"q", "x", "--browser-native-host", "y"}, true},
      {{"q", "--parent-window"}, true},
      {{"q", "--parent-window=0x1234"}, true},
      {{"--parent-window"}, true},                        // the program's own path is scanned too
      {{"q", "--parent-windo"}, false},                   // first 14 bytes only
      {{"q", "--browser-native-host=1"}, false},          // more text after the exact switch
      {{"q", "--BROWSER-NATIVE-HOST"}, false},            // case matters
      {{"q", " --browser-native-host"}, false},
      {{"q", "--help", "/tmp/file.pdf"}, false},
      {{"q", "\xff\xfe", "--parent-window"}, true},       // bytes that are not UTF-8 simply do not match
  };
  for (const auto& c : cases) EXPECT_EQ(qm::app::selects_native_host(c.args), c.native) << c.args.back();
}

}  // namespace
