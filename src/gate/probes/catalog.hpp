/*
 * Declares the probe kinds, their ordered list and the catalog entry type, together with the
 * functions that give each kind its word, its entry and that entry's JSON.
 */
#pragma once
// The five capability probes, in the order the pages list them.
#include <array>
#include <string_view>

#include "common/json_text.hpp"

namespace qm::probes {

enum class ProbeKind { microphone, system_audio, overlay, transcription, shortcuts };

// Adding a kind means extending this array, its size, and the switches of probe_kind_word and
// probe_catalog_entry.
inline constexpr std::array<ProbeKind, 5> kProbeKinds = {ProbeKind::microphone, ProbeKind::system_audio,
                                                         ProbeKind::overlay, ProbeKind::transcription,
                                                         ProbeKind::shortcuts};

// Both views refer to string literals returned by probe_catalog_entry, so they stay valid for the
// whole program.
struct ProbeCatalogEntry {
  ProbeKind capability;
  std::string_view label;
  std::string_view command;
};

std::string_view probe_kind_word(ProbeKind kind);
ProbeCatalogEntry probe_catalog_entry(ProbeKind kind);
OrderedJson to_json(const ProbeCatalogEntry& entry);

}  // namespace qm::probes
