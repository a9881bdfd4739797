#include "meetings/download/provision_model.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "common/fd.hpp"
#include "common/hashing.hpp"
#include "common/http_get.hpp"
#include "common/utc_time.hpp"
#include "meetings/download/file_writer.hpp"
#include "meetings/download/hub_listing.hpp"
#include "meetings/models/manifest.hpp"

namespace qm::meetings {
namespace {

namespace fs = std::filesystem;
using Where = HttpFailure::Where;

std::string os_text(int error) { return std::strerror(error); }

// Progress counts the files finished or skipped earlier in the run plus what the current request has brought;
// bytes resumed from an earlier run count only once their file is complete. One event per 512 KiB, and one for
// every piece once the total is reached.
class Progress {
 public:
  Progress(ModelProvisioner& provisioner, app::EventSink& events, std::uint64_t total)
      : provisioner_(provisioner), events_(events), total_(total) {}

  void file_finished(std::uint64_t bytes) { done_ += bytes; }

  void received(std::uint64_t received_in_request) {
    const std::uint64_t current = done_ + received_in_request;
    if ((current >= last_ && current - last_ >= kProgressStep) || current >= total_) {
      publish_model_status(provisioner_, events_, ModelStatus{ModelState::downloading, current, total_, std::nullopt});
      last_ = current;
    }
  }

 private:
  ModelProvisioner& provisioner_;
  app::EventSink& events_;
  const std::uint64_t total_;
  std::uint64_t done_ = 0;
  std::uint64_t last_ = 0;
};

// Every request of a run carries the run's limits: bounded set-up, no long silence, no crawl below the floor, and
// no longer than the bytes it is to bring allow (`expected`: the listed length still missing; the listing itself
// has none but what its answer declares).
HttpGetRequest hub_request(std::string url, std::optional<std::uint64_t> range_from,
                           std::optional<std::uint64_t> expected, const HubAddress& hub,
                           const ProvisionOptions& options) {
  HttpGetRequest request;
  request.url = std::move(url);
  request.range_from = range_from;
  request.expected_length = expected;
  request.connect_limit = options.connect_limit;
  request.stall_limit = options.stall_limit;
  request.plain_http = hub.plain_http;
  request.rate_floor = options.rate_floor;
  return request;
}

Result<std::vector<ManifestFile>> fetch_listing(const HubAddress& hub, const ModelIdentity& identity,
                                                const ProvisionOptions& options) {
  CappedTextSink sink(options.listing_limit);
  HttpGetRequest request = hub_request(listing_url(hub, identity), std::nullopt, std::nullopt, hub, options);
  if (auto got = http_get(request, sink); !got) {
    if (auto paced = pace_end_text(got.error(), "o download da lista do Hugging Face")) return fail(std::move(*paced));
    if (got.error().where == Where::request)
      return fail("a API do Hugging Face não respondeu (" + got.error().text + ")");
    return fail("a resposta do Hugging Face veio truncada: " + got.error().text);
  }
  if (auto problem = utf8_problem(sink.text())) return fail("a resposta do Hugging Face veio truncada: " + *problem);
  Json listing;
  try {
    listing = Json::parse(sink.text());
  } catch (const Json::exception& e) {
    return fail(std::string("a resposta do Hugging Face não é JSON: ") + e.what());
  }
  return files_from_listing(listing);
}

std::string refused_path_text(const std::string& listed, const std::string& reason) {
  return "caminho recusado na lista do Hugging Face: " + listed + " (" + reason + ")";
}

// The folders of a listed path may already exist from an earlier run; one that is a symbolic link (or a link in
// place of the file or its partial file) could send the bytes outside the model folder, so it is refused.
Status refuse_links(const fs::path& model_dir, const ManifestFile& file, const fs::path& partial) {
  fs::path at = model_dir;
  for (const auto& segment : fs::path(file.path)) {
    at /= segment;
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0) break;  // nothing below a missing entry exists yet
    if (S_ISLNK(info.st_mode)) return fail(refused_path_text(file.path, "passa por um link simbólico"));
  }
  struct stat info {};
  if (::lstat(partial.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
    return fail(refused_path_text(file.path, "passa por um link simbólico"));
  return {};
}

// Receives one file's body into its partial file, feeding the digest as the pieces are written.
class PartialFileSink final : public HttpBodySink {
 public:
  PartialFileSink(const ManifestFile& file, const fs::path& partial, std::uint64_t& offset,
                  std::optional<Sha256>& digest, Progress& progress)
      : file_(file), partial_(partial), offset_(offset), digest_(digest), progress_(progress) {}

  Status begin(const HttpAnswerHead& head) override {
    const bool resumed = head.status == 206 && offset_ > 0;
    if (resumed && head.range_start && *head.range_start != offset_) {
      // Appending these bytes would put them at the wrong place; without the partial file the next run asks
      // for the whole file.
      ::unlink(partial_.c_str());
      return fail("o download de " + file_.path + " falhou (o servidor respondeu a partir do byte " +
                  std::to_string(*head.range_start) + ", pedido " + std::to_string(offset_) + ")");
    }
    // A file announced longer than listed is refused before any of it is written: a retry while the hub still
    // serves it then costs one request instead of the whole file again.
    const std::uint64_t start = resumed ? offset_ : 0;
    if (head.content_length && *head.content_length > file_.size - start)
      return refuse_longer(*head.content_length > UINT64_MAX - start ? UINT64_MAX : start + *head.content_length);
    if (resumed) {
      fd_.reset(::open(partial_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
      if (!fd_) return fail("falha ao retomar " + file_.path + ": " + os_text(errno));
      writer_.emplace(fd_.get(), *digest_);
      return {};
    }
    // A whole body, also when a Range was asked for and the server ignored it: the file starts over. Every write
    // lands at the end, so nothing else writing to the file can hide in it: its length then differs from what
    // arrived.
    offset_ = 0;
    digest_.emplace();
    fd_.reset(::open(partial_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd_) return fail("falha ao criar " + file_.path + ": " + os_text(errno));
    writer_.emplace(fd_.get(), *digest_);
    return {};
  }

  Status piece(std::span<const char> bytes) override {
    const std::uint64_t present = offset_ + received_ + bytes.size();
    // A longer file would pass the length check here and fail the status check for ever after; stopping at once
    // also keeps a misbehaving server from filling the disk.
    if (present > file_.size) return refuse_longer(present);
    if (auto written = writer_->append(bytes); !written)
      return fail("falha ao gravar " + file_.path + " (" + written.error() + ")");
    received_ += bytes.size();
    progress_.received(received_);
    return {};
  }

  std::uint64_t received() const { return received_; }
  // The transfer was refused because the hub's file is longer than its listing says.
  bool longer_than_listed() const { return longer_than_listed_; }

  // Waits for the last pieces to reach the file (also after a failed transfer, so the partial file keeps every
  // byte that arrived) and closes it.
  Status close() {
    Status written;
    if (writer_) written = writer_->finish();
    writer_.reset();
    if (!fd_) return written;
    if (::close(fd_.release()) != 0 && written) written = fail(os_text(errno));
    if (!written) return fail("falha ao gravar " + file_.path + " (" + written.error() + ")");
    return {};
  }

 private:
  const ManifestFile& file_;
  const fs::path& partial_;
  std::uint64_t& offset_;
  std::optional<Sha256>& digest_;
  Progress& progress_;
  UniqueFd fd_;
  std::optional<FileWriter> writer_;  // declared after the descriptor, so it is finished before that is closed
  std::uint64_t received_ = 0;
  bool longer_than_listed_ = false;

  // The hub's file and its own listing disagree: every run stops here while the hub serves this file under this
  // listing, so the text says where the fault lies rather than asking for another try. What was kept belongs to
  // the file the listing does not describe, and goes: once the hub changes, the next run fetches the file afresh.
  Status refuse_longer(std::uint64_t at_least) {
    writer_.reset();
    fd_.reset();
    ::unlink(partial_.c_str());
    longer_than_listed_ = true;
    return fail(file_.path + " chegou maior que o listado (pelo menos " + std::to_string(at_least) + "/" +
                std::to_string(file_.size) + " bytes): o Hugging Face serve um arquivo diferente da lista deste "
                "snapshot");
  }
};

// Feeds the first `offset` bytes of the partial file into the digest; a file shorter than it said resumes nothing.
Status rehash_partial(const ManifestFile& file, const fs::path& partial, std::uint64_t& offset,
                      std::optional<Sha256>& digest) {
  UniqueFd fd(::open(partial.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return fail("falha ao retomar " + file.path + ": " + os_text(errno));
  std::vector<char> buffer(kDownloadReadSize);
  std::uint64_t remaining = offset;
  while (remaining > 0) {
    std::size_t want = remaining < buffer.size() ? static_cast<std::size_t>(remaining) : buffer.size();
    ssize_t n = ::read(fd.get(), buffer.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("falha ao ler a retomada: " + os_text(errno));
    }
    if (n == 0) break;
    digest->update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    remaining -= static_cast<std::uint64_t>(n);
  }
  if (remaining > 0) {
    offset = 0;
    digest.emplace();
  }
  return {};
}

// One listed file, brought into the model folder; answers the bytes it now holds.
std::expected<std::uint64_t, ProvisionFailure> fetch_file(const fs::path& model_dir, const ManifestFile& file,
                                                          const HubAddress& hub, const ModelIdentity& identity,
                                                          const ProvisionOptions& options, Progress& progress) {
  const fs::path destination = model_dir / file.path;
  const fs::path partial = destination.string() + ".part";
  if (auto safe = refuse_links(model_dir, file, partial); !safe) return fail(safe.error());

  struct stat info {};
  if (::stat(destination.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_size) == file.size)
    return file.size;

  const fs::path parent = destination.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail("não foi possível criar " + parent.string() + ": " + ec.message());

  std::uint64_t offset = 0;
  if (::stat(partial.c_str(), &info) == 0) offset = static_cast<std::uint64_t>(info.st_size);
  // A partial file longer than the listed file cannot be its beginning. One that already holds the whole length
  // (a run ended between its last write and the rename) can be trusted only through its digest: without one it
  // is fetched again.
  if (offset > file.size || (offset == file.size && !file.sha256)) offset = 0;

  std::optional<Sha256> digest;
  digest.emplace();
  if (offset > 0) {
    if (auto resumed = rehash_partial(file, partial, offset, digest); !resumed) return fail(resumed.error());
  }

  std::uint64_t received = 0;
  // A complete partial file with a digest is checked as it is: asking for the range after its end would be
  // refused by the hub on every run.
  if (offset == 0 || offset < file.size) {
    PartialFileSink sink(file, partial, offset, digest, progress);
    const auto range_from = offset > 0 ? std::optional<std::uint64_t>(offset) : std::nullopt;
    HttpGetRequest request =
        hub_request(file_url(hub, identity, file.path), range_from, file.size - offset, hub, options);
    auto got = http_get(request, sink);
    auto closed = sink.close();
    if (!got) {
      // Ended by its pace, the transfer is told as the slow one it was, not as a connection that dropped; what
      // arrived stays in the partial file for the next run.
      if (auto paced = pace_end_text(got.error(), "o download de " + file.path)) return fail(std::move(*paced));
      switch (got.error().where) {
        case Where::request: return fail("o download de " + file.path + " falhou (" + got.error().text + ")");
        case Where::body: return fail("a conexão caiu em " + file.path + " (" + got.error().text + ")");
        case Where::sink:
          if (sink.longer_than_listed())
            return std::unexpected(ProvisionFailure(std::move(got.error().text), ModelFailure::listing_mismatch));
          return fail(std::move(got.error().text));
      }
    }
    if (!closed) return fail(closed.error());
    received = sink.received();
  }

  const std::uint64_t got = offset + received;
  if (got < file.size)
    return fail(file.path + " chegou incompleto (" + std::to_string(got) + "/" + std::to_string(file.size) +
                " bytes) — tente de novo");
  if (file.sha256) {
    std::string computed = to_hex(digest->finish());
    if (computed != *file.sha256) {
      ::unlink(partial.c_str());
      return fail(file.path + " não bate com o checksum do LFS (esperado " + *file.sha256 + ", veio " + computed +
                  ")");
    }
  }
  // What was received is what the file must hold: anything else wrote to it meanwhile, and its bytes on disk are
  // not the ones the length and the digest vouch for.
  struct stat held {};
  const bool regular = ::lstat(partial.c_str(), &held) == 0 && S_ISREG(held.st_mode);
  if (!regular || static_cast<std::uint64_t>(held.st_size) != got) {
    const std::string on_disk = regular ? std::to_string(held.st_size) + " bytes" : "nenhum arquivo";
    ::unlink(partial.c_str());
    return fail(file.path + " mudou no disco durante o download (" + on_disk + " no disco, " + std::to_string(got) +
                " recebidos) — tente de novo");
  }
  if (::rename(partial.c_str(), destination.c_str()) != 0)
    return fail("falha ao publicar " + file.path + ": " + os_text(errno));
  return got;
}

}  // namespace

std::expected<std::uint64_t, ProvisionFailure> provision_model(ModelProvisioner& provisioner, app::EventSink& events,
                                                              const ProvisionOptions& options) {
  const fs::path& model_dir = provisioner.model_dir;
  const ModelIdentity& identity = provisioner.identity;

  std::error_code ec;
  fs::create_directories(model_dir, ec);
  if (ec) return fail("não foi possível criar a pasta de modelos: " + ec.message());

  auto hub = parse_hub_address(options.hub_url);
  if (!hub) return fail("a API do Hugging Face não respondeu (" + hub.error() + ")");

  auto files = fetch_listing(*hub, identity, options);
  if (!files) return fail(std::move(files.error()));
  if (files->empty()) return fail("a API do Hugging Face não descreveu nenhum arquivo para este snapshot");
  // Every path is checked before anything is written, so a bad listing leaves the folder as it was.
  for (const auto& file : *files) {
    if (auto safe = check_listed_path(file.path); !safe) return fail(refused_path_text(file.path, safe.error()));
  }

  std::uint64_t total = 0;
  for (const auto& file : *files) total += file.size;
  Progress progress(provisioner, events, total);
  for (const auto& file : *files) {
    auto got = fetch_file(model_dir, file, *hub, identity, options, progress);
    if (!got) return std::unexpected(std::move(got.error()));
    progress.file_finished(*got);
  }

  Manifest manifest{identity.repository, identity.revision, *files, utc_timestamp_iso()};
  if (auto written = write_manifest(model_dir, manifest); !written) return fail(std::move(written.error()));
  return total;
}

}  // namespace qm::meetings
