// The real file system behind the compound-file engine: plain POSIX calls, flock for locks.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/compound/FileIo.h"

namespace palomir::compound {
namespace {

// Turns the current errno into a result code. It falls back to EIO when errno is zero, so a failed
// call can never come back as 0, which every method here uses to mean success.
int LastErrno() { return errno ? errno : EIO; }

// Owns one POSIX descriptor and closes it when destroyed. Every call that can be interrupted by a
// signal is retried on EINTR instead of failing.
class PosixFile : public FileHandle {
public:
    explicit PosixFile(int fd) : fd_(fd) {}
    ~PosixFile() override { ::close(fd_); }

    // Calls pread until `size` bytes are read, the file ends (n == 0) or an error other than EINTR
    // occurs. `*got` is set on every path, even on error. A read past the end is not an error: on
    // a 1000-byte file, ReadAt(900, buf, 512) sets got to 100 and returns 0.
    int ReadAt(uint64_t offset, void* data, size_t size, size_t* got) override {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd_, static_cast<char*>(data) + done, size - done, off_t(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                *got = done;
                return LastErrno();
            }
            if (n == 0) break;
            done += size_t(n);
        }
        *got = done;
        return 0;
    }

    // pwrite may write fewer bytes than asked for, so the loop carries on from where the last call
    // stopped until all `size` bytes are out.
    int WriteAt(uint64_t offset, const void* data, size_t size) override {
        size_t done = 0;
        while (done < size) {
            const ssize_t n =
                ::pwrite(fd_, static_cast<const char*>(data) + done, size - done, off_t(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return LastErrno();
            }
            done += size_t(n);
        }
        return 0;
    }

    int GetSize(uint64_t* size) override {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return LastErrno();
        *size = uint64_t(st.st_size);
        return 0;
    }

    int Truncate(uint64_t size) override {
        while (::ftruncate(fd_, off_t(size)) != 0) {
            if (errno != EINTR) return LastErrno();
        }
        return 0;
    }

    // fdatasync flushes the data, plus the metadata needed to read it back, such as the length. It
    // may skip timestamps.
    int Sync() override {
        while (::fdatasync(fd_) != 0) {
            if (errno != EINTR) return LastErrno();
        }
        return 0;
    }

    // Takes the lock without blocking. A lock held elsewhere is returned as EWOULDBLOCK itself, so
    // the caller can tell it apart from real failures.
    int TryLock(LockKind kind) override {
        const int op = (kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
        while (::flock(fd_, op) != 0) {
            if (errno == EINTR) continue;
            return errno == EWOULDBLOCK ? EWOULDBLOCK : LastErrno();
        }
        return 0;
    }

    // The device and inode pair names the file itself, whatever path reached it. This lets it be
    // compared with FileSystem::GetId on a path.
    int GetId(FileId* id) override {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return LastErrno();
        *id = FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)};
        return 0;
    }

private:
    int fd_;
};

class PosixFiles : public FileSystem {
public:
    // Maps the flags onto open(2). O_EXCL is added only together with O_CREAT. O_CLOEXEC keeps the
    // descriptor out of child processes. Mode 0644, narrowed by the umask, applies only to a newly
    // created file.
    int Open(const std::string& path, const OpenFlags& flags, std::unique_ptr<FileHandle>* out) override {
        int mode = flags.write ? O_RDWR : O_RDONLY;
        if (flags.create) mode |= O_CREAT;
        if (flags.create && flags.exclusive) mode |= O_EXCL;
        if (flags.truncate) mode |= O_TRUNC;
        int fd;
        do {
            fd = ::open(path.c_str(), mode | O_CLOEXEC, 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return LastErrno();
        struct stat st;
        // Only regular files are accepted: a directory gives EISDIR, anything else EINVAL. If
        // fstat itself fails, the descriptor is kept and returned.
        if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
            ::close(fd);
            return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        }
        *out = std::make_unique<PosixFile>(fd);
        return 0;
    }

    int GetId(const std::string& path, FileId* id) override {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return LastErrno();
        *id = FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)};
        return 0;
    }

    int Remove(const std::string& path) override { return ::unlink(path.c_str()) == 0 ? 0 : LastErrno(); }

    int Rename(const std::string& from, const std::string& to) override {
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : LastErrno();
    }

    // Syncs the folder that holds `path`, so a create, rename or remove of its entry survives a
    // crash. Folder examples: "a/b.cfb" gives "a", "/x" gives "/", and "x" gives ".".
    int SyncFolderOf(const std::string& path) override {
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return LastErrno();
        int rc = 0;
        while (::fsync(fd) != 0) {
            if (errno == EINTR) continue;
            // Some file systems cannot sync a folder; the entry changes are then as durable as
            // they can be made.
            if (errno != EINVAL && errno != EROFS) rc = LastErrno();
            break;
        }
        ::close(fd);
        return rc;
    }
};

}  // namespace

// One process-wide instance, built on first use. The construction of a function-local static is
// thread-safe.
FileSystem& PosixFileSystem() {
    static PosixFiles files;
    return files;
}

}  // namespace palomir::compound
