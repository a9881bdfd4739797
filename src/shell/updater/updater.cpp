/*
 * Checks a release feed for a newer version, downloads its package into a work folder beside the
 * install while holding it to a length bound, verifies its signature, and installs it by unpacking
 * into a fresh folder, checking, syncing and swapping it in. check_for_update refuses an offer
 * whose signature envelope, signed size or package address would fail later, so a download only
 * starts for an offer that could install. download_update reads the signed size again to bound the
 * transfer through PackageSink, and install_update verifies the file once more. A
 * DownloadedPackage carries the install place and the work folder from the download to the
 * install.
 */
#include "shell/updater/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "common/fd.hpp"
#include "common/http_get.hpp"
#include "shell/updater/release_version.hpp"

namespace qm::shell::updater {
namespace {

namespace fs = std::filesystem;
using Where = HttpFailure::Where;

// Names inside the work folder: the downloaded file and the folder the package unpacks into.
constexpr const char* kPackageFile = "package.tar.gz";
constexpr const char* kUnpackedFolder = "new";

std::string os_text(int error) { return std::strerror(error); }

// The feed and the package are fetched under the same time limits and rate floor.
HttpGetRequest request_for(const UpdaterConfig& config, const UpdateAddress& address) {
  HttpGetRequest request;
  request.url = address.url;
  request.connect_limit = config.connect_limit;
  request.stall_limit = config.stall_limit;
  request.rate_floor = config.rate_floor;
  request.plain_http = address.plain_http;
  // Wherever the first answer comes from, a redirect never leads to a clear-text address.
  request.https_redirects_only = true;
  return request;
}

std::string mb(std::uint64_t bytes) { return std::to_string(bytes) + " bytes"; }

// Writes the package's body to its file as it arrives, within the size limit, or exactly the length its signature
// gives when it gives one.
class PackageSink final : public HttpBodySink {
 public:
  // The limit is the signed size when there is one, else the package limit: a signed 20 MiB
  // package with a 512 MiB limit may send 20 MiB and no more.
  PackageSink(int fd, std::uint64_t limit, std::optional<std::uint64_t> signed_size, DownloadListener& listener)
      : fd_(fd), limit_(signed_size.value_or(limit)), signed_size_(signed_size), listener_(listener) {}

  // The signature check comes first, so a declared length that disagrees with the signature is
  // reported as such even when it is also above the limit; the expected length prefers the signed
  // size over the declared one.
  Status begin(const HttpAnswerHead& head) override {
    if (signed_size_ && head.content_length && *head.content_length != *signed_size_)
      return fail("o pacote anunciado tem " + mb(*head.content_length) + ", não os " + mb(*signed_size_) +
                  " da assinatura");
    if (head.content_length && *head.content_length > limit_)
      return fail("o pacote anunciado tem " + mb(*head.content_length) + ", acima do limite de " + mb(limit_));
    expected_ = signed_size_ ? signed_size_ : head.content_length;
    listener_.started(head.content_length);
    return {};
  }

  Status piece(std::span<const char> bytes) override {
    // Written as a subtraction so received_ plus the piece cannot overflow; received_ never passes
    // limit_, so it cannot wrap. With a limit of 100, 90 received and a piece of 11, 11 > 10 and
    // the download fails before anything of the piece is written.
    if (bytes.size() > limit_ - received_) {
      if (signed_size_) return fail("o pacote passou dos " + mb(*signed_size_) + " da assinatura");
      return fail("o pacote passou do limite de " + mb(limit_));
    }
    // write may take only part of the piece, so the loop goes on from where it stopped; an
    // interrupted write is retried without advancing.
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(fd_, bytes.data() + at, bytes.size() - at);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail("o pacote não pôde ser gravado: " + os_text(errno));
      }
      at += static_cast<std::size_t>(n);
    }
    // Counted only once the whole piece is on the file, so the completeness check sees only bytes
    // really written.
    received_ += bytes.size();
    listener_.received(bytes.size());
    return {};
  }

  std::uint64_t received() const { return received_; }
  std::optional<std::uint64_t> expected() const { return expected_; }

 private:
  int fd_;
  std::uint64_t limit_;
  std::optional<std::uint64_t> signed_size_;
  DownloadListener& listener_;
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> expected_;
};

Status verify_package_file(const fs::path& file, const UpdateOffer& offer, const UpdaterConfig& config) {
  // O_NOFOLLOW makes the open fail when a symlink stands at the package's path, rather than
  // verifying the file it leads to.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return fail("o pacote não pôde ser lido: " + os_text(errno));
  return verify_file(fd.get(), offer.signature, config.key);
}

}  // namespace

// The first tab-separated field beginning with the size prefix decides; the rest of the field must
// be all digits that from_chars reads in full. "timestamp:1\tsize:123" gives 123, "size:12x" or an
// empty "size:" fails, and a comment with no such field gives nothing.
Result<std::optional<std::uint64_t>> signed_package_size(std::string_view trusted_comment) {
  std::string_view rest = trusted_comment;
  while (!rest.empty()) {
    const std::size_t tab = rest.find('\t');
    const std::string_view field = rest.substr(0, tab);
    // Without another tab the rest becomes empty, which ends the loop after this field.
    rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
    if (!field.starts_with(kSignedSizeField)) continue;
    const std::string_view digits = field.substr(kSignedSizeField.size());
    std::uint64_t size = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
      return fail("a assinatura do pacote traz um tamanho inválido: " + std::string(field));
    return std::optional<std::uint64_t>(size);
  }
  return std::optional<std::uint64_t>();
}

Result<std::optional<UpdateOffer>> check_for_update(const UpdaterConfig& config) {
  auto address = check_update_address(config.endpoint, config.this_machine_only);
  if (!address) return fail(address.error());
  CappedTextSink sink(config.feed_limit);
  if (auto got = http_get(request_for(config, *address), sink); !got)
    return fail("o feed de atualização não pôde ser lido: " + got.error().text);
  auto feed = parse_feed(sink.text(), config.platform);
  if (!feed) return fail(feed.error());
  auto current = parse_release_version(config.current_version);
  if (!current) return fail("a versão deste programa não é uma versão semântica: " + config.current_version);
  // An equal or older feed version is no offer, not a failure.
  if (compare_release_versions(feed->parsed_version, *current) <= 0) return std::optional<UpdateOffer>();

  // An offer that could never install is refused now rather than after its download.
  auto signature = parse_signature(feed->signature);
  if (!signature) return fail(signature.error());
  if (auto envelope = check_signature_envelope(*signature, config.key); !envelope) return fail(envelope.error());
  auto size = signed_package_size(signature->trusted_comment);
  if (!size) return fail(size.error());
  // A signed size above the package limit could never download, so the offer is refused now.
  if (*size && **size > config.package_limit)
    return fail("o pacote assinado tem " + mb(**size) + ", acima do limite de " + mb(config.package_limit));
  // The package's address is checked against the same rules as the feed's, here and again before
  // the download.
  if (auto package_address = check_update_address(feed->url, config.this_machine_only); !package_address)
    return fail(package_address.error());
  return std::optional<UpdateOffer>(UpdateOffer{config.current_version, std::move(*feed), std::move(*signature)});
}

Result<std::unique_ptr<DownloadedPackage>> download_update(const UpdaterConfig& config, const UpdateOffer& offer,
                                                           DownloadListener& listener) {
  auto place = find_install_place(config.program_file, config.package_name);
  if (!place) return fail(place.error());
  auto address = check_update_address(offer.feed.url, config.this_machine_only);
  if (!address) return fail(address.error());
  auto work = WorkFolder::create(*place);
  if (!work) return fail(work.error());

  auto package = std::make_unique<DownloadedPackage>();
  package->place = std::move(*place);
  package->file = (*work)->path() / kPackageFile;
  package->work = std::move(*work);
  // O_EXCL fails when a file is already at the path rather than writing into it; only the owner
  // may read the package.
  UniqueFd fd(::open(package->file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return fail("o pacote não pôde ser gravado: " + os_text(errno));

  // The bound on the whole download follows a length the host cannot choose: the one the signature gives, checked
  // when the offer was; without one, the host's declared length, but never above a real package's.
  auto size = signed_package_size(offer.signature.trusted_comment);
  if (!size) return fail(size.error());
  HttpGetRequest request = request_for(config, *address);
  request.expected_length = *size;
  // The host's declared length is capped only when the signature gives no size; with one, the
  // signed size is what the request expects.
  if (!*size) request.declared_length_cap = config.unsized_package_bound;
  PackageSink sink(fd.get(), config.package_limit, *size, listener);
  if (auto got = http_get(request, sink); !got) {
    // A failure pace_end_text gives text for is reported with that text; the others are told apart
    // by where they happened, and a sink failure already carries PackageSink's own message.
    if (auto paced = pace_end_text(got.error(), "o download do pacote")) return fail(std::move(*paced));
    switch (got.error().where) {
      case Where::request: return fail("o pacote não pôde ser baixado: " + got.error().text);
      case Where::body: return fail("o download do pacote foi interrompido: " + got.error().text);
      case Where::sink: return fail(got.error().text);
    }
  }
  // Catches a body that ended early; with neither a signed nor a declared length there is nothing
  // to compare against.
  if (sink.expected() && sink.received() != *sink.expected())
    return fail("o pacote chegou incompleto (" + mb(sink.received()) + " de " + mb(*sink.expected()) + ")");
  // The data is synced before the descriptor is closed; release hands the descriptor to close so
  // UniqueFd does not close it a second time.
  if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0)
    return fail("o pacote não pôde ser gravado: " + os_text(errno));
  listener.finished();

  // The signature is checked over the complete file on disk, after the listener has heard the
  // download end.
  if (auto verified = verify_package_file(package->file, offer, config); !verified) return fail(verified.error());
  return package;
}

fs::path program_to_start(const fs::path& program_file) {
  auto place = find_install_place(program_file, kPackageName);
  // Falls back to the given file when it lies in no install place.
  return place ? place->program : program_file;
}

Result<fs::path> install_update(const UpdaterConfig& config, const UpdateOffer& offer, DownloadedPackage& package) {
  // A package already installed, or whose work folder is gone, cannot be installed again.
  if (package.installed) return fail("este pacote já foi instalado");
  if (!package.work) return fail("o pacote baixado não está mais disponível");
  if (auto verified = verify_package_file(package.file, offer, config); !verified) return fail(verified.error());
  // The offer was newer than this program; an update since may have put a newer one in the folder already.
  if (auto installed = read_install_marker(current_install(package.place)); !installed) {
    return fail("a instalação atual não pôde ser lida: " + installed.error());
  } else if (auto version = parse_release_version(installed->version);
             version && compare_release_versions(offer.feed.parsed_version, *version) <= 0) {
    return fail("a versão " + installed->version + " já está instalada e a " + offer.feed.version +
                " não é mais nova");
  }

  // What a failed try unpacked goes with it; the package stays for another try.
  const fs::path unpacked = package.work->path() / kUnpackedFolder;
  // The guard runs on every return, success included, and ignores errors; removing a folder that
  // is no longer there does nothing.
  struct Unpacked {
    const fs::path& path;
    ~Unpacked() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } leftover{unpacked};
  if (::mkdir(unpacked.c_str(), 0755) != 0) return fail("a pasta nova não pôde ser criada: " + os_text(errno));
  if (auto done = unpack_package(package.file, unpacked, config.unpack); !done) return fail(done.error());
  // Either the one folder the package made or the unpacked folder itself, for packages whose
  // entries sit at the top.
  const fs::path install = unpacked_install(unpacked);
  if (auto fits = check_new_install(install, config.package_name, offer.feed.version, config.platform,
                                     package.place.program.filename().string());
      !fits)
    return fail(fits.error());
  // Whole on the disk before anything starts it: a power cut after the swap must not leave empty files.
  if (auto synced = sync_tree(install); !synced) return fail(synced.error());
  auto swapped = swap_in(package.place, install);
  if (!swapped) return fail(swapped.error());
  package.installed = true;
  package.work.reset();
  // The package is marked installed and its work folder dropped only after a successful swap, so
  // every earlier failure leaves the package ready for another try.
  return *swapped;
}

}  // namespace qm::shell::updater
