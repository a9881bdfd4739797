// A program that records a meeting and never stops it: the tests kill it mid-recording, as a crash or a power cut
// would, and check what the next start makes of the file it leaves.
//
// Usage: recorder_crash_helper DATA_DIR
// Prints "recording <meeting id>" once the recording's file holds two ticks of audio, then waits to be killed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "wav/wav_file.hpp"
#include "meetings/recorder/recorder.hpp"
#include "support/fake_event_sink.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DATA_DIR\n", argv[0]);
    return 2;
  }
  ::setenv("QUILLMORA_MEETINGS_DEV_ENGINE", "1", 1);
  auto library = qm::meetings::open_meetings_library(std::filesystem::path(argv[1]));
  if (!library) {
    std::fprintf(stderr, "library: %s\n", library.error().c_str());
    return 1;
  }
  static qm::test::FakeEventSink app;  // lives as long as the process, as the shell's does
  auto meeting = qm::meetings::meetings_start(app, *library, std::string("interrompida"));
  if (!meeting) {
    std::fprintf(stderr, "start: %s\n", meeting.error().c_str());
    return 1;
  }
  const std::uint64_t wanted = qm::wav::kGrowableHeaderBytes + 2 * 24000 * 8 - qm::wav::kWriteBufferBytes;
  for (int i = 0; i < 3000; ++i) {
    std::error_code ec;
    if (std::filesystem::file_size(meeting->audio_path, ec) > wanted && !ec) {
      const std::string line = "recording " + meeting->id + "\n";
      if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) return 1;
      for (;;) ::pause();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fprintf(stderr, "the recording never grew\n");
  return 1;
}
