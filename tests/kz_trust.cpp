// tvmsg_kz_trust (Windows): adds the test certificate to the current user's root store, or
// removes it again, from a process of its own, since a process's chain engine keeps the roots it
// has read: a test that trusts the certificate this way sees it trusted in its first exchange.
//   tvmsg_kz_trust add|remove <certificate.pem>
#include <windows.h>
// After windows.h, which leaves it out when lean.
#include <wincrypt.h>

#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  const std::string action = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream pem;
  pem << in.rdbuf();
  BYTE der[8192];
  DWORD size = sizeof der;
  if (!CryptStringToBinaryA(pem.str().c_str(), 0, CRYPT_STRING_BASE64HEADER, der, &size, nullptr,
                            nullptr))
    return 2;
  // The registry store itself: a delete through the system store collection does not reach
  // the registry under Wine.
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_A, 0, 0,
                                   CERT_SYSTEM_STORE_CURRENT_USER, "Root");
  if (store == nullptr) return 3;
  int code = 0;
  if (action == "remove") {
    // The stored copy, found by its encoding.
    PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der, size);
    PCCERT_CONTEXT found = wanted == nullptr
                               ? nullptr
                               : CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                            CERT_FIND_EXISTING, wanted, nullptr);
    if (found != nullptr && !CertDeleteCertificateFromStore(found)) code = 5;
    if (wanted != nullptr) CertFreeCertificateContext(wanted);
  } else if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, size,
                                               CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
    code = 4;
  }
  CertCloseStore(store, 0);
  return code;
}
