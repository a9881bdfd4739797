#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "program_harness.hpp"

namespace {

using namespace qm::desktop_test;

TEST(DesktopMeetings, RecordingStartsAndStopsThroughThePageBridge) {
  if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the private sound server of scripts/with-desktop";
  TempHome home;
  RunOptions options;
  options.env = {"QUILLMORA_MEETINGS_DEV_ENGINE=1"};
  ProgramRun run(home, options);
  run.wait_loaded("main");

  auto started = run.eval("main", bridge_call("meetings_start", qm::Json{{"title", "Audiência"}}));
  ASSERT_TRUE(started.value("ok", false)) << started.dump();
  const std::string id = started["value"]["id"];
  EXPECT_EQ(started["value"]["status"], "recording");
  EXPECT_EQ(started["value"]["title"], "Audiência");

  auto second = run.eval("main", bridge_call("meetings_start", qm::Json::object()));
  EXPECT_EQ(second, (qm::Json{{"ok", false},
                              {"error", "já existe uma gravação em andamento (" + id +
                                            "); encerre-a antes de iniciar outra"}}));

  auto status = run.eval("main", bridge_call("meetings_status", qm::Json::object()));
  EXPECT_EQ(status["value"]["activeId"], id) << status.dump();
  EXPECT_EQ(status["value"]["engineAvailable"], true);

  auto stopped = run.eval("main", bridge_call("meetings_stop", qm::Json::object()));
  ASSERT_TRUE(stopped.value("ok", false)) << stopped.dump();
  EXPECT_EQ(stopped["value"]["id"], id);
  EXPECT_NE(stopped["value"]["status"], "recording");
  EXPECT_TRUE(std::filesystem::is_regular_file(stopped["value"]["audioPath"].get<std::string>()));

  auto none = run.eval("main", bridge_call("meetings_stop", qm::Json::object()));
  EXPECT_EQ(none, (qm::Json{{"ok", true}, {"value", nullptr}}));
  run.menu("main", "std:quit");
  EXPECT_EQ(run.wait_exit(), 0);
}

}  // namespace
