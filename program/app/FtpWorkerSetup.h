// How the window thread prepares an FTP worker's session from the options before its first job:
// the connect, send and receive time-outs and the error retries, and, when the firewall option
// "对于本地地址直接连接" is on, the local networks as the bypass list.
#pragma once

#include <vector>

#include "ftp/FtpFirewallSettings.h"
#include "ftp/FtpSession.h"
#include "platform/LocalAddresses.h"
#include "sitedb/SystemOptions.h"

namespace palomir::app {

void ConfigureFtpSession(CFtpSession& session, const sitedb::SystemOptions& options,
                         const FtpFirewallSettings& firewall, const std::vector<IpAddressPair>& localAddresses);

}  // namespace palomir::app
