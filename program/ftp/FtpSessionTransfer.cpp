// CFtpSession: moving one file in either direction, with resume (REST), a ".wtp" temporary name
// for downloads, partial ranges for split downloads and bounded retries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "ftp/FtpDataConnection.h"
#include "ftp/FtpSession.h"
#include "ftp/FtpSessionText.h"
#include "ftp/FtpTextMode.h"

namespace palomir {

using ftp_detail::Format;
using ftp_detail::SystemErrorText;

void CFtpSession::CloseLocalFile() {
    if (file_ >= 0) ::close(file_);
    file_ = -1;
}

bool CFtpSession::FailLocalFile(int error) {
    CloseLocalFile();
    lastError_ = kLocalFileError;
    errorText_ = SystemErrorText(error);
    return false;
}

bool CFtpSession::OpenLocalFile(bool download, bool text) {
    const int flags = download ? (O_WRONLY | O_CREAT | (text ? O_TRUNC : 0)) : O_RDONLY;
    file_ = ::open(openedFileName_.c_str(), flags | O_CLOEXEC, 0666);
    if (file_ < 0 && download && errno == ENOENT) {
        const std::filesystem::path parent = std::filesystem::path(openedFileName_).parent_path();
        std::error_code ignored;
        if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
        file_ = ::open(openedFileName_.c_str(), flags | O_CLOEXEC, 0666);
    }
    if (file_ < 0) return FailLocalFile(errno);
    return true;
}

bool CFtpSession::FinishDownloadName() {
    if (!TestFlag(kFtpTempFile) || TestFlag(kFtpKeepTempName) || openedFileName_ == localFile_) return true;
    // rename replaces an existing (also a read-only) file of the final name in one step. When it
    // fails, the download has not arrived where it should: that is a failure, and the ".wtp" file
    // stays for a resume.
    if (::rename(openedFileName_.c_str(), localFile_.c_str()) != 0) return FailLocalFile(errno);
    return true;
}

bool CFtpSession::Transfer() {
    if (!IsLoggedIn() || TestFlag(kFtpAbort) || localFile_.empty()) return false;
    const bool download = TestFlag(kFtpDownload);
    const bool text = TestFlag(kFtpTextMode);
    openedFileName_ = localFile_;
    if (download && TestFlag(kFtpTempFile)) openedFileName_ += ".wtp";
    bytesMoved_ = 0;
    retryCounter_ = 0;
    if (!OpenLocalFile(download, text)) return false;

    // Text transfers always move the whole file: line ends differ between the local file and
    // the wire, so an offset in one means nothing in the other.
    const uint64_t size = target_.Size();
    uint64_t start = text ? 0 : std::min(startOffset_, size);
    uint64_t rest = size - start;
    uint64_t length = text ? 0 : transferLength_;
    if (length == 0 || length > rest) length = rest;
    bool wholeRest = length == rest;

    if (download && length == 0) {
        CloseLocalFile();
        return FinishDownloadName();
    }
    if (download && !text && size > 0) {
        // Pre-size the local file once, so that resumed and split downloads never grow it block
        // by block.
        struct stat st {};
        if (::fstat(file_, &st) != 0) return FailLocalFile(errno);
        if (uint64_t(st.st_size) != size && ::ftruncate(file_, off_t(size)) != 0) return FailLocalFile(errno);
    }

    CFtpDataConnection connection;
    const auto fail = [&] {
        connection.Close();
        CloseLocalFile();
        return false;
    };
    if (!SendCommand(text ? "TYPE A" : "TYPE I")) return fail();
    if (!download && start > 0) {
        // A resumed upload goes on from what the server really holds: bytes counted as sent may
        // never have arrived when the connection broke, and a restart past the end of the
        // server's copy would leave a hole in it. Without an answer to SIZE it starts afresh.
        uint64_t held = 0;
        if (SendCommand("SIZE " + target_.name) && replyCode_ == 213) {
            held = std::strtoull(lastReply_.c_str() + 4, nullptr, 10);
        }
        start = std::min(start, held);
        rest = size - start;
        length = wholeRest ? rest : std::min(length, rest);
        wholeRest = length == rest;
    }
    if (!OpenDataConnection(connection, true)) return fail();
    if (!SendCommand(Format("REST %llu", static_cast<unsigned long long>(start)))) return fail();
    if (start > 0 && replyCode_ != 350) {
        // Without REST the server would send (or store) from the beginning, into the wrong place.
        errorText_ = lastReply_;
        return fail();
    }
    if (!SendCommand((download ? "RETR " : "STOR ") + target_.name)) {
        if (TimedOut()) lastReply_ = ftp_detail::kDataTimeoutReply;
        return fail();
    }
    const int dataReply = replyCode_;
    if (replyClass_ != 1 && dataReply != 350 && dataReply != 226) {
        errorText_ = lastReply_;
        return fail();
    }

    bool ok = CompleteDataConnection(connection, true);
    if (ok) {
        SetFlag(kFtpDataOpen, true);
        ok = download ? DownloadLoop(connection, start, length, text) : UploadLoop(connection, start, length, text);
        SetFlag(kFtpDataOpen, false);
    }
    connection.Close();
    if (file_ >= 0) {
        const int closed = ::close(file_);
        file_ = -1;
        if (closed != 0 && ok) ok = FailLocalFile(errno);  // data written late may fail here
    }
    if (!ok) {
        if (dataReply != 226) SettleAfterFailedData();
        return false;
    }

    if (dataReply != 226) {
        // The reply that ends the transfer. A download has all its bytes whatever it says (a cut
        // partial transfer is answered with an error); an upload is stored only when the server
        // says so: bytes handed to the socket may still be on their way, and a server that is cut
        // off (or a transfer aborted) before it confirms may keep only a part of the file.
        const bool replied = ReadReply();
        if (!download && wholeRest && (!replied || replyClass_ >= 4)) {
            if (replied) errorText_ = lastReply_;
            return false;
        }
    }
    if (download) return FinishDownloadName();
    return true;
}

bool CFtpSession::DownloadLoop(CFtpDataConnection& connection, uint64_t start, uint64_t length, bool text) {
    std::vector<char> buffer(blockSize_);
    std::string converted;
    bool pendingCR = false;
    uint64_t filePosition = text ? 0 : start;
    const auto write = [&](const char* data, size_t size) {
        while (size > 0) {
            const ssize_t written = ::pwrite(file_, data, size, off_t(filePosition));
            if (written < 0) {
                if (errno == EINTR) continue;
                return FailLocalFile(errno);
            }
            data += written;
            size -= size_t(written);
            filePosition += uint64_t(written);
        }
        return true;
    };

    for (;;) {
        // A text download goes on until the server closes the connection: line ends may change
        // the size.
        if (bytesMoved_ >= length && !text) return true;
        if (TestFlag(kFtpAbort)) return false;
        size_t want = buffer.size();
        if (!text && length - bytesMoved_ < want) want = size_t(length - bytesMoved_);
        uint32_t events = 0;
        const int32_t count = ReceiveData(connection, buffer.data(), want, receiveTimeout_, &events);
        if (TimedOut()) return false;
        if (count > 0) {
            if (text) {
                converted.clear();
                NetworkToLocalText(buffer.data(), size_t(count), pendingCR, converted);
                if (!write(converted.data(), converted.size())) return false;
            } else if (!write(buffer.data(), size_t(count))) {
                return false;
            }
            bytesMoved_ += uint64_t(count);
            lastBlockSize_ = count;
            if (TestFlag(kFtpReportProgress) && progressTarget_) {
                progressTarget_->SendNotify(progressMessage_, kFtpNotifyBlockMoved, notificationTag_);
            }
            continue;
        }
        if (count == 0) {
            // The server closed the data connection.
            SetFlag(kFtpDataOpen, false);
            if (text) {
                converted.clear();
                NetworkToLocalText(nullptr, 0, pendingCR, converted, true);
                if (!write(converted.data(), converted.size())) return false;
            }
            if (bytesMoved_ >= length) return true;
            errorText_ = Format("FTP data connection closed, downloaded %llubytes of %llubytes\n",
                                static_cast<unsigned long long>(bytesMoved_), static_cast<unsigned long long>(length));
            return false;
        }
        if (TestFlag(kFtpAbort)) return false;
        ++retryCounter_;
        if (retryCounter_ >= retries_) {
            errorText_ = Format("FTP connection broken, retryed %u times, downloading failed!", retryCounter_);
            return false;
        }
    }
}

bool CFtpSession::UploadLoop(CFtpDataConnection& connection, uint64_t start, uint64_t length, bool text) {
    // No block reads more than the file holds: a small file needs no buffer of a whole block.
    std::vector<char> buffer(size_t(std::clamp<uint64_t>(length, 1, blockSize_)));
    std::string converted;       // a text block in network ASCII
    const char* out = nullptr;   // the block as it goes out: the buffer, or the converted text
    size_t outSize = 0, outSent = 0;
    uint64_t blockBytes = 0;     // file bytes of that block
    uint64_t filePosition = start;
    bool lastWasCR = false;
    const bool reportProgress = TestFlag(kFtpReportProgress) && progressTarget_;

    for (;;) {
        if (TestFlag(kFtpAbort)) return false;
        if (outSent == outSize) {
            if (bytesMoved_ >= length) return true;
            const size_t want = size_t(std::min<uint64_t>(buffer.size(), length - bytesMoved_));
            ssize_t count;
            do {
                count = ::pread(file_, buffer.data(), want, off_t(filePosition));
            } while (count < 0 && errno == EINTR);
            if (count < 0) return FailLocalFile(errno);
            if (count == 0) {
                errorText_.clear();  // the file is shorter than announced
                return false;
            }
            filePosition += uint64_t(count);
            blockBytes = uint64_t(count);
            out = buffer.data();
            outSize = size_t(count);
            if (text) {
                converted.clear();
                LocalToNetworkText(buffer.data(), size_t(count), lastWasCR, converted);
                out = converted.data();
                outSize = converted.size();
            }
            outSent = 0;
        }
        const int32_t sent = SendData(connection, out + outSent, outSize - outSent, sendTimeout_);
        if (TimedOut()) return false;
        if (sent > 0) {
            outSent += size_t(sent);
            // Binary blocks count as they go; a text block counts its file bytes once it is out.
            int32_t moved = 0;
            if (!text) moved = sent;
            else if (outSent == outSize) moved = int32_t(blockBytes);
            if (moved > 0) {
                bytesMoved_ += uint64_t(moved);
                lastBlockSize_ = moved;
                if (reportProgress) progressTarget_->SendNotify(progressMessage_, kFtpNotifyBlockMoved, notificationTag_);
            }
            continue;
        }
        if (TestFlag(kFtpAbort)) return false;
        // Uploads do not watch for the peer closing: every failed send counts as a retry, and an
        // upload allows one attempt more than a download.
        ++retryCounter_;
        if (retryCounter_ > retries_) {
            errorText_ = Format("FTP connection broken, retryed %u times, uploading failed!", retryCounter_);
            return false;
        }
    }
}

}  // namespace palomir
