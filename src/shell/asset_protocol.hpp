#pragma once
// The "asset" file protocol: which local file a page may read, and which bytes of it. Pages address a file as
// "asset://localhost/" + encodeURIComponent(absolute path); only files inside the asset scope are ever served.
// Everything here is plain file-system work; the toolkit side only streams the answer.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/fd.hpp"
#include "common/result.hpp"

namespace qm::shell {

inline constexpr std::string_view kAssetScheme = "asset";

// The path part of the address ("/%2Fhome%2F…%2Fa.wav"): the leading "/" dropped and percent-decoded exactly
// once. The result must be absolute, hold no NUL and no "." or ".." component; anything else is an error.
Result<std::string> decode_asset_path(std::string_view uri_path);

// What a Range header asks of a file of `size` bytes. Only one range is honoured: a header that is malformed or
// names several ranges is ignored (the whole file), a range that starts at or past the end is unsatisfiable.
struct RangePlan {
  enum class Kind { whole, partial, unsatisfiable };
  Kind kind = Kind::whole;
  std::uint64_t first = 0;   // partial: the first byte sent
  std::uint64_t length = 0;  // partial: how many bytes
};
RangePlan plan_range(std::optional<std::string_view> range_header, std::uint64_t size);

// The answer to one request. For 200 and 206 `file` is open (close-on-exec) on the checked file and the body is
// `length` bytes from `offset`; every other status has an empty body.
struct AssetAnswer {
  int status = 403;
  UniqueFd file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Decides a request: 403 for an invalid path, anything outside the scope, a path that passes through a symbolic
// link below the scope's folder (the file opened is always the one found there, never one a link leads to), a
// file that is not a regular file, that has more than one name (a hard link) or that cannot be read; 404 for a missing file inside the scope; 416 for an
// unsatisfiable range; 206 for a range; 200 for the whole file. `allowed_origin` is the origin whose scripts may
// read the answers.
AssetAnswer answer_asset_request(std::string_view uri_path, std::optional<std::string_view> range_header,
                                 const std::vector<std::string>& scope, const std::filesystem::path& app_data_dir,
                                 std::string_view allowed_origin);

// The media type of a served file, by its extension.
std::string_view asset_content_type(std::string_view path);

}  // namespace qm::shell
