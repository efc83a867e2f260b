// CFtpSession: folder listings, the size probe and the recursive delete.
#include <vector>

#include "ftp/FtpDataConnection.h"
#include "ftp/FtpListParser.h"
#include "ftp/FtpReply.h"
#include "ftp/FtpSession.h"
#include "ftp/FtpSessionText.h"

namespace palomir {

using ftp_detail::Format;

namespace {

// Deeper trees than this are not deleted (a server that shows a folder inside every folder
// would otherwise never let the walk end).
constexpr int kMaxDeleteDepth = 200;

}  // namespace

bool CFtpSession::List(std::string& listing) {
    listing.clear();
    if (!IsLoggedIn() || TestFlag(kFtpAbort)) return false;
    if (!SendCommand("TYPE A")) return false;
    CFtpDataConnection connection;
    if (!OpenDataConnection(connection, false)) return false;
    if (!SendCommand("LIST")) {
        if (TimedOut()) lastReply_ = ftp_detail::kDataTimeoutReply;
        return false;
    }
    const int listReply = replyCode_;
    if (replyClass_ != 1 && listReply != 226) {
        errorText_ = lastReply_;
        return false;
    }
    if (!CompleteDataConnection(connection, false)) {
        if (listReply != 226) SettleAfterFailedData();
        return false;
    }

    retryCounter_ = 0;
    SetFlag(kFtpDataOpen, true);
    bool ok = true;
    bool abort = false;  // stop the server's transfer with ABOR
    char buffer[4096];
    for (;;) {
        if (TestFlag(kFtpAbort)) {
            ok = false;
            break;
        }
        const int32_t count = ReceiveData(connection, buffer, sizeof buffer - 1, receiveTimeout_, nullptr);
        if (TimedOut()) {
            ok = false;
            break;
        }
        if (count > 0) {
            if (listing.size() + size_t(count) > maxListingSize_) {
                // A listing that never ends: stop it rather than fill the memory.
                errorText_ = Format("FTP listing larger than %zu bytes, listing failed!", maxListingSize_);
                abort = true;
                break;
            }
            listing.append(buffer, size_t(count));
            continue;
        }
        if (count == 0) break;  // the server closed the data connection: the listing is complete
        if (++retryCounter_ >= retries_) {
            abort = true;
            break;
        }
    }
    SetFlag(kFtpDataOpen, false);
    // The data connection closes before ABOR goes out: a server that is still sending reads
    // its control connection only once its send fails.
    connection.Close();
    if (abort) {
        ok = false;
        const std::string errorText = errorText_;
        SendCommand("ABOR");
        errorText_ = errorText;
    }
    if (!ok) {
        if (listReply != 226) SettleAfterFailedData();
        return false;
    }
    if (listReply != 226) ReadReply();
    return true;
}

bool CFtpSession::ProbeFileSize() {
    if (!ChangeToTargetFolder()) {
        std::string folder = target_.remoteFolder;
        for (size_t at = folder.find("%20"); at != std::string::npos; at = folder.find("%20", at + 1)) {
            folder.replace(at, 3, " ");
        }
        if (!ChangeFolder(folder, "")) return false;
    }
    if (!SendCommand("TYPE I") || !SendCommand("RETR " + target_.name)) return false;
    if (replyClass_ != 1 && replyCode_ != 350 && replyCode_ != 226) return false;
    uint64_t size = 0;
    const bool found = ParseRetrReplySize(lastReply_, size);
    if (found) target_.SetSize(size);
    SendCommand("ABOR");
    return found;
}

bool CFtpSession::DeleteTree() { return DeleteTreeAt(0); }

bool CFtpSession::DeleteTreeAt(int depth) {
    if (depth > kMaxDeleteDepth) {
        errorText_ = Format("FTP folder tree deeper than %d levels, not deleted", kMaxDeleteDepth);
        return false;
    }
    std::string listing;
    if (!List(listing)) return false;
    bool result = true;
    for (const std::string& line : SplitListingLines(listing)) {
        FtpItemRecord item;
        if (!ParseListLine(line, item)) continue;
        // Names that would point elsewhere than into this folder are left alone.
        if (!IsPlainEntryName(item.name)) continue;
        // A link is removed as it is: following it would delete what it points to, which may
        // lie anywhere on the server.
        const bool folder = item.isFolder && !item.mode.empty() && item.mode[0] != 'l';
        if (folder) {
            if (SendCommand("CWD " + item.name) && replyCode_ == 250) {
                DeleteTreeAt(depth + 1);
                SendCommand("CDUP");
                SendCommand("RMD " + item.name);
            }
        } else {
            SendCommand("DELE " + item.name);
        }
        if (TimedOut() || TestFlag(kFtpAbort) || controlSocket_ < 0) {
            result = false;
            break;
        }
    }
    return result;
}

}  // namespace palomir
