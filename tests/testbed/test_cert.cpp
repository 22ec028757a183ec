#include "test_cert.h"

#include <stdexcept>

#include "testbed_process.h"

void make_test_cert(const std::filesystem::path& cert, const std::filesystem::path& key,
                    const std::string& san) {
    // genpkey -quiet keeps the key generation's progress dots off the test output.
    if (run_process({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                     "-quiet", "-out", key.string()})
            .status != 0)
        throw std::runtime_error("openssl genpkey failed");
    if (run_process({"openssl", "req", "-x509", "-key", key.string(), "-out", cert.string(),
                     "-days", "2", "-subj", "/CN=vesk-testbed", "-addext",
                     "subjectAltName=" + san})
            .status != 0)
        throw std::runtime_error("openssl req failed");
}
