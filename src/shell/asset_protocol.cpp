#include "shell/asset_protocol.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "config/app_config.hpp"

namespace qm::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string join_path(const std::vector<std::string_view>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += '/';
    out += parts[i];
  }
  return out.empty() ? "/" : out;
}

std::optional<std::string> real_path(const std::string& path, int* error = nullptr) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) {
    if (error) *error = errno;
    return std::nullopt;
  }
  std::string out = resolved;
  std::free(resolved);
  return out;
}

// The path with symbolic links resolved as far as it exists, the missing rest appended unchanged; nothing when a
// part that exists cannot be resolved (a dangling link, a file used as a folder, no permission). `path` is
// absolute and free of "." and "..".
std::optional<std::string> resolve_existing_part(const std::string& path) {
  const auto parts = split_path(path);
  for (std::size_t count = parts.size() + 1; count-- > 0;) {
    const std::string prefix = join_path(parts, count);
    struct stat entry{};
    if (::lstat(prefix.c_str(), &entry) != 0) {
      if (errno == ENOENT) continue;
      return std::nullopt;
    }
    auto base = real_path(prefix);
    if (!base) return std::nullopt;
    struct stat target{};
    if (count < parts.size() && (::stat(base->c_str(), &target) != 0 || !S_ISDIR(target.st_mode)))
      return std::nullopt;
    std::string out = *base == "/" ? "" : *base;
    for (std::size_t i = count; i < parts.size(); ++i) {
      out += '/';
      out += parts[i];
    }
    return out.empty() ? "/" : out;
  }
  return std::nullopt;
}

bool has_glob(std::string_view component) { return component.find('*') != std::string_view::npos; }

// Each pattern with "$APPDATA" expanded and its literal leading folders resolved, so a resolved file path can be
// compared with it; patterns whose folders cannot be resolved are dropped.
std::vector<std::string> resolved_scope(const std::vector<std::string>& scope, const std::filesystem::path& app_data) {
  std::vector<std::string> out;
  for (const auto& pattern : scope) {
    std::string expanded = pattern;
    if (expanded.starts_with("$APPDATA")) expanded = app_data.string() + expanded.substr(8);
    if (!expanded.starts_with('/')) continue;
    const auto parts = split_path(expanded);
    std::size_t literal = 0;
    while (literal < parts.size() && !has_glob(parts[literal])) ++literal;
    bool clean = true;
    for (auto part : parts) clean = clean && part != "." && part != "..";
    if (!clean) continue;
    auto base = resolve_existing_part(join_path(parts, literal));
    if (!base) continue;
    std::string rebuilt = *base == "/" ? "" : *base;
    for (std::size_t i = literal; i < parts.size(); ++i) {
      rebuilt += '/';
      rebuilt += parts[i];
    }
    out.push_back(std::move(rebuilt));
  }
  return out;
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

AssetAnswer refusal(int status, std::string_view origin) {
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
  for (auto part : split_path(path))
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
  if (!path) return refusal(403, allowed_origin);
  const auto patterns = resolved_scope(scope, app_data_dir);
  auto in_scope = [&](const std::string& resolved) {
    return config::asset_scope_allows(patterns, "/", std::filesystem::path(resolved));
  };

  int error = 0;
  auto resolved = real_path(*path, &error);
  if (!resolved) {
    // Missing: a 404 only when the name, with its existing folders resolved, lies inside the scope. Something
    // that exists but cannot be resolved (a dangling link) is refused like any invalid path.
    struct stat entry{};
    if (error != ENOENT || ::lstat(path->c_str(), &entry) == 0) return refusal(403, allowed_origin);
    auto would_be = resolve_existing_part(*path);
    return refusal(would_be && in_scope(*would_be) ? 404 : 403, allowed_origin);
  }
  if (!in_scope(*resolved)) return refusal(403, allowed_origin);

  // The resolved path holds no link, so refusing one at the last step only closes the window in which the file
  // could be swapped for a link after the check.
  UniqueFd file(::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  if (!file) return refusal(errno == ENOENT ? 404 : 403, allowed_origin);
  struct stat info{};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return refusal(403, allowed_origin);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // Regular files never block; the flag only kept the open itself from waiting on a FIFO.
  ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);

  AssetAnswer answer = refusal(200, allowed_origin);
  answer.headers.emplace_back("Access-Control-Expose-Headers", "Accept-Ranges, Content-Length, Content-Range");
  answer.headers.emplace_back("Accept-Ranges", "bytes");
  answer.headers.emplace_back("Cache-Control", "no-cache");
  const RangePlan plan = plan_range(range_header, size);
  if (plan.kind == RangePlan::Kind::unsatisfiable) {
    answer.status = 416;
    answer.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return answer;
  }
  answer.content_type = std::string(asset_content_type(*resolved));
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
