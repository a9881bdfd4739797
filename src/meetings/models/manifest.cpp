/*
 * Reads and writes the model manifest: a repository, a revision, a list of files with size and
 * optional SHA-256, and a provisioning time. Parsing runs in two passes: ManifestSax builds a Json
 * value from nlohmann's SAX events and refuses a repeated known key in the manifest or in any file
 * entry, then manifest_from and entry_from check shape and types and fill Manifest and
 * ManifestFile. Both the manifest and each entry may be an object or a positional array. Writing
 * always gives the object form with two-space indentation.
 */
#include "meetings/models/manifest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <span>
#include <cerrno>
#include <cstring>

#include "common/json_text.hpp"

namespace qm::meetings {
namespace {

// The order is also the positional order of the array form: files is index 2 here and in
// role_of_next.
constexpr std::array<std::string_view, 4> kManifestKeys = {"repo", "revision", "files", "provisioned_at"};
constexpr std::array<std::string_view, 3> kEntryKeys = {"path", "size", "sha256"};

// Builds the document while watching the two kinds of object whose keys may not repeat: the manifest itself and
// each entry of its file list. Any other value (skipped unknown members included) may hold what it likes.
class ManifestSax {
 public:
  // root_ is a reference, so the Json passed in must outlive the parse.
  explicit ManifestSax(Json& root) : root_(root) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
  bool string(Json::string_t& value) { return put(Json(std::move(value))); }
  // A JSON text never produces binary values; refusing one ends the parse.
  bool binary(Json::binary_t&) { return fail_with("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Only known keys of a manifest or entry frame are checked. Example: {"repo":"a","repo":"b"}
  // fails with duplicate field `repo`, while {"x":1,"x":2} is accepted and keeps 2.
  bool key(Json::string_t& name) {
    Frame& frame = stack_.back();
    if (frame.role == Role::manifest || frame.role == Role::entry) {
      const auto& known = frame.role == Role::manifest ? std::span<const std::string_view>(kManifestKeys)
                                                       : std::span<const std::string_view>(kEntryKeys);
      for (auto k : known) {
        if (k != name) continue;
        for (const auto& seen : frame.seen)
          if (seen == name) return fail_with("duplicate field `" + name + "`");
        frame.seen.push_back(name);
      }
    }
    frame.key = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (error_.empty()) error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // manifest is the root, files the value of its files member, entry each element of files when
  // that is an array, other everything else.
  enum class Role { manifest, files, entry, other };
  struct Frame {
    Json* value;
    Role role;
    std::string key;                 // objects: the member being read
    std::size_t index = 0;           // arrays: position of the next element
    std::vector<std::string> seen;   // known keys met so far
  };

  // Chosen before the container is attached, from the parent still on top of the stack. Example:
  // in ["r","v",[...],"t"] two elements are attached when the third opens, so index is 2 and it
  // becomes files.
  Role role_of_next() const {
    if (stack_.empty()) return Role::manifest;
    const Frame& parent = stack_.back();
    if (parent.role == Role::manifest) {
      bool files = parent.value->is_object() ? parent.key == "files" : parent.index == 2;
      return files ? Role::files : Role::other;
    }
    // Roles reach one level down only: members of an entry, and the members of a files value that
    // is an object, are other.
    if (parent.role == Role::files && parent.value->is_array()) return Role::entry;
    return Role::other;
  }

  // Pointers on the stack stay valid because only the innermost open container ever grows; an open
  // child is never moved by a later sibling.
  Json* attach(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& parent = stack_.back();
    if (parent.value->is_array()) {
      parent.value->push_back(std::move(value));
      ++parent.index;
      return &parent.value->back();
    }
    // operator[] creates or overwrites the member, so a repeated unknown key keeps its last value.
    Json& slot = (*parent.value)[parent.key];
    slot = std::move(value);
    return &slot;
  }

  bool put(Json value) {
    attach(std::move(value));
    return true;
  }

  bool open(Json container) {
    Role role = role_of_next();
    Json* where = attach(std::move(container));
    stack_.push_back(Frame{where, role, {}, 0, {}});
    return true;
  }

  bool close() {
    // The parser balances starts and ends, so the stack is never empty here.
    stack_.pop_back();
    return true;
  }

  bool fail_with(std::string text) {
    error_ = std::move(text);
    return false;
  }

  Json& root_;
  std::vector<Frame> stack_;
  std::string error_;
};

Result<std::string> string_member(const Json& value, std::string_view name) {
  if (!value.is_string()) return fail("`" + std::string(name) + "` must be a string");
  return value.get<std::string>();
}

Result<std::uint64_t> size_member(const Json& value) {
  // Only a plain integer counts: 1.0, 1e3, "1" and negative numbers are refused.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return fail("`size` must be a non-negative integer");
}

Result<std::optional<std::string>> digest_member(const Json& value) {
  // An explicit null gives no digest, the same as an absent sha256.
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return fail("`sha256` must be a string or null");
  return std::optional<std::string>(value.get<std::string>());
}

// Object form: path and size required, sha256 optional, other keys ignored. Array form: [path,
// size] or [path, size, sha256], so ["a.bin", 10] gives no digest.
Result<ManifestFile> entry_from(const Json& value) {
  const Json* path = nullptr;
  const Json* size = nullptr;
  const Json* sha = nullptr;
  if (value.is_object()) {
    auto find = [&](const char* key) -> const Json* {
      auto it = value.find(key);
      return it == value.end() ? nullptr : &*it;
    };
    path = find("path");
    size = find("size");
    sha = find("sha256");
    if (!path) return fail("missing field `path`");
    if (!size) return fail("missing field `size`");
  } else if (value.is_array()) {
    if (value.size() < 2 || value.size() > 3) return fail("a file entry holds 2 or 3 values");
    path = &value[0];
    size = &value[1];
    if (value.size() == 3) sha = &value[2];
  } else {
    return fail("a file entry must be an object or an array");
  }
  // Members are checked in the order path, size, sha256; the first failure is returned.
  ManifestFile file;
  auto p = string_member(*path, "path");
  if (!p) return fail(p.error());
  file.path = std::move(*p);
  auto s = size_member(*size);
  if (!s) return fail(s.error());
  file.size = *s;
  if (sha) {
    auto d = digest_member(*sha);
    if (!d) return fail(d.error());
    file.sha256 = std::move(*d);
  }
  return file;
}

// The object form needs all four keys and ignores others; the array form takes exactly four values
// in kManifestKeys order.
Result<Manifest> manifest_from(const Json& value) {
  std::array<const Json*, 4> members{};
  if (value.is_object()) {
    for (std::size_t i = 0; i < kManifestKeys.size(); ++i) {
      auto it = value.find(std::string(kManifestKeys[i]));
      if (it == value.end()) return fail("missing field `" + std::string(kManifestKeys[i]) + "`");
      members[i] = &*it;
    }
  } else if (value.is_array()) {
    if (value.size() != 4) return fail("a manifest array holds exactly 4 values");
    for (std::size_t i = 0; i < 4; ++i) members[i] = &value[i];
  } else {
    return fail("a manifest must be an object or an array");
  }
  Manifest manifest;
  auto repo = string_member(*members[0], "repo");
  if (!repo) return fail(repo.error());
  manifest.repo = std::move(*repo);
  auto revision = string_member(*members[1], "revision");
  if (!revision) return fail(revision.error());
  manifest.revision = std::move(*revision);
  // Errors follow key order: a bad repo is reported before a bad files list.
  if (!members[2]->is_array()) return fail("`files` must be an array");
  for (const auto& element : *members[2]) {
    auto entry = entry_from(element);
    if (!entry) return fail(entry.error());
    manifest.files.push_back(std::move(*entry));
  }
  auto at = string_member(*members[3], "provisioned_at");
  if (!at) return fail(at.error());
  manifest.provisioned_at = std::move(*at);
  return manifest;
}

}  // namespace

Result<std::string> serialize_manifest(const Manifest& manifest) {
  // OrderedJson keeps insertion order, so keys come out as path, size, sha256 and repo, revision,
  // files, provisioned_at; a missing digest is written as null, which deserialize_manifest reads
  // back as none.
  OrderedJson files = OrderedJson::array();
  for (const auto& file : manifest.files) {
    OrderedJson entry = OrderedJson::object();
    entry["path"] = file.path;
    entry["size"] = file.size;
    entry["sha256"] = file.sha256 ? OrderedJson(*file.sha256) : OrderedJson(nullptr);
    files.push_back(std::move(entry));
  }
  OrderedJson document = OrderedJson::object();
  document["repo"] = manifest.repo;
  document["revision"] = manifest.revision;
  document["files"] = std::move(files);
  document["provisioned_at"] = manifest.provisioned_at;
  try {
    // Strict on purpose: a manifest with replaced bytes would name files that do not exist.
    return document.dump(2, ' ', false, OrderedJson::error_handler_t::strict);
  } catch (const OrderedJson::exception& e) {
    return fail(e.what());
  }
}

Status write_manifest(const std::filesystem::path& model_dir, const Manifest& manifest) {
  auto text = serialize_manifest(manifest);
  if (!text) return fail("falha ao serializar o manifesto: " + text.error());
  const auto path = model_dir / kManifestFileName;
  // O_TRUNC rewrites the file in place, so a failure partway leaves it cut short.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail("falha ao gravar o manifesto: " + std::string(std::strerror(errno)));
  std::string_view rest = *text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved because close may change it.
      int err = errno;
      ::close(fd);
      return fail("falha ao gravar o manifesto: " + std::string(std::strerror(err)));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return fail("falha ao gravar o manifesto: " + std::string(std::strerror(errno)));
  return {};
}

Result<Manifest> deserialize_manifest(std::string_view text) {
  // The JSON library would skip a byte-order mark; the manifest format allows only white space around the value.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("unexpected byte-order mark");
  Json document;
  ManifestSax sax(document);
  // The last argument makes the parse strict: anything but white space after the value fails it.
  bool ok = Json::sax_parse(text, &sax, Json::input_format_t::json, true);
  if (!ok) return fail(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  // Duplicates were caught during the parse; this pass checks shape and types.
  return manifest_from(document);
}

}  // namespace qm::meetings
