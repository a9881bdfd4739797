#pragma once
// One HTTP GET with libcurl, its body streamed to a sink. A new client (and so a new connection) per request;
// connection set-up bounded; redirects followed (at most five) within https, or also http where the caller allows
// it (a server on this machine); and a transfer that goes quiet for too long, or comes slower than the caller's
// floor, or takes longer than its size allows, is ended instead of waiting on a dead connection forever.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/transfer_pace.hpp"

namespace qm {

struct HttpGetRequest {
  std::string url;
  std::optional<std::uint64_t> range_from;  // sends "Range: bytes=N-"
  std::chrono::milliseconds connect_limit{20'000};
  // Longest time without a byte (headers or body), counted from the request's start.
  std::chrono::milliseconds stall_limit{60'000};
  bool plain_http = false;  // http allowed too, for the request (and its redirects unless said otherwise below)
  bool https_redirects_only = false;  // a redirect must lead to https even when the request itself may be http
  // Without one, a server that sends a byte just before each stall limit holds the transfer for ever.
  std::optional<HttpRateFloor> rate_floor = std::nullopt;
  // The body's length as the caller knows it before asking (a listing's size), for the floor's bound on the whole.
  std::optional<std::uint64_t> expected_length = std::nullopt;
  // Without it, that bound follows the length the answer declares, but never one above this.
  std::optional<std::uint64_t> declared_length_cap = std::nullopt;
};

// The final answer (after redirects), as known when its body starts.
struct HttpAnswerHead {
  long status = 0;
  std::optional<std::uint64_t> range_start;     // first byte of its "Content-Range: bytes a-b/c"
  std::optional<std::uint64_t> content_length;  // of this body, when the server said it
};

class HttpBodySink {
 public:
  virtual ~HttpBodySink() = default;
  // Once per successful answer, before its first piece (an empty body included). An error ends the transfer.
  virtual Status begin(const HttpAnswerHead& head) = 0;
  // Each piece of the body in order, at most 64 KiB. An error ends the transfer.
  virtual Status piece(std::span<const char> bytes) = 0;
};

struct HttpFailure {
  enum class Where {
    request,  // no answer, or status 400 or above, or the connection failed before the body began
    body,     // the body began and then broke off (closed early, went quiet)
    sink,     // the sink refused; the text is the sink's own
  };
  // The transfer's own pace rules that ended it, rather than the connection or the server.
  enum class Pace { kept, slow, too_long };
  Where where;
  std::string text;
  Pace pace = Pace::kept;
};

std::expected<void, HttpFailure> http_get(const HttpGetRequest& request, HttpBodySink& sink);

// Keeps a whole answer as text, refusing one longer than the limit as soon as it passes it.
class CappedTextSink final : public HttpBodySink {
 public:
  explicit CappedTextSink(std::size_t limit) : limit_(limit) {}
  Status begin(const HttpAnswerHead&) override { return {}; }
  Status piece(std::span<const char> bytes) override;
  std::string& text() { return text_; }

 private:
  std::size_t limit_;
  std::string text_;
};

// The text used for a transfer that went quiet, e.g. "nenhum byte recebido em 60 s".
std::string stall_text(std::chrono::milliseconds limit);

// The text used for a transfer slower than its floor, e.g. "menos de 131072 bytes recebidos em 30 s".
std::string slow_text(const HttpRateFloor& floor);

// The text used for a transfer that took longer than its size allows, e.g.
// "menos de 20971520 bytes recebidos a cada 1800 s, em média".
std::string too_long_text(const HttpRateFloor& floor);

// A transfer its pace rules ended, told as what happened to `download` ("o download do pacote"): it came too slowly,
// or took longer than its size allows, and was stopped; nothing for any other failure, whose text tells its own.
std::optional<std::string> pace_end_text(const HttpFailure& failure, std::string_view download);

}  // namespace qm
