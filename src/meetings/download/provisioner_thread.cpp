#include "meetings/download/provisioner_thread.hpp"

#include <openssl/crypto.h>

#include <exception>

namespace qm::meetings {
namespace {

// The published counts of the last status, each read under the status lock; 0 when the lock is broken.
std::uint64_t stored_bytes_done(ModelProvisioner& provisioner) {
  auto held = provisioner.status.lock();
  return held ? (**held).bytes_done : 0;
}

std::uint64_t stored_bytes_total(ModelProvisioner& provisioner) {
  auto held = provisioner.status.lock();
  return held ? (**held).bytes_total : 0;
}

}  // namespace

void model_provisioner_main(const std::shared_ptr<ModelProvisioner>& provisioner, app::EventSink& events,
                            const ProvisionOptions& options) {
  std::expected<std::uint64_t, ProvisionFailure> outcome;
  // Whatever happens in the run, the flag must come down, or no later start could ever begin a new run.
  try {
    outcome = provision_model(*provisioner, events, options);
  } catch (const std::exception& e) {
    outcome = fail(std::string("falha inesperada no download do modelo: ") + e.what());
  } catch (...) {
    outcome = fail("falha inesperada no download do modelo");
  }
  // The run (libcurl's TLS, which is OpenSSL here, and the file's digest) leaves OpenSSL state on this thread that
  // its exit destructor would free after the final event, when the process may be exiting and OpenSSL's own
  // clean-up may have freed it already. Given back now, nothing is left for that destructor.
  OPENSSL_thread_stop();
  // Cleared before the final event, so a start asked for after it can begin a new run.
  provisioner->running.store(false);
  if (outcome) {
    publish_model_status(*provisioner, events, ModelStatus{ModelState::ready, *outcome, *outcome, std::nullopt});
    return;
  }
  const std::uint64_t done = stored_bytes_done(*provisioner);
  const std::uint64_t total = stored_bytes_total(*provisioner);
  ProvisionFailure& failure = outcome.error();
  publish_model_status(*provisioner, events,
                       ModelStatus{ModelState::error, done, total, std::move(failure.text), failure.kind});
}

Status start_model_provisioning(const std::shared_ptr<ModelProvisioner>& provisioner, app::EventSink& events,
                                const ProvisionOptions& options) {
  if (refresh_model_status(*provisioner).state == ModelState::ready) return {};
  if (provisioner->running.exchange(true)) return {};

  const std::uint64_t total = refresh_model_status(*provisioner).bytes_total;
  publish_model_status(*provisioner, events, ModelStatus{ModelState::downloading, 0, total, std::nullopt});

  Status started;
  try {
    started = options.spawn(kProvisionerThreadName,
                            [provisioner, &events, options] { model_provisioner_main(provisioner, events, options); });
  } catch (const std::exception& e) {
    started = fail(e.what());
  }
  if (started) return {};
  // No thread will ever clear the flag or end the "downloading" state, so both are settled here: otherwise every
  // later start would believe a run is active and the pages would show a download that never moves.
  std::string text = "não foi possível iniciar o baixador do modelo: " + started.error();
  provisioner->running.store(false);
  publish_model_status(*provisioner, events, ModelStatus{ModelState::error, 0, total, text});
  return fail(std::move(text));
}

}  // namespace qm::meetings
