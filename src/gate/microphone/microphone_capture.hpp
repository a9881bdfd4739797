#pragma once
// Microphone capture: the default input device at its own rate, channel count and sample format, every delivered
// block converted to float and appended to a buffer that the caller owns and drains whenever it likes.
//
// This header is platform-free: the device stream sits behind InputStream, so tests and callers that need scripted
// audio build a MicrophoneCapture around a stream of their own and feed it through push_input_samples.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/broken_lock.hpp"
#include "common/result.hpp"
#include "gate/microphone/sample_format.hpp"

namespace qm::microphone {

// Interleaved float samples in arrival order, shared between the caller and the stream's data callback. Only whole
// device blocks are appended, each in one piece, so a take never splits a block.
using SampleBuffer = BreakableMutex<std::vector<float>>;
using SharedSampleBuffer = std::shared_ptr<SampleBuffer>;
SharedSampleBuffer make_sample_buffer();

// The first stream error of one capture; later errors are dropped.
using ErrorSlot = BreakableMutex<std::optional<std::string>>;
std::shared_ptr<ErrorSlot> make_error_slot();

// The running device stream. Destroying it stops the device; no callback runs once the destructor has returned.
class InputStream {
 public:
  virtual ~InputStream() = default;
};

// One open capture; single owner.
struct MicrophoneCapture {
  std::unique_ptr<InputStream> stream;
  std::string device_name;          // the device's description, or the fixed default name when it has none
  std::string sample_format_label;  // "i8" ... "f64": the device's native format
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::shared_ptr<ErrorSlot> first_error;
};

// Texts of a failed open; the privacy hint follows four of them directly.
inline constexpr std::string_view kNoDefaultInputText = "nenhum dispositivo de entrada padrão encontrado";
inline constexpr std::string_view kDefaultInputName = "dispositivo de entrada padrão";
inline constexpr std::string_view kInputFormatUnavailablePrefix = "formato de entrada indisponível: ";
inline constexpr std::string_view kUnsupportedSampleFormatPrefix = "formato de amostra não suportado: ";
inline constexpr std::string_view kCannotOpenInputPrefix = "não foi possível abrir a entrada: ";
inline constexpr std::string_view kCannotStartCapturePrefix = "não foi possível iniciar a captura: ";

// Where to look when the system keeps the microphone from us; the wording names the platform's own settings.
#if defined(_WIN32)
inline constexpr std::string_view kMicrophonePrivacyHint =
    " · no Windows, verifique Configurações → Privacidade e segurança → Microfone → \"Permitir que aplicativos da "
    "área de trabalho acessem seu microfone\" (e o interruptor geral de microfone)";
#else
inline constexpr std::string_view kMicrophonePrivacyHint =
    " · no Linux, verifique Configurações → Som → Entrada → \"Dispositivo de entrada\" (e se o microfone não está "
    "silenciado no PulseAudio)";
#endif

// Opens the default input device on the platform's sound server (PulseAudio here). Texts on failure:
//   no server answering, or its answer not arriving within a few seconds:
//       "formato de entrada indisponível: PulseAudio: <reason>" + hint
//   the server names no default source, or names one that does not exist: "nenhum dispositivo de entrada padrão
//       encontrado" + hint
//   24-bit devices: "formato de amostra não suportado: i24" (no hint)
//   stream refused by the server: "não foi possível abrir a entrada: …" + hint /
//       "não foi possível iniciar a captura: …" + hint
// Nothing of a failed open survives.
Result<MicrophoneCapture> open_microphone(const SharedSampleBuffer& buffer);

// Everything appended since the last take, moved out; the buffer is left empty. A broken buffer lock answers an
// empty sequence and leaves the buffer as it is.
std::vector<float> take_captured_samples(SampleBuffer& buffer);

// A copy of the first stream error, the same on every call; a broken slot reads as no error.
std::optional<std::string> take_stream_error(const MicrophoneCapture& capture);

// Stops the device first (no sample is appended once this returns), then lets go of the rest. The buffer is not
// touched: what arrived before can still be taken.
void close_microphone(MicrophoneCapture&& capture);

// The data callback: converts one block outside the lock, then appends it in one piece. A broken lock drops it.
void push_input_samples(SampleBuffer& buffer, SampleFormat format, std::span<const std::byte> block);
void push_converted_samples(SampleBuffer& buffer, std::vector<float>&& converted);

// The error callback: keeps the first text, drops later ones and any that meet a broken slot.
void record_stream_error(ErrorSlot& slot, std::string_view text);

}  // namespace qm::microphone
