#pragma once
// A meetings library opened on a real SQLite file in a private temporary folder, with the tests' own model
// identity and the diagnostic lines collected instead of written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/utc_time.hpp"
#include "meetings/library/library_commands.hpp"
#include "meetings/library/meetings_library.hpp"
#include "meetings/library/statements.hpp"
#include "meetings/recorder/recorder_status.hpp"
#include "unit/meetings/meetings_test_support.hpp"

namespace qm::meetings::test {

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("QUILLMORA_MEETINGS_DEV_ENGINE");
    auto opened = open();
    ASSERT_TRUE(opened) << opened.error();
    library = *opened;
  }
  void TearDown() override {
    set_wall_clock_for_tests({});
    ::unsetenv("QUILLMORA_MEETINGS_DEV_ENGINE");
  }

  Result<std::shared_ptr<MeetingsLibrary>> open() {
    LibraryOptions options{kTestIdentity, [this](const std::string& line) { lines.push_back(line); }};
    return open_meetings_library(data_dir, options);
  }

  // Closes the library (the only reference) and opens it again, as a new program start does.
  Result<std::shared_ptr<MeetingsLibrary>> reopen() {
    library.reset();
    lines.clear();
    auto opened = open();
    if (opened) library = *opened;
    return opened;
  }

  std::filesystem::path database() const { return data_dir / "meetings" / "meetings.db"; }
  std::filesystem::path audio_dir() const { return data_dir / "meetings" / "audio"; }

  // A meeting as the recorder leaves it, moved to the given status; the audio path is not created.
  void add_meeting(const std::string& id, const std::string& started_at, const std::string& status = "processing",
                   std::string audio_path = "") {
    if (audio_path.empty()) audio_path = "/gravacoes/" + id + ".wav";
    ASSERT_TRUE(insert_meeting(*library, NewMeeting{id, "", "recorded", started_at, audio_path, "", std::nullopt}));
    if (status != "recording") {
      ASSERT_TRUE(set_meeting_status(*library, id, status));
    }
  }

  static void fix_clock(std::int64_t seconds) {
    set_wall_clock_for_tests([seconds] { return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)); });
  }

  TempDir dir;
  std::filesystem::path data_dir = dir.path() / "data";
  std::vector<std::string> lines;
  std::shared_ptr<MeetingsLibrary> library;
};

// Breaks a lock the way a failing holder does: by leaving it through an exception.
template <class Lock>
void break_lock(Lock lock) {
  try {
    auto held = lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace qm::meetings::test
