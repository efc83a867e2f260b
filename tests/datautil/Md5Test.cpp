/*
 * Checks CMD5Checksum::GetMD5 on byte buffers, named files and open descriptors, comparing results
 * with RFC 1321 vectors and the system md5sum tool. Failures come back as an empty digest, and the
 * reason is written to an error string when one is passed.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "DataUtilSupport.h"
#include "support/TestSupport.h"
#include "tavrin/MD5Checksum.h"

namespace palomir::test {
namespace {

std::string Md5(const std::string& bytes) {
    return CMD5Checksum::GetMD5(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Runs md5sum in binary mode on the file and keeps the first 32 characters, the hex digest.
std::string Md5sum(const std::string& path) {
    const CommandResult r = RunCommand({"md5sum", "-b", path}, {}, false);
    EXPECT_EQ(r.exitCode, 0);
    return r.output.substr(0, 32);
}

TEST(Md5, Rfc1321TestSuite) {
    struct Vector {
        std::string input;
        const char* digest;
    };
    const Vector vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& v : vectors) EXPECT_EQ(Md5(v.input), v.digest) << v.input;
    // A null buffer of length 0 hashes like empty input.
    EXPECT_EQ(CMD5Checksum::GetMD5(nullptr, 0), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, FilesAndBuffersEqualMd5sum) {
    TempDir dir;
    // Lengths around the 64-byte block and the 56-byte padding boundary, and larger ones.
    for (size_t size : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 1000, 65536, 300007}) {
        const std::string path = dir / ("f" + std::to_string(size));
        const std::string data = RandomBytes(size, uint32_t(size + 1));
        WriteFile(path, data);
        const std::string expected = Md5sum(path);
        std::string error;
        EXPECT_EQ(CMD5Checksum::GetMD5(path, &error), expected) << size;
        EXPECT_EQ(error, "");
        EXPECT_EQ(Md5(data), expected) << size;
    }
}

TEST(Md5, OpenFileFromItsPositionToItsEnd) {
    TempDir dir;
    const std::string data = RandomBytes(5000, 3);
    WriteFile(dir / "f", data);
    const int fd = ::open((dir / "f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 1234, SEEK_SET), 1234);
    // The descriptor is read from its current offset, 1234, to the end, giving the hash of the
    // last 3766 bytes.
    EXPECT_EQ(CMD5Checksum::GetMD5(fd), Md5(data.substr(1234)));
    ::close(fd);
}

TEST(Md5, FileErrorsAreValues) {
    TempDir dir;
    std::string error;
    EXPECT_EQ(CMD5Checksum::GetMD5(dir / "missing", &error), "");
    // The message names the path that failed.
    EXPECT_NE(error.find("cannot open " + (dir / "missing")), std::string::npos) << error;
    error.clear();
    EXPECT_EQ(CMD5Checksum::GetMD5(dir.path(), &error), "");  // a folder cannot be read
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
    // An invalid descriptor also yields an empty digest.
    EXPECT_EQ(CMD5Checksum::GetMD5(-1, &error), "");
}

}  // namespace
}  // namespace palomir::test
