/*
 * Checks tavrin's Crc32 and CExFileInfo's file CRC and additive checksum against reference sums: a
 * byte-wise table CRC, python3's zlib.crc32 and a little-endian word sum. The file tests cover a
 * limit rounded up to whole 4-byte words, continuing toward a larger limit, aborting from another
 * thread and continuing, keeping stored values when the file is gone, and positions past 4 GiB.
 * Progress counters check how many bytes each call took, so no byte may be read twice or skipped.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

#include "DataUtilSupport.h"
#include "platform/LittleEndian.h"
#include "support/TestSupport.h"
#include "tavrin/Crc32.h"
#include "tavrin/ExFileInfo.h"

namespace palomir::test {
namespace {

// The byte-at-a-time table CRC the sums are defined by.
uint32_t TableCrc(uint32_t reg, const std::string& bytes) {
    // The table is built once, on the first call; entry i is byte i run through eight
    // shift-and-xor steps of the reflected polynomial.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // The register is neither inverted before nor after, so callers pass 0xFFFFFFFF and complement
    // the result for the usual CRC-32, or compare the raw running register.
    for (const char c : bytes) reg = table[(reg ^ static_cast<unsigned char>(c)) & 0xff] ^ (reg >> 8);
    return reg;
}

// The additive checksum of the first `count` bytes.
uint32_t ReferenceChecksum(const std::string& bytes, size_t count) {
    uint32_t sum = 0;
    size_t i = 0;
    // Whole words are read little-endian and added with wrap-around modulo 2^32.
    for (; i + 4 <= count; i += 4) sum += LoadLE32(reinterpret_cast<const uint8_t*>(bytes.data() + i));
    // The 1 to 3 tail bytes count as a word padded with zeros; for bytes 01..05 the sum is
    // 0x04030201 + 0x05.
    for (size_t k = 0; i + k < count; ++k) sum += uint32_t(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
    return sum;
}

CExFileInfo RecordOf(const std::string& path) {
    CExFileInfo info;
    // A failed Create is reported, yet the record is still returned so the test goes on.
    EXPECT_TRUE(info.Create(path, 0)) << path;
    return info;
}

TEST(Crc32, EqualsTheTableAlgorithmAtEveryLengthAndAlignment) {
    const std::string data = RandomBytes(4096 + 64, 7);
    // Start offsets 0 to 15 and lengths on both sides of multiples of 16 vary the alignment and
    // the length of the tail.
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t length : {0, 1, 7, 15, 16, 17, 31, 33, 100, 1000, 4096}) {
            const std::string part = data.substr(offset, length);
            // A start value other than all ones shows that Crc32Update neither inverts the
            // register nor ignores the value passed in.
            ASSERT_EQ(tavrin::Crc32Update(0x12345678u, part.data(), part.size()), TableCrc(0x12345678u, part))
                << offset << " " << length;
        }
    }
    EXPECT_EQ(tavrin::Crc32("123456789", 9), 0xCBF43926u);  // the published check value
    // The empty input gives 0, because the start inversion and the final inversion cancel.
    EXPECT_EQ(tavrin::Crc32("", 0), 0u);
}

TEST(FileSums, WholeFileCrcEqualsZlib) {
    TempDir dir;
    // Sizes around 16384 sit at the chunk size that AbortAndContinue checks, next to zero, tiny
    // and odd large sizes.
    for (size_t size : {0, 1, 5, 16383, 16384, 16385, 100003}) {
        const std::string path = dir / ("f" + std::to_string(size));
        const std::string data = RandomBytes(size, uint32_t(size));
        WriteFile(path, data);
        CExFileInfo info = RecordOf(path);
        CExFileInfo::Counter progress{0};
        // A limit of 0 stands for the whole file, as the later checks against whole-file sums
        // show.
        const uint32_t crc = info.GetCRC(0, true, nullptr, &progress);
        EXPECT_EQ(crc, PythonCrc32OfFile(path)) << size;
        // The complement of the table CRC started from all ones is the standard CRC-32 that zlib
        // computes.
        EXPECT_EQ(crc, ~TableCrc(0xFFFFFFFFu, data)) << size;
        EXPECT_EQ(progress.load(), size);
        // A call with the defaults returns the stored result.
        EXPECT_EQ(info.GetCRC(), crc) << "a finished CRC stays as it is";
        EXPECT_EQ(info.GetChecksum(0, true), ReferenceChecksum(data, size)) << size;
    }
}

TEST(FileSums, ChecksumLimitRoundsUpToWholeWords) {
    TempDir dir;
    const std::string data = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c";
    WriteFile(dir / "twelve", data);
    WriteFile(dir / "five", data.substr(0, 5));
    WriteFile(dir / "seven", data.substr(0, 7));

    // The five-byte file: its first word plus its fifth byte.
    EXPECT_EQ(RecordOf(dir / "five").GetChecksum(0, true), 0x04030201u + 0x05u);

    struct Case {
        const char* file;
        uint64_t limit;
        size_t covered;
    };
    // The limit is rounded up to a multiple of 4 and capped at the file length, and 0 means the
    // whole file. For example, "twelve" with a limit of 5 or 6 covers 8 bytes, a limit of 1 covers
    // 4, and "seven" with a limit of 6 covers all 7 bytes.
    const Case cases[] = {
        {"twelve", 6, 8}, {"twelve", 5, 8}, {"twelve", 8, 8},  {"twelve", 1, 4},
        {"twelve", 0, 12}, {"twelve", 13, 12}, {"seven", 6, 7}, {"seven", 7, 7},
    };
    for (const auto& c : cases) {
        CExFileInfo info = RecordOf(dir / c.file);
        CExFileInfo::Counter progress{0};
        EXPECT_EQ(info.GetChecksum(c.limit, true, nullptr, &progress), ReferenceChecksum(data, c.covered))
            << c.file << " limit " << c.limit;
        EXPECT_EQ(progress.load(), c.covered) << c.file << " limit " << c.limit;
    }
}

TEST(FileSums, ContinuingTowardsALargerLimitEqualsOneCall) {
    TempDir dir;
    const std::string data = RandomBytes(100003, 11);
    WriteFile(dir / "f", data);
    CExFileInfo info = RecordOf(dir / "f");

    // The limit 40001 rounds up to 40004 for the CRC too, and the partial result is the running
    // register, not yet complemented.
    const uint32_t partialCrc = info.GetCRC(40001, true);
    EXPECT_EQ(partialCrc, TableCrc(0xFFFFFFFFu, data.substr(0, 40004))) << "the running register";
    EXPECT_EQ(info.GetCRC(40001), partialCrc) << "already there: the file is not read again";
    // Continuing to the whole file finishes the register and complements it, which gives zlib's
    // value.
    EXPECT_EQ(info.GetCRC(0), PythonCrc32OfFile(dir / "f"));

    // The first call covers 8 bytes, and the next continues from there up to 50000.
    EXPECT_EQ(info.GetChecksum(6, true), ReferenceChecksum(data, 8));
    EXPECT_EQ(info.GetChecksum(50000), ReferenceChecksum(data, 50000));
    EXPECT_EQ(info.GetChecksum(0), ReferenceChecksum(data, data.size()));
    EXPECT_EQ(info.GetChecksum(0, true), ReferenceChecksum(data, data.size()));
}

TEST(FileSums, AbortAndContinueEqualsOneUninterruptedCall) {
    TempDir dir;
    // Eight mebibytes take 512 chunks of 16384 bytes, which gives the watcher thread time to
    // strike midway.
    const std::string data = RandomBytes(8 << 20, 13);
    WriteFile(dir / "f", data);
    const uint32_t wholeCrc = ~TableCrc(0xFFFFFFFFu, data);
    const uint32_t wholeSum = ReferenceChecksum(data, data.size());

    // Aborted before the first chunk counts: nothing is taken, the call can simply be repeated.
    {
        CExFileInfo info = RecordOf(dir / "f");
        // The abort is raised before the start, so the calls count nothing, and the later default
        // calls compute the whole sums from the beginning.
        const std::atomic<int> abort{1};
        CExFileInfo::Counter progress{0};
        info.GetCRC(0, true, &abort, &progress);
        info.GetChecksum(0, true, &abort, &progress);
        EXPECT_EQ(progress.load(), 0u);
        EXPECT_EQ(info.GetCRC(), wholeCrc);
        EXPECT_EQ(info.GetChecksum(), wholeSum);
    }
    // Aborted by another thread in the middle of the file. Where the abort lands depends on
    // the scheduler, so a run where it came after the last chunk is tried again.
    using Sum = uint32_t (CExFileInfo::*)(uint64_t, bool, CExFileInfo::AbortFlag*, CExFileInfo::Counter*);
    for (const auto& [name, sum, whole] : {std::tuple<const char*, Sum, uint32_t>{"crc", &CExFileInfo::GetCRC, wholeCrc},
                                           std::tuple<const char*, Sum, uint32_t>{"checksum", &CExFileInfo::GetChecksum, wholeSum}}) {
        bool abortedMidway = false;
        for (int attempt = 0; attempt < 20 && !abortedMidway; ++attempt) {
            CExFileInfo info = RecordOf(dir / "f");
            std::atomic<int> abort{0};
            CExFileInfo::Counter progress{0};
            std::thread watcher([&] {
                while (progress.load() < 64 * 1024) std::this_thread::yield();
                abort = 1;
            });
            (info.*sum)(0, true, &abort, &progress);
            watcher.join();
            const uint64_t done = progress.load();
            // If the sum finished before the abort was seen, `done` equals the size and the
            // attempt is repeated.
            abortedMidway = done < data.size();
            EXPECT_EQ(done % 16384, 0u) << name << ": whole chunks only";
            // After clearing the abort, the call continues with false; progress keeps counting
            // from `done`, so ending at exactly the file size shows the interrupted chunk was
            // neither lost nor counted twice.
            abort = 0;
            EXPECT_EQ((info.*sum)(0, false, &abort, &progress), whole) << name;
            EXPECT_EQ(progress.load(), data.size()) << name << ": every byte taken exactly once";
        }
        EXPECT_TRUE(abortedMidway) << name << ": the abort never landed before the end";
    }
}

TEST(FileSums, FileThatCannotBeOpenedKeepsTheStoredValue) {
    TempDir dir;
    WriteFile(dir / "f", "some content");
    CExFileInfo info = RecordOf(dir / "f");
    // A limit of 4 stores partial values; once the file is deleted, calls toward the whole file
    // cannot read it and return those stored values.
    const uint32_t crc = info.GetCRC(4, true);
    const uint32_t sum = info.GetChecksum(4, true);
    ASSERT_EQ(::unlink((dir / "f").c_str()), 0);
    EXPECT_EQ(info.GetCRC(0), crc);
    EXPECT_EQ(info.GetChecksum(0), sum);
}

// A folder on a memory file system where one exists: reading holes there costs nothing.
class MemoryTempDir {
public:
    MemoryTempDir() {
        char name[] = "/dev/shm/palomir-test-XXXXXX";
        // mkdtemp fills in the XXXXXX part in place; if /dev/shm is not writable or mkdtemp fails,
        // path_ stays empty and the ordinary TempDir is used.
        if (::access("/dev/shm", W_OK) == 0 && ::mkdtemp(name)) path_ = std::string(name) + "/";
    }
    ~MemoryTempDir() {
        // rm -rf is needed because the folder still holds the test's file.
        if (!path_.empty()) RunCommand({"rm", "-rf", path_});
    }
    std::string path() const { return path_.empty() ? fallback_.path() : path_; }

private:
    // The fallback is created whether or not /dev/shm works, so path() can always return one of
    // the two.
    TempDir fallback_;
    std::string path_;
};

TEST(FileSums, PositionsBeyondFourGigabytes) {
    MemoryTempDir dir;
    const std::string path = dir.path() + "big";
    const uint64_t fourGiB = 4ULL << 30;
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Writing six bytes at 4 GiB leaves a hole before them and makes the file 4 GiB + 6 long,
        // so 64-bit offsets get exercised without writing gigabytes.
        ASSERT_EQ(::pwrite(fd, "\x01\x02\x03\x04\x05\x06", 6, off_t(fourGiB)), 6);
        ::close(fd);
    }
    CExFileInfo info = RecordOf(path);
    ASSERT_EQ(info.GetLength64(), fourGiB + 6);
    // A limit just past 4 GiB rounds up to the word there; the rest follows on the next call.
    CExFileInfo::Counter progress{0};
    // The limit 4 GiB + 1 rounds up to 4 GiB + 4; the hole adds zero, so the sum is just the
    // little-endian word 01 02 03 04.
    EXPECT_EQ(info.GetChecksum(fourGiB + 1, true, nullptr, &progress), 0x04030201u);
    EXPECT_EQ(progress.load(), fourGiB + 4);
    // Continuing adds the tail bytes 05 06 as 0x0605, and progress grows by 2.
    EXPECT_EQ(info.GetChecksum(0, false, nullptr, &progress), 0x04030201u + 0x0605u);
    EXPECT_EQ(progress.load(), fourGiB + 6);
}

}  // namespace
}  // namespace palomir::test
