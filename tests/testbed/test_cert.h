// A self-signed test certificate made with openssl, for TLS servers and
// clients of the tests.
#pragma once

#include <filesystem>
#include <string>

// Writes an RSA key and a self-signed certificate whose subject alternative
// name is san ("IP:127.0.0.1"); throws std::runtime_error when openssl fails.
void make_test_cert(const std::filesystem::path& cert, const std::filesystem::path& key,
                    const std::string& san);
