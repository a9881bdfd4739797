#include <gtest/gtest.h>

#include <fstream>

#include "program_harness.hpp"
#include "startup_dialog.hpp"

namespace {

using namespace qm::desktop_test;

std::filesystem::path library_folder(const TempHome& home) {
  return home.data() / "com.quillmora.desktop" / "meetings";
}

TEST(Setup, FreshDataFolderGetsTheLibraryAndTheMainWindow) {
  TempHome home;
  ProgramRun run(home);
  run.wait_loaded("main");
  EXPECT_TRUE(std::filesystem::is_regular_file(library_folder(home) / "meetings.db"));
  EXPECT_TRUE(std::filesystem::is_directory(library_folder(home) / "audio"));
  // The library answers through the page bridge.
  auto answer = run.eval("main", bridge_call("meetings_list", qm::Json::object()));
  EXPECT_EQ(answer, qm::Json::parse(R"({"ok":true,"value":[]})")) << answer.dump();
  run.menu("main", "std:quit");
  EXPECT_EQ(run.wait_exit(), 0);
}

TEST(Setup, UnopenableLibraryEndsTheStartWithItsReason) {
  TempHome home;
  // The application-data folder's place is taken by a file, so the library's folder cannot be made.
  std::filesystem::create_directories(home.data());
  std::ofstream(home.data() / "com.quillmora.desktop") << "not a folder";
  RunOptions options;
  options.control = false;
  ProgramRun run(home, options);
  // Shown to whoever started the program from a menu too; the process ends once the dialog is closed.
  EXPECT_TRUE(close_startup_failure_dialog(run.pid()));
  EXPECT_EQ(run.wait_exit(), 101);
  const std::string err = run.stderr_text();
  EXPECT_NE(err.find("Failed to setup app: error encountered during setup hook: "
                     "não foi possível criar a pasta de áudio: "),
            std::string::npos)
      << err;
}

TEST(Setup, KilledRecordingIsRecoveredAtTheNextStart) {
  TempHome home;
  {
    ProgramRun first(home);
    first.wait_loaded("main");
    first.menu("main", "std:quit");
    ASSERT_EQ(first.wait_exit(), 0);
  }
  // A meeting left "recording" by a run that was killed, without any audio written.
  const auto db = library_folder(home) / "meetings.db";
  const std::string insert =
      "INSERT INTO meetings (id, title, origin, status, started_at, audio_path) VALUES "
      "('m-killed', 'Reunião', 'desktop', 'recording', '2026-01-02T03:04:05Z', '" +
      (library_folder(home) / "audio" / "m-killed.wav").string() + "');";
  ASSERT_EQ(std::system(("sqlite3 '" + db.string() + "' \"" + insert + "\"").c_str()), 0);

  ProgramRun second(home);
  second.wait_loaded("main");
  auto answer = second.eval("main", bridge_call("meetings_get", qm::Json{{"meetingId", "m-killed"}}));
  ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
  EXPECT_EQ(answer["value"]["meeting"]["status"], "recovered");
  EXPECT_EQ(answer["value"]["meeting"]["durationMs"], 0);
  EXPECT_NE(second.stderr_text().find("[meetings] "), std::string::npos);
  second.menu("main", "std:quit");
  EXPECT_EQ(second.wait_exit(), 0);
}

TEST(Setup, MissingSpeechRuntimeIsOneLineAndTheProgramStarts) {
  // The test build keeps the runtime beside the program; this run points the program at a copy of itself in a
  // folder without it.
  TempHome home;
  const auto lonely = home.root() / "bin";
  std::filesystem::create_directories(lonely);
  std::filesystem::copy_file(program_path(), lonely / "quillmora-desktop");
  RunOptions options;
  options.argv0 = (lonely / "quillmora-desktop").string();
  options.executable = lonely / "quillmora-desktop";
  ProgramRun run(home, options);
  run.wait_loaded("main");
  const std::string err = run.stderr_text();
  EXPECT_NE(err.find("[meetings] libonnxruntime.so.1 não está no bundle: "), std::string::npos) << err;
  run.menu("main", "std:quit");
  EXPECT_EQ(run.wait_exit(), 0);
}

}  // namespace
