/*
 * Runs a WebSocket server for tests on its own io_context, with one background thread running it,
 * over plain TCP or over TLS when a certificate file is given. accept_loop accepts each TCP
 * connection, counts it, wraps it in a Connection and spawns that connection's serve coroutine.
 * serve reads and records the upgrade head, then answers it as the UpgradeMode says, or waits for
 * the test's decision, and afterwards queues every frame it reads. Calls from the test thread post
 * coroutines through run_on and block until they end. Results flow back through mutex-guarded
 * fields and condition variables: Impl's ready queue, and each connection's frames, gone and
 * answered flags.
 */
#include "integration/channel/test_service.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

namespace qm::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
// Each awaited operation yields its error_code (and size) in a tuple instead of throwing, so every
// coroutine here tests ec itself.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<ssl::stream<beast::tcp_stream>>;

// Runs an operation on the service's thread and waits for it, so test steps happen in the order written.
void run_on(asio::io_context& ioc, std::function<asio::awaitable<void>()> operation,
            std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  // Shared, because the completion handler is copied into the io_context and may outlive this
  // call's frame.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // The handler ignores the exception pointer, so the caller is released whether the operation
  // returned or threw.
  asio::co_spawn(ioc, std::move(operation), [done](std::exception_ptr) { done->set_value(); });
  finished.wait_for(bound);
}

}  // namespace

// State shared between the test thread and the service thread; the fields below the mutex are read
// only under it.
struct TestService::Impl {
  explicit Impl(ServiceOptions opts) : options(std::move(opts)), acceptor(ioc) {}

  ServiceOptions options;
  asio::io_context ioc;
  std::optional<ssl::context> tls;
  tcp::acceptor acceptor;
  std::thread thread;

  std::mutex mutex;
  std::condition_variable changed;
  // Connections waiting for next_connection, in the order they were published.
  std::deque<std::shared_ptr<ServiceConnection>> ready;
  // Keeps every connection alive until the service ends, including ones the test never took.
  std::vector<std::shared_ptr<ServiceConnection>> all;
  // Counts every accepted socket, including ones whose connection never publishes.
  std::size_t tcp_count = 0;

  // notify_all wakes next_connection's wait on changed.
  void publish(std::shared_ptr<ServiceConnection> connection) {
    std::lock_guard hold(mutex);
    ready.push_back(std::move(connection));
    changed.notify_all();
  }

  asio::awaitable<void> accept_loop();
};

namespace {

// The io-thread-only members are ws_, the timers, paused_, decision_ and request_. The members
// under mutex_ are the ones the test thread reads.
template <class Ws>
class Connection final : public ServiceConnection, public std::enable_shared_from_this<Connection<Ws>> {
 public:
  // The arguments go to the stream: a socket, or a socket and the TLS context. Both timers run on
  // the service's io_context.
  template <class... Args>
  Connection(TestService::Impl& service, Args&&... args)
      : service_(service), ws_(std::forward<Args>(args)...), decided_(service.ioc), resumed_(service.ioc) {}

  const RecordedUpgrade& request() const override { return record_; }

  void accept() override {
    auto self = this->shared_from_this();
    run_on(service_.ioc, [self]() -> asio::awaitable<void> {
      // Setting the decision before cancelling decided_ matters: hold_upgrade's loop rechecks
      // decision_ when its wait ends.
      self->decision_ = Decision::accept;
      self->decided_.cancel();
      // Stop the watch for a departing client before the upgrade answer goes out.
      error_code ignored;
      // The watcher in hold_upgrade treats operation_aborted as "still here", so this cancel does
      // not mark the connection gone.
      beast::get_lowest_layer(self->ws_).socket().cancel(ignored);
      co_return;
    });
    // Frames sent from here on must follow the upgrade answer.
    std::unique_lock hold(mutex_);
    // serve sets answered_ after async_accept succeeds. It sets gone_ on any failure, so a failed
    // upgrade also releases this wait.
    changed_.wait_for(hold, std::chrono::seconds(10), [&] { return answered_ || gone_; });
  }

  // Unlike accept, this returns once the decision is set, without waiting for the refusal to be
  // written.
  void refuse(int status) override {
    auto self = this->shared_from_this();
    run_on(service_.ioc, [self, status]() -> asio::awaitable<void> {
      self->decision_ = Decision::refuse;
      self->refuse_status_ = status;
      self->decided_.cancel();
      co_return;
    });
  }

  void send_text(std::string text) override { send(std::move(text), true); }
  void send_binary(std::string data) override { send(std::move(data), false); }

  // Writes to the layer below the WebSocket stream, so the bytes reach the channel with no framing
  // or checks added.
  void send_raw(std::string bytes) override {
    auto self = this->shared_from_this();
    run_on(service_.ioc, [self, bytes = std::move(bytes)]() -> asio::awaitable<void> {
      co_await asio::async_write(self->ws_.next_layer(), asio::buffer(bytes), kTuple);
    });
  }

  // Spawned detached instead of through run_on, so this returns before the Close frame is written.
  void close(std::optional<std::uint16_t> code, std::string reason) override {
    // The closing handshake is not waited for: the channel drops the connection without answering.
    auto self = this->shared_from_this();
    asio::co_spawn(
        service_.ioc,
        [self, code, reason = std::move(reason)]() -> asio::awaitable<void> {
          websocket::close_reason why;
          // Without a code the close_reason stays default, and the frame carries no payload.
          if (code) {
            why.code = *code;
            why.reason = reason;
          }
          co_await self->ws_.async_close(why, kTuple);
        },
        asio::detached);
  }

  void drop() override {
    auto self = this->shared_from_this();
    run_on(service_.ioc, [self]() -> asio::awaitable<void> {
      error_code ignored;
      // The shutdown ends both directions before the descriptor is closed, so the channel sees an
      // orderly end of stream.
      beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
      co_return;
    });
  }

  void reset() override {
    auto self = this->shared_from_this();
    run_on(service_.ioc, [self]() -> asio::awaitable<void> {
      // Closed at once with nothing left to send, the socket ends the connection with a reset.
      error_code ignored;
      auto& socket = beast::get_lowest_layer(self->ws_).socket();
      // Linger on with a zero timeout.
      socket.set_option(asio::socket_base::linger(true, 0), ignored);
      socket.close(ignored);
      co_return;
    });
  }

  // Only sets the flag. serve checks it just before each read, so a read that is already waiting
  // still completes.
  void pause_reading() override {
    auto self = this->shared_from_this();
    run_on(service_.ioc, [self]() -> asio::awaitable<void> {
      self->paused_ = true;
      co_return;
    });
  }

  void resume_reading() override {
    auto self = this->shared_from_this();
    run_on(service_.ioc, [self]() -> asio::awaitable<void> {
      self->paused_ = false;
      // Cancelling ends serve's wait on resumed_, and serve then rechecks paused_.
      self->resumed_.cancel();
      co_return;
    });
  }

  // available() reports the bytes waiting in the socket's receive buffer. It is read on the
  // service thread and handed back through the shared counter.
  std::size_t unread_bytes() override {
    auto self = this->shared_from_this();
    auto unread = std::make_shared<std::size_t>(0);
    run_on(service_.ioc, [self, unread]() -> asio::awaitable<void> {
      error_code ignored;
      *unread = beast::get_lowest_layer(self->ws_).socket().available(ignored);
      co_return;
    });
    return *unread;
  }

  std::optional<ReceivedFrame> next_frame(std::chrono::milliseconds bound) override {
    std::unique_lock hold(mutex_);
    // Frames come out in the order serve read them; when none arrives within the bound, the result
    // is nullopt.
    changed_.wait_for(hold, bound, [&] { return !frames_.empty(); });
    if (frames_.empty()) return std::nullopt;
    ReceivedFrame frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
  }

  bool wait_gone(std::chrono::milliseconds bound) override {
    std::unique_lock hold(mutex_);
    // The result is the predicate's value when the wait ends: false on timeout with the connection
    // still there.
    return changed_.wait_for(hold, bound, [&] { return gone_; });
  }

  bool gone() override {
    std::lock_guard hold(mutex_);
    return gone_;
  }

  std::optional<std::uint16_t> close_code_received() override {
    std::lock_guard hold(mutex_);
    return close_code_;
  }

  asio::awaitable<void> serve() {
    auto self = this->shared_from_this();
    if constexpr (std::is_same_v<Ws, TlsWs>) {
      // For TLS the handshake must finish before the HTTP head can be read through the stream.
      auto [ec] = co_await ws_.next_layer().async_handshake(ssl::stream_base::server, kTuple);
      if (ec) co_return mark_gone();
    }

    std::string head;
    // size counts the bytes up to and including the blank line. Bytes read past it stay in head,
    // and the record and parser leave them out.
    auto [ec, size] = co_await asio::async_read_until(ws_.next_layer(), asio::dynamic_buffer(head), "\r\n\r\n",
                                                      kTuple);
    if (ec) co_return mark_gone();
    record(std::string_view(head).substr(0, size));
    http::request_parser<http::empty_body> parser;
    // eager makes the single put parse the whole head. parse_error is not checked, so a malformed
    // head leaves request_ partly filled.
    parser.eager(true);
    error_code parse_error;
    parser.put(asio::buffer(head.data(), size), parse_error);
    // Kept so that async_accept answers this request instead of reading another.
    request_ = parser.release();
    // An accepted connection is handed to the test only once upgraded, so nothing it sends can overtake the
    // upgrade answer; a held or refused one as soon as its request is in.
    if (service_.options.upgrade != UpgradeMode::accept) service_.publish(self);

    switch (service_.options.upgrade) {
      case UpgradeMode::accept: decision_ = Decision::accept; break;
      case UpgradeMode::refuse:
        decision_ = Decision::refuse;
        refuse_status_ = service_.options.refuse_status;
        break;
      case UpgradeMode::hold: co_await hold_upgrade(); break;
    }
    if (decision_ == Decision::refuse) {
      // For refuse_status 401 this becomes "HTTP/1.1 401 Refused" with an empty body.
      std::string answer = "HTTP/1.1 " + std::to_string(refuse_status_) +
                           " Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      co_await asio::async_write(ws_.next_layer(), asio::buffer(answer), kTuple);
      error_code ignored;
      beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      co_return mark_gone();
    }
    // Reached when hold_upgrade returned because the client went away before a decision.
    if (decision_ != Decision::accept) co_return mark_gone();

    std::tie(ec) = co_await ws_.async_accept(request_, kTuple);
    // Published even when the handshake failed, so next_connection can return a connection that is
    // already gone.
    if (service_.options.upgrade == UpgradeMode::accept) service_.publish(self);
    if (ec) co_return mark_gone();
    {
      std::lock_guard hold(mutex_);
      answered_ = true;
      changed_.notify_all();
    }
    // Replies of any size are taken; the tests that stall the channel's writes send large ones.
    ws_.read_message_max(0);
    for (;;) {
      while (paused_) {
        // An expiry at the far future means only a cancel from resume_reading ends this wait.
        resumed_.expires_at(std::chrono::steady_clock::time_point::max());
        co_await resumed_.async_wait(kTuple);
      }
      beast::flat_buffer buffer;
      std::tie(ec, size) = co_await ws_.async_read(buffer, kTuple);
      // A Close frame from the channel ends the read with this error; its code is saved before the
      // connection is marked gone.
      if (ec == websocket::error::closed) {
        std::lock_guard hold(mutex_);
        close_code_ = ws_.reason().code;
      }
      if (ec) co_return mark_gone();
      std::lock_guard hold(mutex_);
      // got_text reports whether the message just read was text or binary; the timestamp records
      // when the service read it.
      frames_.push_back({beast::buffers_to_string(buffer.data()), ws_.got_text(), std::chrono::steady_clock::now()});
      changed_.notify_all();
    }
  }

 private:
  enum class Decision { none, accept, refuse };

  void send(std::string data, bool text) {
    auto self = this->shared_from_this();
    run_on(service_.ioc, [self, data = std::move(data), text]() -> asio::awaitable<void> {
      // Runs on the service thread, so the opcode set here applies to this very write.
      self->ws_.text(text);
      co_await self->ws_.async_write(asio::buffer(data), kTuple);
    });
  }

  // Waits for the test's decision while watching for the client going away meanwhile.
  asio::awaitable<void> hold_upgrade() {
    auto self = this->shared_from_this();
    // The one-byte read completes on data, end of stream or error. Every completion other than
    // operation_aborted marks the connection gone and wakes the loop below.
    asio::co_spawn(
        service_.ioc,
        [self]() -> asio::awaitable<void> {
          char byte;
          auto [ec, size] = co_await beast::get_lowest_layer(self->ws_).socket().async_read_some(
              asio::buffer(&byte, 1), kTuple);
          if (ec != asio::error::operation_aborted) {
            self->mark_gone();
            self->decided_.cancel();
          }
        },
        asio::detached);
    // Each cancel of decided_ ends one wait; the loop re-arms until a decision exists or the
    // client is gone.
    while (decision_ == Decision::none && !gone()) {
      decided_.expires_at(std::chrono::steady_clock::time_point::max());
      co_await decided_.async_wait(kTuple);
    }
  }

  // Splits the head at CRLF and stops at the empty line that ends it. For example, "GET /computer
  // HTTP/1.1\r\nhost: x\r\n\r\n" gives request_line "GET /computer HTTP/1.1" and the single header
  // line "host: x".
  void record(std::string_view head) {
    std::size_t start = 0;
    bool first = true;
    while (start < head.size()) {
      std::size_t end = head.find("\r\n", start);
      if (end == std::string_view::npos || end == start) break;
      std::string line(head.substr(start, end - start));
      if (first) record_.request_line = line;
      else record_.header_lines.push_back(line);
      first = false;
      start = end + 2;
    }
  }

  // Wakes every waiter on changed_: next_frame, wait_gone and accept.
  void mark_gone() {
    std::lock_guard hold(mutex_);
    gone_ = true;
    changed_.notify_all();
  }

  TestService::Impl& service_;
  Ws ws_;
  // Both timers serve only as cancellable waits and never fire on time.
  asio::steady_timer decided_;
  asio::steady_timer resumed_;
  bool paused_ = false;
  Decision decision_ = Decision::none;
  int refuse_status_ = 0;
  RecordedUpgrade record_;
  http::request<http::empty_body> request_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ReceivedFrame> frames_;
  std::optional<std::uint16_t> close_code_;
  bool answered_ = false;  // upgraded
  bool gone_ = false;
};

}  // namespace

// Any accept error ends the loop, and no further connections are accepted after that.
asio::awaitable<void> TestService::Impl::accept_loop() {
  for (;;) {
    tcp::socket socket(ioc);
    auto [ec] = co_await acceptor.async_accept(socket, kTuple);
    if (ec) co_return;
    {
      std::lock_guard hold(mutex);
      ++tcp_count;
    }
    // Turns off Nagle's delay so small frames leave at once; a failure here is ignored.
    socket.set_option(tcp::no_delay(true), ec);
    std::shared_ptr<ServiceConnection> connection;
    if (tls) {
      auto tls_connection = std::make_shared<Connection<TlsWs>>(*this, std::move(socket), *tls);
      asio::co_spawn(ioc, tls_connection->serve(), asio::detached);
      connection = tls_connection;
    } else {
      auto plain_connection = std::make_shared<Connection<PlainWs>>(*this, std::move(socket));
      asio::co_spawn(ioc, plain_connection->serve(), asio::detached);
      connection = plain_connection;
    }
    std::lock_guard hold(mutex);
    all.push_back(std::move(connection));
  }
}

// The context setters throw on unreadable certificate or key files, so a bad TLS setup fails the
// constructor. Port 0 lets the system choose a free port, which port() reads back.
TestService::TestService(ServiceOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  if (!impl_->options.certificate_file.empty()) {
    impl_->tls.emplace(ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(impl_->options.certificate_file);
    impl_->tls->use_private_key_file(impl_->options.key_file, ssl::context::pem);
  }
  tcp::endpoint endpoint(asio::ip::make_address(impl_->options.bind_address), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Spawned before the thread starts, so the pending accept gives run() work and keeps it from
  // returning.
  asio::co_spawn(impl_->ioc, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

// stop() makes run() return. Coroutines still suspended are never resumed, and the connections are
// destroyed with impl_ after the join.
TestService::~TestService() {
  impl_->ioc.stop();
  impl_->thread.join();
}

std::uint16_t TestService::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string TestService::url(const std::string& path, const std::string& host) const {
  return std::string(impl_->tls ? "wss://" : "ws://") + host + ":" + std::to_string(port()) + path;
}

std::shared_ptr<ServiceConnection> TestService::next_connection(std::chrono::milliseconds bound) {
  std::unique_lock hold(impl_->mutex);
  impl_->changed.wait_for(hold, bound, [&] { return !impl_->ready.empty(); });
  if (impl_->ready.empty()) return nullptr;
  auto connection = impl_->ready.front();
  impl_->ready.pop_front();
  return connection;
}

std::size_t TestService::tcp_connections() {
  std::lock_guard hold(impl_->mutex);
  return impl_->tcp_count;
}

}  // namespace qm::test
