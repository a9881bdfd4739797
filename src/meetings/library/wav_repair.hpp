#pragma once
// Recordings interrupted before their header was finished (the process was killed, the machine stopped) carry
// zero or stale sizes. The repair walks the chunks, writes the sizes the file's length implies and answers the
// recording's duration. Files bigger than the 32-bit sizes allow are either RF64 (sizes in the ds64 chunk) or,
// for a plain RIFF file, get the largest size the field holds; the duration always follows the real length.
#include <cstdint>
#include <filesystem>

#include "common/result.hpp"

namespace qm::meetings {

// The rate of the recorder's own files (48 kHz, 2 channels, 32-bit float); used when a header gives none.
inline constexpr std::uint64_t kRecorderBytesPerSecond = 384000;

// Answers the duration in milliseconds. A file that fails the checks is left byte for byte as it was; errors:
// "falha ao ler o áudio: {}", "o arquivo de áudio não é um WAV reconhecível",
// "cabeçalho WAV fora do layout esperado; nada foi corrigido", "falha ao corrigir o áudio: {}".
Result<std::uint64_t> repair_interrupted_wav(const std::filesystem::path& path);

}  // namespace qm::meetings
