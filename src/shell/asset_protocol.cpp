#include "shell/asset_protocol.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <limits>

#include "common/open_beneath.hpp"
#include "config/app_config.hpp"

namespace qm::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// How many leading components of the path name the pattern's root folder (links among them followed, as they
// are for the root itself, so the folder is recognised however the path spells it); nothing when no proper
// prefix of the path is that folder. The shortest prefix wins, so whatever lies below it is reached without a
// link.
std::optional<std::size_t> root_position(const std::vector<std::string_view>& parts, const struct stat& root) {
  std::string prefix;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    struct stat entry{};
    if (::stat(prefix.empty() ? "/" : prefix.c_str(), &entry) != 0) return std::nullopt;
    if (entry.st_dev == root.st_dev && entry.st_ino == root.st_ino) return k;
    prefix += '/';
    prefix += parts[k];
  }
  return std::nullopt;
}

// Digits only; a value too large for 64 bits saturates (it names a byte past any file's end all the same).
std::optional<std::uint64_t> parse_position(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) value = std::numeric_limits<std::uint64_t>::max();
    else value = value * 10 + digit;
  }
  return value;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// An answer with its status and nothing else yet but the origin header, which every answer carries.
AssetAnswer answer_with_status(int status, std::string_view origin) {
  AssetAnswer answer;
  answer.status = status;
  answer.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  return answer;
}

}  // namespace

Result<std::string> decode_asset_path(std::string_view uri_path) {
  if (!uri_path.starts_with('/')) return fail("the address has no path");
  uri_path.remove_prefix(1);
  std::string path;
  path.reserve(uri_path.size());
  for (std::size_t i = 0; i < uri_path.size(); ++i) {
    if (uri_path[i] != '%') {
      path += uri_path[i];
      continue;
    }
    if (i + 2 >= uri_path.size()) return fail("a percent escape is cut short");
    const int high = hex_value(uri_path[i + 1]);
    const int low = hex_value(uri_path[i + 2]);
    if (high < 0 || low < 0) return fail("a percent escape is not two hex digits");
    path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (path.find('\0') != std::string::npos) return fail("the path holds a NUL byte");
  if (!path.starts_with('/')) return fail("the path is not absolute");
  for (auto part : config::path_components(path))
    if (part == "." || part == "..") return fail("the path holds a `.` or `..` component");
  return path;
}

RangePlan plan_range(std::optional<std::string_view> range_header, std::uint64_t size) {
  RangePlan whole;
  if (!range_header) return whole;
  std::string_view text = trim(*range_header);
  if (!iequals_prefix(text, "bytes=")) return whole;
  text.remove_prefix(6);

  std::optional<std::string_view> only;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const auto element = trim(text.substr(start, comma - start));
    if (!element.empty()) {
      if (only) return whole;  // several ranges: the whole file instead
      only = element;
    }
    start = comma + 1;
  }
  if (!only) return whole;

  const auto dash = only->find('-');
  if (dash == std::string_view::npos) return whole;
  const auto first_text = only->substr(0, dash);
  const auto last_text = only->substr(dash + 1);
  RangePlan unsatisfiable{RangePlan::Kind::unsatisfiable, 0, 0};

  if (first_text.empty()) {  // the last N bytes
    auto suffix = parse_position(last_text);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return unsatisfiable;
    const std::uint64_t length = std::min(*suffix, size);
    return {RangePlan::Kind::partial, size - length, length};
  }
  auto first = parse_position(first_text);
  if (!first) return whole;
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    auto asked = parse_position(last_text);
    if (!asked || *asked < *first) return whole;
    if (*asked < last) last = *asked;
  }
  if (*first >= size) return unsatisfiable;
  return {RangePlan::Kind::partial, *first, last - *first + 1};
}

std::string_view asset_content_type(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "application/octet-stream";
  std::string extension;
  for (char c : path.substr(dot + 1)) extension += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "wav") return "audio/wav";
  if (extension == "mp3") return "audio/mpeg";
  if (extension == "ogg" || extension == "oga" || extension == "opus") return "audio/ogg";
  if (extension == "flac") return "audio/flac";
  if (extension == "m4a") return "audio/mp4";
  if (extension == "webm") return "audio/webm";
  return "application/octet-stream";
}

AssetAnswer answer_asset_request(std::string_view uri_path, std::optional<std::string_view> range_header,
                                 const std::vector<std::string>& scope, const std::filesystem::path& app_data_dir,
                                 std::string_view allowed_origin) {
  auto path = decode_asset_path(uri_path);
  if (!path) return answer_with_status(403, allowed_origin);
  const auto parts = config::path_components(*path);

  UniqueFd file;
  bool root_missing = false;
  for (const auto& pattern : config::expand_asset_scope(scope, app_data_dir)) {
    struct stat root_info{};
    if (::stat(pattern.root.c_str(), &root_info) != 0) {
      root_missing = root_missing || errno == ENOENT;
      continue;
    }
    const auto at = root_position(parts, root_info);
    if (!at) continue;
    const std::vector<std::string_view> below(parts.begin() + static_cast<std::ptrdiff_t>(*at), parts.end());
    if (!pattern.matches_below(below)) continue;
    std::filesystem::path relative;
    for (auto part : below) relative /= part;
    // Opened from the scope's folder one component at a time, never through a link: a folder swapped for a link
    // while the request is answered cannot lead outside the scope, and a file with a second name (a hard link,
    // perhaps to one outside it) is refused; a recording is only ever written under its one name.
    auto opened = open_file_beneath(pattern.root, relative, O_RDONLY);
    if (!opened) return answer_with_status(opened.error().fault == BeneathFault::missing ? 404 : 403, allowed_origin);
    file = std::move(*opened);
    break;
  }
  if (!file) {
    // Before the first recording the scope's folder itself may not exist yet: a name inside it is just missing.
    const bool missing = root_missing && config::asset_scope_allows(scope, app_data_dir, *path);
    return answer_with_status(missing ? 404 : 403, allowed_origin);
  }
  struct stat info{};
  if (::fstat(file.get(), &info) != 0) return answer_with_status(403, allowed_origin);
  const auto size = static_cast<std::uint64_t>(info.st_size);

  AssetAnswer answer = answer_with_status(200, allowed_origin);
  answer.headers.emplace_back("Access-Control-Expose-Headers", "Accept-Ranges, Content-Length, Content-Range");
  answer.headers.emplace_back("Accept-Ranges", "bytes");
  answer.headers.emplace_back("Cache-Control", "no-cache");
  const RangePlan plan = plan_range(range_header, size);
  if (plan.kind == RangePlan::Kind::unsatisfiable) {
    answer.status = 416;
    answer.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return answer;
  }
  answer.content_type = std::string(asset_content_type(*path));
  answer.headers.emplace_back("Content-Type", answer.content_type);
  if (plan.kind == RangePlan::Kind::partial) {
    answer.status = 206;
    answer.offset = plan.first;
    answer.length = plan.length;
    answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(plan.first) + "-" +
                                                     std::to_string(plan.first + plan.length - 1) + "/" +
                                                     std::to_string(size));
  } else {
    answer.length = size;
  }
  answer.headers.emplace_back("Content-Length", std::to_string(answer.length));
  answer.file = std::move(file);
  return answer;
}

}  // namespace qm::shell
