/*
 * Starts POSIX threads for the program by packing the name and body into a heap ThreadStart that
 * the new thread takes over and frees when the body returns. spawn_detached and
 * run_on_thread_with_stack differ only in detaching the thread or joining it. Both name the thread
 * with the cut from thread_name_for.
 */
#include "common/threads.hpp"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace qm {
namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* thread_entry(void* raw) {
  // Takes ownership of what start_thread allocated, so it is freed when the body returns.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  if (!start->name.empty()) name_current_thread(start->name);
  start->body();
  return nullptr;
}

Result<pthread_t> start_thread(std::string name, std::size_t stack_bytes, std::function<void()> body, bool detached) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_bytes != 0) {
    if (int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) {
      pthread_attr_destroy(&attr);
      return fail(std::strerror(rc));
    }
  }
  if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* start = new ThreadStart{std::move(name), std::move(body)};
  pthread_t thread{};
  int rc = pthread_create(&thread, &attr, thread_entry, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // The thread never started, so the start record is still this function's to free.
    delete start;
    return fail(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
  }
  return thread;
}

}  // namespace

std::string thread_name_for(std::string_view name) {
  // Example: for a 16-byte name whose last two bytes form one two-byte character, the cut starts
  // at 15, steps back to 14, and the character is dropped whole.
  std::size_t cut = name.size() < 15 ? name.size() : 15;
  // Step back over continuation bytes so a multi-byte character is either whole or absent.
  while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void name_current_thread(std::string_view name) {
  pthread_setname_np(pthread_self(), thread_name_for(name).c_str());
}

Status spawn_detached(std::string name, std::function<void()> body) {
  auto thread = start_thread(std::move(name), 0, std::move(body), true);
  if (!thread) return fail(thread.error());
  return {};
}

Status run_on_thread_with_stack(std::string name, std::size_t stack_bytes, std::function<void()> body) {
  auto thread = start_thread(std::move(name), stack_bytes, std::move(body), false);
  if (!thread) return fail(thread.error());
  pthread_join(*thread, nullptr);
  return {};
}

}  // namespace qm
