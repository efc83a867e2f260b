/*
 * Copies the option time-outs and the retry count into an FTP session. When the firewall's
 * direct-connection option is on, it also turns the local (address, mask) pairs into the session's
 * bypass list.
 */
#include "app/FtpWorkerSetup.h"

#include <algorithm>

namespace palomir::app {

void ConfigureFtpSession(CFtpSession& session, const sitedb::SystemOptions& options,
                         const FtpFirewallSettings& firewall, const std::vector<IpAddressPair>& localAddresses) {
    session.SetTimeouts(options.DWord(sitedb::kOptConnectTimeout), options.DWord(sitedb::kOptSendTimeout),
                        options.DWord(sitedb::kOptReceiveTimeout), options.DWord(sitedb::kOptErrorRetries));
    // With the option off, SetBypassList is never called.
    if (!firewall.directForLocalAddresses) return;
    FtpBypassEntry entries[CFtpSession::kMaxBypassEntries];
    // Pairs beyond kMaxBypassEntries are dropped so the fixed array is never overrun. An empty
    // address list passes a count of 0.
    const int count = int(std::min<size_t>(localAddresses.size(), CFtpSession::kMaxBypassEntries));
    for (int i = 0; i < count; ++i) {
        std::copy(localAddresses[size_t(i)].address.begin(), localAddresses[size_t(i)].address.end(), entries[i].address);
        std::copy(localAddresses[size_t(i)].mask.begin(), localAddresses[size_t(i)].mask.end(), entries[i].mask);
    }
    session.SetBypassList(entries, count);
}

}  // namespace palomir::app
