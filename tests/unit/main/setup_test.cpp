/*
 * Tests that setup_app installs the application menu, then creates the meetings library under the
 * shell's application-data folder, then opens the main window, and that the first failing step
 * returns its error and skips the rest. RecordingApp overrides the three shell calls involved: it
 * logs each menu and window request in order, keeps the accepted menu, and can be told to refuse
 * the menu, the windows or the data folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "main/setup.hpp"
#include "support/fake_app_handle.hpp"

namespace {

using namespace qm::shell;

// Records the order of what the setup asks of the shell, and can be told to fail a step.
class RecordingApp : public qm::test::FakeAppHandle {
 public:
  RecordingApp() {
    // Process id plus a running counter gives each RecordingApp its own folder, even the four made
    // in one test; removing it first clears anything left by an earlier run.
    data_dir = std::filesystem::path(::testing::TempDir()) /
               ("setup-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(data_dir);
  }
  ~RecordingApp() override { std::filesystem::remove_all(data_dir); }
  qm::Result<std::filesystem::path> app_data_dir() const override {
    // When set, the data-folder request fails with this reason, which setup_app must pass on
    // behind its own prefix.
    if (no_data_dir) return qm::fail(*no_data_dir);
    return FakeAppHandle::app_data_dir();
  }
  qm::Status set_app_menu(const MenuDescription& menu) override {
    // The step is logged before a refusal, so a refused menu still shows in the order.
    steps.push_back("menu");
    if (fail_menu) return qm::fail("menu refused");
    // Kept only when accepted, so the test can inspect the submenus actually installed.
    installed = menu;
    return {};
  }
  qm::Status create_window(const qm::app::WindowOptions& options) override {
    steps.push_back("window " + options.label);
    if (fail_windows) return qm::fail("no windows today");
    return FakeAppHandle::create_window(options);
  }
  bool fail_menu = false;
  bool fail_windows = false;
  std::optional<std::string> no_data_dir;  // why the shell has no application-data folder
  std::vector<std::string> steps;
  std::optional<MenuDescription> installed;
  // Shared by all instances, so the folder names never repeat within one process.
  static inline int counter = 0;
};

TEST(Setup, MenuThenLibraryThenTheMainWindow) {
  RecordingApp app;
  qm::app::ProgramState state;
  ASSERT_TRUE(qm::app::setup_app(app, state).has_value());
  // Creating the library asks nothing of the shell, so only the menu and the main window appear
  // here.
  EXPECT_EQ(app.steps, (std::vector<std::string>{"menu", "window main"}));
  ASSERT_TRUE(app.installed.has_value());
  EXPECT_EQ(app.installed->submenus.size(), 3u);
  EXPECT_TRUE(state.meetings);
  // The library's database file must exist inside the data folder the shell handed out.
  EXPECT_TRUE(std::filesystem::is_regular_file(app.data_dir / "meetings" / "meetings.db"));
  const qm::app::WindowOptions& main = app.windows.at("main");
  EXPECT_EQ(main.page, "login.html");
  EXPECT_EQ(main.title, "Quillmora");
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 800);
  EXPECT_EQ(main.min_width, 960);
  EXPECT_EQ(main.min_height, 640);
  EXPECT_TRUE(main.menu);
}

TEST(Setup, FirstFailingStepEndsIt) {
  RecordingApp menu_fails;
  menu_fails.fail_menu = true;
  qm::app::ProgramState state;
  auto result = qm::app::setup_app(menu_fails, state);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "menu refused");
  // A refused menu stops everything after it: no window is opened and no library is stored in the
  // state.
  EXPECT_TRUE(menu_fails.windows.empty());
  EXPECT_FALSE(state.meetings);

  // Without an application-data folder there is no library: the shell's reason ends the setup.
  RecordingApp no_folder;
  no_folder.no_data_dir = "HOME não está definido";
  result = qm::app::setup_app(no_folder, state);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "sem diretório de dados do app: HOME não está definido");
  EXPECT_TRUE(no_folder.windows.empty());
  // The data folder is never created when the shell cannot name it.
  EXPECT_FALSE(std::filesystem::exists(no_folder.data_dir));
  EXPECT_FALSE(state.meetings);

  // The library's folder cannot be made: its text ends the setup and no window opens.
  RecordingApp library_fails;
  // A regular file sits where the data folder should be, so making any folder beneath it fails;
  // the parent must exist for the file to be written.
  std::filesystem::create_directories(library_fails.data_dir.parent_path());
  std::ofstream(library_fails.data_dir) << "a file where the data folder should be";
  result = qm::app::setup_app(library_fails, state);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("não foi possível criar a pasta de áudio: ")) << result.error();
  EXPECT_TRUE(library_fails.windows.empty());
  EXPECT_FALSE(state.meetings);

  RecordingApp window_fails;
  window_fails.fail_windows = true;
  result = qm::app::setup_app(window_fails, state);
  ASSERT_FALSE(result.has_value());
  // A window failure comes back with the shell's text unchanged.
  EXPECT_EQ(result.error(), "no windows today");
}

}  // namespace
