#pragma once
// The hub's file listing of a snapshot, turned into the list a download run fetches and the manifest records.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.hpp"
#include "common/result.hpp"
#include "meetings/models/manifest.hpp"

namespace qm::meetings {

// One entry per array element that is an object with "type" "file" and a string "path", in array order; folders
// and anything else are skipped. Length from "size", else "/lfs/size" (plain non-negative integers); digest from
// "/lfs/oid" when it is 64 hexadecimal characters, kept in lower case. A value that is not an array lists nothing.
// The hub gives every file its length, and the length is what bounds a download and tells a complete file: a file
// entry without a usable one fails the whole listing: "a API do Hugging Face não informou o tamanho de {path}".
Result<std::vector<ManifestFile>> files_from_listing(const Json& listing);

// A listed path must name a file inside the model folder: relative, "/"-separated segments, none empty, "." or
// "..", no backslash and no NUL. The error says why, e.g. "sobe para fora da pasta do modelo".
Status check_listed_path(std::string_view path);

// Where the listing body stops being valid UTF-8, as a text for the error; nothing when it is valid.
std::optional<std::string> utf8_problem(std::string_view text);

}  // namespace qm::meetings
