// quillmora-release: what scripts/package needs to make an update: the install folder's marker and icons, the
// package's minisign signature and the feed document. The secret key stays outside the repository; its password,
// when it has one, comes from the environment (QM_SIGNING_PASSWORD), never from the command line.
//
//   quillmora-release marker --version V --program NAME [--entries-of FOLDER]
//                                                                  install.json on standard output, listing the
//                                                                  names at FOLDER's top and its own as what the
//                                                                  package brings
//   quillmora-release icons SOURCE.png FOLDER                      the Linux icons of the packaging list
//   quillmora-release sign --key SECRET_KEY [--legacy] [--trusted-comment TEXT] PACKAGE
//                                                                  PACKAGE.minisig beside the package; its
//                                                                  trusted comment gives the package's length
//                                                                  unless TEXT replaces it
//   quillmora-release feed --version V --url URL --signature PACKAGE.minisig [--notes FILE] [--date DATE]
//                          [--loopback-http]                       the feed document on standard output; the
//                                                                  last option lets a test feed name a package
//                                                                  served over http on this machine
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/fd.hpp"
#include "common/utc_time.hpp"
#include "shell/updater/feed.hpp"
#include "shell/updater/install_place.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/release_version.hpp"
#include "shell/updater/updater.hpp"

// The picture library is written for C and warns under this project's settings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

namespace fs = std::filesystem;
namespace up = qm::shell::updater;

int refuse(const std::string& text) {
  std::cerr << "quillmora-release: " << text << "\n";
  return 1;
}

// "--name value" pairs and "--flag"s, then the remaining words in order.
struct Arguments {
  std::map<std::string, std::string> options;
  std::vector<std::string> words;
  bool flag(const std::string& name) const { return options.contains(name); }
  std::string get(const std::string& name) const {
    auto it = options.find(name);
    return it == options.end() ? std::string() : it->second;
  }
};

Arguments read_arguments(int argc, char** argv, const std::vector<std::string>& flags) {
  Arguments out;
  for (int i = 2; i < argc; ++i) {
    std::string word = argv[i];
    if (!word.starts_with("--")) {
      out.words.push_back(word);
    } else if (std::find(flags.begin(), flags.end(), word) != flags.end()) {
      out.options[word] = "";
    } else if (i + 1 < argc) {
      out.options[word] = argv[++i];
    } else {
      out.options[word] = "";
    }
  }
  return out;
}

std::optional<std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int marker(const Arguments& args) {
  const std::string version = args.get("--version"), program = args.get("--program");
  if (!up::parse_release_version(version)) return refuse("--version must be a semantic version");
  if (program.empty() || program.find('/') != std::string::npos) return refuse("--program must be a file name");
  up::InstallMarker made{std::string(up::kPackageName), version, std::string(up::platform_key()), program};
  if (args.flag("--entries-of")) {
    // What an update of an install unpacked by hand may move: these names, and nothing else in its folder.
    made.entries = std::vector<std::string>{std::string(up::kInstallMarkerName)};
    std::error_code error;
    for (fs::directory_iterator it(args.get("--entries-of"), error), end; !error && it != end; it.increment(error))
      if (const std::string name = it->path().filename().string();
          name != up::kInstallMarkerName && !name.starts_with('.'))
        made.entries->push_back(name);
    if (error) return refuse("cannot list " + args.get("--entries-of") + ": " + error.message());
    std::ranges::sort(*made.entries);
  }
  std::cout << up::install_marker_text(made);
  return 0;
}

int icons(const Arguments& args) {
  if (args.words.size() != 2) return refuse("icons takes the source picture and the folder");
  int width = 0, height = 0, channels = 0;
  unsigned char* source = stbi_load(args.words[0].c_str(), &width, &height, &channels, 4);
  if (!source) return refuse("cannot read " + args.words[0] + ": " + stbi_failure_reason());
  // Centred on a transparent square first, so no icon is stretched.
  const int side = std::max(width, height);
  std::vector<unsigned char> square(static_cast<std::size_t>(side) * side * 4, 0);
  for (int y = 0; y < height; ++y)
    std::copy_n(source + static_cast<std::size_t>(y) * width * 4, static_cast<std::size_t>(width) * 4,
                square.data() + (static_cast<std::size_t>(y + (side - height) / 2) * side + (side - width) / 2) * 4);
  stbi_image_free(source);
  fs::create_directories(args.words[1]);
  const std::vector<std::pair<int, const char*>> sizes = {
      {32, "32x32.png"}, {64, "64x64.png"}, {128, "128x128.png"}, {256, "128x128@2x.png"}};
  for (const auto& [size, name] : sizes) {
    std::vector<unsigned char> icon(static_cast<std::size_t>(size) * size * 4);
    if (!stbir_resize_uint8_srgb(square.data(), side, side, 0, icon.data(), size, size, 0, 4, 3, 0))
      return refuse(std::string("cannot make ") + name);
    const std::string out = (fs::path(args.words[1]) / name).string();
    if (!stbi_write_png(out.c_str(), size, size, 4, icon.data(), size * 4)) return refuse("cannot write " + out);
  }
  return 0;
}

int sign(const Arguments& args) {
  if (args.words.size() != 1 || args.get("--key").empty()) return refuse("sign takes --key and one package");
  auto key_text = read_text(args.get("--key"));
  if (!key_text) return refuse("cannot read the secret key " + args.get("--key"));
  std::optional<std::string> password;
  if (const char* given = std::getenv("QM_SIGNING_PASSWORD")) password = given;
  auto key = up::parse_secret_key(*key_text, password);
  if (!key) return refuse(key.error());
  const fs::path package = args.words[0];
  qm::UniqueFd fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return refuse("cannot read " + package.string());
  // The package's length goes into the signed comment: the updater bounds the download by it, whatever length the
  // host that serves the package declares.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return refuse("cannot read " + package.string());
  const std::string size = std::to_string(info.st_size);
  const std::string comment = args.flag("--trusted-comment")
                                  ? args.get("--trusted-comment")
                                  : "timestamp:" + std::to_string(qm::unix_millis_now() / 1000) +
                                        "\tfile:" + package.filename().string() +
                                        (args.flag("--legacy") ? "" : "\thashed") + "\t" +
                                        std::string(up::kSignedSizeField) + size;
  auto signature = up::sign_file(fd.get(), *key, !args.flag("--legacy"), comment);
  if (!signature) return refuse(signature.error());
  const fs::path out = package.string() + ".minisig";
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file << up::signature_file_text(*signature, "signature from minisign secret key");
  if (!file.flush()) return refuse("cannot write " + out.string());
  return 0;
}

int feed(const Arguments& args) {
  const std::string version = args.get("--version"), url = args.get("--url");
  if (!up::parse_release_version(version)) return refuse("--version must be a semantic version");
  if (auto address = up::check_update_address(url, args.flag("--loopback-http")); !address)
    return refuse(address.error());
  auto signature = read_text(args.get("--signature"));
  if (!signature || !up::parse_signature(*signature)) return refuse("--signature must name a minisign signature file");
  qm::OrderedJson doc;
  doc["version"] = version;
  if (args.flag("--notes")) {
    auto notes = read_text(args.get("--notes"));
    if (!notes) return refuse("cannot read the notes " + args.get("--notes"));
    doc["notes"] = *notes;
  } else {
    doc["notes"] = "";
  }
  doc["pub_date"] = args.flag("--date") ? args.get("--date") : qm::utc_timestamp_iso();
  doc["platforms"][std::string(up::platform_key())] = {{"url", url}, {"signature", *signature}};
  std::cout << doc.dump(2, ' ', false, qm::Json::error_handler_t::replace) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "marker") return marker(read_arguments(argc, argv, {}));
  if (command == "icons") return icons(read_arguments(argc, argv, {}));
  if (command == "sign") return sign(read_arguments(argc, argv, {"--legacy"}));
  if (command == "feed") return feed(read_arguments(argc, argv, {"--loopback-http"}));
  return refuse("usage: quillmora-release marker|icons|sign|feed … (see the source's opening comment)");
}
