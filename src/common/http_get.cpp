/*
 * Runs one GET through a libcurl multi handle polled in a loop of its own, so stall and pace
 * verdicts can end the transfer between polls. The header and body callbacks share a Transfer
 * record with the loop: both refresh the activity time and byte counts it checks, and the body
 * callback begins the sink at the first byte. After the loop, failures are ranked: sink refusal,
 * stall, slow, too long, then libcurl's own error.
 */
#include "common/http_get.hpp"

#include "common/fd.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>
#include <string_view>

namespace qm {
namespace {

using Clock = std::chrono::steady_clock;

// Passed as libcurl's receive buffer size, which bounds each sink piece at 64 KiB as the header
// promises.
constexpr long kReadSize = 65'536;
constexpr long kMaxRedirects = 5;

// libcurl's global set-up must run before any handle is made; call_once keeps concurrent first
// calls from racing.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state both callbacks and the polling loop share through the user pointer; it lives on
// http_get's stack for the whole transfer.
struct Transfer {
  explicit Transfer(HttpBodySink& s, CURL* e) : sink(s), easy(e) {}
  HttpBodySink& sink;
  CURL* easy;
  Clock::time_point last_activity = Clock::now();
  std::uint64_t bytes = 0;       // headers and body, every answer of a redirect chain
  std::uint64_t body_bytes = 0;  // of the final answer
  std::optional<std::uint64_t> body_length;  // as its head declared
  bool begun = false;
  std::optional<std::string> sink_error;
  std::optional<std::uint64_t> range_start;  // of the answer whose headers are arriving
};

// Only the text is folded to lower case, so the prefix must be given in lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// "Content-Range: bytes 100-199/200" → 100.
std::optional<std::uint64_t> content_range_start(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  if (!starts_with_nocase(value, "bytes ")) return std::nullopt;
  value.remove_prefix(6);
  std::uint64_t start = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), start);
  if (ec != std::errc() || end == value.data() + value.size() || *end != '-') return std::nullopt;
  return start;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // Header bytes count as activity for the stall limit and go into the byte total the pace looks
  // at.
  transfer->last_activity = Clock::now();
  transfer->bytes += length;
  std::string_view line(data, length);
  // Every answer of a redirect chain brings its own headers; only the last one's range describes the body.
  if (line.starts_with("HTTP/")) {
    transfer->range_start.reset();
  } else if (starts_with_nocase(line, "content-range:")) {
    transfer->range_start = content_range_start(line.substr(14));
  }
  return length;
}

// Called at the first body byte, or after a successful empty transfer, so the status and declared
// length read from the handle are those of the final answer after redirects; a length of -1 means
// none was declared.
Status begin_body(Transfer& transfer) {
  transfer.begun = true;
  long status = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> content_length;
  if (length >= 0) content_length = static_cast<std::uint64_t>(length);
  transfer.body_length = content_length;
  return transfer.sink.begin(HttpAnswerHead{status, transfer.range_start, content_length});
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer->last_activity = Clock::now();
  transfer->bytes += length;
  transfer->body_bytes += length;
  if (length == 0) return 0;
  if (!transfer->begun) {
    if (auto begun = begin_body(*transfer); !begun) {
      // Returning fewer bytes than given makes libcurl abort the transfer; the sink's text is kept
      // so it is reported instead of libcurl's write error.
      transfer->sink_error = std::move(begun.error());
      return 0;
    }
  }
  if (auto taken = transfer->sink.piece(std::span<const char>(data, length)); !taken) {
    transfer->sink_error = std::move(taken.error());
    return 0;
  }
  return length;
}

// Sockets the transfer opens must not leak into programs this process starts.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  // SOCK_CLOEXEC sets the flag as the socket is made, leaving no moment in which a program
  // launched from another thread could inherit it.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// "60 s", or "300 ms" for what is not whole seconds.
std::string duration_text(std::chrono::milliseconds span) {
  const auto count = span.count();
  return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

struct EasyHandle {
  CURL* handle = curl_easy_init();
  ~EasyHandle() {
    if (handle) curl_easy_cleanup(handle);
  }
};

struct MultiHandle {
  CURLM* handle = curl_multi_init();
  ~MultiHandle() {
    if (handle) curl_multi_cleanup(handle);
  }
};

}  // namespace

std::string stall_text(std::chrono::milliseconds limit) { return "nenhum byte recebido em " + duration_text(limit); }

std::string slow_text(const HttpRateFloor& floor) {
  return "menos de " + std::to_string(floor.bytes) + " bytes recebidos em " + duration_text(floor.window);
}

std::string too_long_text(const HttpRateFloor& floor) {
  return "menos de " + std::to_string(floor.whole_bytes) + " bytes recebidos a cada " +
         duration_text(floor.whole_time) + ", em média";
}

std::optional<std::string> pace_end_text(const HttpFailure& failure, std::string_view download) {
  switch (failure.pace) {
    case HttpFailure::Pace::kept: return std::nullopt;
    case HttpFailure::Pace::slow:
      return std::string(download) + " vinha devagar demais e foi parado (" + failure.text + ")";
    case HttpFailure::Pace::too_long:
      return std::string(download) + " demorou mais do que o tamanho permite e foi parado (" + failure.text + ")";
  }
  return std::nullopt;
}

Status CappedTextSink::piece(std::span<const char> bytes) {
  // Written as a subtraction so the check cannot overflow, since text_ never exceeds limit_; e.g.
  // limit 10 with 8 held refuses a piece of 3 because 3 > 2.
  if (bytes.size() > limit_ - text_.size()) return fail("a resposta passou de " + std::to_string(limit_) + " bytes");
  text_.append(bytes.data(), bytes.size());
  return {};
}

std::expected<void, HttpFailure> http_get(const HttpGetRequest& request, HttpBodySink& sink) {
  using Where = HttpFailure::Where;
  init_curl_once();
  EasyHandle easy;
  MultiHandle multi;
  if (!easy.handle || !multi.handle)
    return std::unexpected(HttpFailure{Where::request, curl_easy_strerror(CURLE_OUT_OF_MEMORY)});

  Transfer transfer(sink, easy.handle);
  char error_buffer[CURL_ERROR_SIZE] = {};
  const char* protocols = request.plain_http ? "http,https" : "https";
  // Redirects default to the request's own protocols and can only be narrowed to https.
  const char* redirect_protocols = request.https_redirects_only ? "https" : protocols;
  // E.g. range_from 100 gives "100-", asking from byte 100 to the end.
  const std::string range = request.range_from ? std::to_string(*request.range_from) + "-" : std::string();

  CURL* h = easy.handle;
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals, so the transfer can run on any thread of this program.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_limit.count()));
  // A status of 400 or above becomes a libcurl error before any body reaches the sink, and so a
  // request failure.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReadSize);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  if (request.range_from) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());

  // libcurl makes its internal socket pairs (the multi handle's wake-up pair, the name resolver's, also for the
  // host of a redirect) without close-on-exec and offers no hook for them: they are marked as they appear, right
  // after the handle is made and then at least every tenth of a second while the transfer runs.
  cloexec_inherited_descriptors();
  auto last_scan = Clock::time_point{};

  // Driven here rather than by curl_easy_perform, so that a quiet connection is noticed within a fraction of the
  // limit instead of at libcurl's own one-second pace.
  curl_multi_add_handle(multi.handle, h);
  // Polls for no longer than a quarter of the stall limit or of the floor's window, kept between 5
  // and 100 ms; e.g. a 60 s limit gives 100 ms, a 12 ms limit gives 5 ms.
  auto tick = std::clamp(request.stall_limit / 4, std::chrono::milliseconds(5), std::chrono::milliseconds(100));
  if (request.rate_floor) tick = std::clamp(request.rate_floor->window / 4, std::chrono::milliseconds(5), tick);
  std::optional<TransferPace> pace;
  if (request.rate_floor)
    pace.emplace(*request.rate_floor, request.expected_length, Clock::now(), request.declared_length_cap);
  bool stalled = false;
  TransferPace::Verdict pace_verdict = TransferPace::Verdict::going;
  CURLcode result = CURLE_OK;
  for (;;) {
    int still_running = 0;
    if (CURLMcode m = curl_multi_perform(multi.handle, &still_running); m != CURLM_OK) {
      curl_multi_remove_handle(multi.handle, h);
      return std::unexpected(HttpFailure{transfer.begun ? Where::body : Where::request, curl_multi_strerror(m)});
    }
    if (const auto now = Clock::now(); now - last_scan >= std::chrono::milliseconds(100)) {
      cloexec_inherited_descriptors();
      last_scan = now;
    }
    // Tested before the stall check, so a transfer that has finished is not reported as stalled.
    if (still_running == 0) break;
    // last_activity starts when Transfer is built, so a server that never sends a byte is caught
    // here too.
    if (Clock::now() - transfer.last_activity >= request.stall_limit) {
      stalled = true;
      break;
    }
    if (pace) {
      pace_verdict = pace->look(Clock::now(), transfer.bytes, transfer.body_bytes, transfer.body_length);
      if (pace_verdict != TransferPace::Verdict::going) break;
    }
    curl_multi_poll(multi.handle, nullptr, 0, static_cast<int>(tick.count()), nullptr);
  }
  const bool slow = pace_verdict == TransferPace::Verdict::slow;
  const bool too_long = pace_verdict == TransferPace::Verdict::too_long;
  // Only a transfer that ran to its end leaves a DONE message with its result; one cut short by
  // the loop keeps CURLE_OK and is reported by its flag.
  if (!stalled && !slow && !too_long) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.handle, &left))
      if (message->msg == CURLMSG_DONE && message->easy_handle == h) result = message->data.result;
  }
  // Detached before the handle destructors run; MultiHandle, declared after EasyHandle, is cleaned
  // up first.
  curl_multi_remove_handle(multi.handle, h);

  const Where where = transfer.begun ? Where::body : Where::request;
  // A sink refusal is reported first: aborting on it makes libcurl report a write error, which
  // would hide the sink's own text.
  if (transfer.sink_error) return std::unexpected(HttpFailure{Where::sink, std::move(*transfer.sink_error)});
  if (stalled) return std::unexpected(HttpFailure{where, stall_text(request.stall_limit)});
  if (slow) return std::unexpected(HttpFailure{where, slow_text(*request.rate_floor), HttpFailure::Pace::slow});
  if (too_long)
    return std::unexpected(HttpFailure{where, too_long_text(*request.rate_floor), HttpFailure::Pace::too_long});
  if (result != CURLE_OK) {
    // The error buffer holds libcurl's detailed message when it wrote one; otherwise the result
    // code's generic text is used.
    std::string text = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(result));
    return std::unexpected(HttpFailure{where, std::move(text)});
  }
  // An empty body never reached the write callback; the sink still learns how the answer began.
  if (!transfer.begun) {
    if (auto begun = begin_body(transfer); !begun)
      return std::unexpected(HttpFailure{Where::sink, std::move(begun.error())});
  }
  return {};
}

}  // namespace qm
