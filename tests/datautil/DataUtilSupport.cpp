/*
 * Implements the helpers declared in DataUtilSupport.h: hex conversion, seeded random bytes, and
 * wrappers that run openssl and python3 through RunCommand as reference implementations. The
 * random bytes depend only on the seed, so every test input can be reproduced.
 */
#include "DataUtilSupport.h"

#include <random>
#include <stdexcept>

#include "support/TestSupport.h"

namespace palomir::test {

std::string ToHex(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out += kHex[static_cast<unsigned char>(c) >> 4];
        out += kHex[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

std::string FromHex(const std::string& hex) {
    std::string out;
    // Digits are taken in pairs, so an odd last digit is dropped; std::stoi throws on a pair that
    // is not hex.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

std::string RandomBytes(size_t count, uint32_t seed) {
    // The std::mt19937 sequence is fixed by the C++ standard, so a seed gives the same bytes on
    // any platform; only the low 8 bits of each draw are used.
    std::mt19937 random(seed);
    std::string out(count, '\0');
    for (auto& c : out) c = static_cast<char>(random() & 0xff);
    return out;
}

std::string OpenSslDesEcb(const std::string& keyHex, const std::string& input, bool decrypt,
                          bool& ok) {
    std::vector<std::string> base = {"openssl", "enc", "-des-ecb", "-nopad", "-K", keyHex};
    if (decrypt) base.push_back("-d");
    std::vector<std::string> withProviders = base;
    // The provider options are tried first; if the run fails, as it does on tools that reject
    // them, the plain command is tried.
    for (const char* arg : {"-provider", "legacy", "-provider", "default"}) withProviders.push_back(arg);
    CommandResult r = RunCommand(withProviders, input, false);
    if (r.exitCode != 0) r = RunCommand(base, input, false);
    ok = r.exitCode == 0;
    // Both forms failed, so the provider form is run again with `true` as the third argument, and
    // its output is returned for the test's failure message.
    if (!ok) return RunCommand(withProviders, input, true).output;
    return r.output;
}

uint32_t PythonCrc32OfFile(const std::string& path) {
    const CommandResult r = RunCommand(
        {PythonPath(), "-c",
         "import sys, zlib\n"
         "crc = 0\n"
         "with open(sys.argv[1], 'rb') as f:\n"
         "    for chunk in iter(lambda: f.read(1 << 20), b''):\n"
         "        crc = zlib.crc32(chunk, crc)\n"
         "print(crc)\n",
         path},
        {}, false);
    if (r.exitCode != 0) throw std::runtime_error("python3 zlib.crc32 failed");
    // The script prints the CRC in decimal, which std::stoul parses.
    return static_cast<uint32_t>(std::stoul(r.output));
}

}  // namespace palomir::test
