// Digital certificates and court records: a card of the settings screen, kept in a folder of its own.
export function CertificatesCard() {
  return null;
}
