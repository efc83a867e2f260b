// Helpers of the data utility tests: hex text, random bytes, reference tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace palomir::test {

std::string ToHex(const std::string& bytes);      // lowercase
std::string FromHex(const std::string& hex);
std::string RandomBytes(size_t count, uint32_t seed);

// Runs the OpenSSL command line on `input` with DES in ECB mode without padding and returns
// its output; OpenSSL 3 keeps DES in its legacy provider, older versions have no providers.
// Sets `ok` to false (and the output to the tool's messages) when openssl fails.
std::string OpenSslDesEcb(const std::string& keyHex, const std::string& input, bool decrypt,
                          bool& ok);

// python3's zlib.crc32 of a file.
uint32_t PythonCrc32OfFile(const std::string& path);

}  // namespace palomir::test
