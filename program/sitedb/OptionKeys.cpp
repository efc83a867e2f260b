/*
 * Maps text option keys to fields of the site database's options block and proxy records, reading
 * each as text and setting it from text. Each entry of a table built once pairs an OptionKey
 * record with two closures. The getter formats the current value. The setter parses and checks new
 * text, then returns empty text when it stored the value or a message when it refused it. The
 * helpers Number, Flag, Slot, TransferMode and ProxyField capture an offset, slot or record
 * accessor, so one closure shape serves many keys. The public functions find a key by linear
 * search and call its closures.
 */
#include "sitedb/OptionKeys.h"

#include <cstdio>
#include <functional>

#include "sitedb/ProxySettings.h"

namespace palomir::sitedb {

namespace {

using Getter = std::function<std::string(CSiteDatabase&)>;
using Setter = std::function<std::string(CSiteDatabase&, const std::string&)>;

// One option: its public key record, a getter returning the value as text, and a setter returning
// empty text on success or the refusal message.
struct KeyDef {
    OptionKey key;
    Getter get;
    Setter set;
};

// The message every range check returns, naming both bounds, e.g. 1 and 65535 for a port.
std::string RangeText(long long low, long long high) {
    char text[128];
    std::snprintf(text, sizeof text, "请输入一个介于 %lld 和 %lld 之间的整数。", low, high);
    return text;
}

// Accepts only 1 to 12 decimal digits, with no sign or spaces, so "-1", "+5" and " 7" fail while
// "007" gives 7. Twelve digits stay below 10^12, so the running product cannot overflow. value
// keeps the parsed number even when false is returned for being out of range, e.g. "3601" against
// 1 to 3600.
bool ParseNumber(const std::string& text, long long low, long long high, long long& value) {
    if (text.empty() || text.size() > 12) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= low && value <= high;
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so for UTF-8 text each
// character counts once: "ab" followed by one three-byte character gives 3, not 5. The text limits
// below are therefore in characters, not bytes.
size_t CharacterCount(const std::string& text) {
    size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::string LimitText(size_t limit) {
    char text[96];
    std::snprintf(text, sizeof text, "最多可输入%d个字符", int(limit));
    return text;
}

std::string OnOff(bool on) { return on ? "on" : "off"; }

// "on"/"off" (also 1/0, yes/no); false when the text is neither.
bool ParseSwitch(const std::string& text, bool& on) {
    // Matching is exact and case-sensitive, so "ON" or " on" is refused; the comma expression
    // stores the switch, then returns true.
    if (text == "on" || text == "1" || text == "yes" || text == "true") return on = true, true;
    if (text == "off" || text == "0" || text == "no" || text == "false") return on = false, true;
    return false;
}

const char* const kSwitchText = "请输入 on 或 off";

// A numeric option of width 1 or 2 bytes, any other width being handled as 4, at a byte offset of
// the options block. The value shown is the stored one divided by scale, and a value set is
// multiplied by it. With scale 1000, a stored 30000 shows "30" and setting "45" stores 45000; a
// stored 30500 also shows "30".
KeyDef Number(const char* key, const char* label, size_t offset, size_t width, long long low, long long high,
              long long scale = 1) {
    return {{key, label, false},
            [=](CSiteDatabase& db) {
                const SystemOptions& o = db.Options();
                const long long raw = width == 1 ? o.Byte(offset) : width == 2 ? o.Word(offset) : o.DWord(offset);
                return std::to_string(raw / scale);
            },
            [=](CSiteDatabase& db, const std::string& text) -> std::string {
                long long value = 0;
                if (!ParseNumber(text, low, high, value)) return RangeText(low, high);
                SystemOptions& o = db.Options();
                if (width == 1) o.SetByte(offset, uint8_t(value * scale));
                else if (width == 2) o.SetWord(offset, uint16_t(value * scale));
                else o.SetDWord(offset, uint32_t(value * scale));
                return {};
            }};
}

// One bit of a flags field; several keys share one field, such as kOptGeneralFlags, each naming
// its own bit.
KeyDef Flag(const char* key, const char* label, size_t offset, uint32_t bit) {
    return {{key, label, false},
            [=](CSiteDatabase& db) { return OnOff(db.Options().Flag(offset, bit)); },
            [=](CSiteDatabase& db, const std::string& text) -> std::string {
                bool on = false;
                if (!ParseSwitch(text, on)) return kSwitchText;
                db.Options().SetFlag(offset, bit, on);
                return {};
            }};
}

// A text slot of the options, limited in characters. With folder set, a non-empty value gains a
// trailing "/" after the limit check, so "/home/u/dl" becomes "/home/u/dl/". An empty value is
// stored empty.
KeyDef Slot(const char* key, const char* label, size_t slot, size_t limit, bool folder = false) {
    return {{key, label, false},
            [=](CSiteDatabase& db) { return db.Options().slots[slot]; },
            [=](CSiteDatabase& db, const std::string& text) -> std::string {
                if (CharacterCount(text) > limit) return LimitText(limit);
                std::string value = text;
                if (folder && !value.empty() && value.back() != '/') value += '/';
                db.Options().slots[slot] = value;
                return {};
            }};
}

// The stored byte is the index into names; the getter shows a byte above kTransferDetect as its
// number instead of indexing names.
KeyDef TransferMode(const char* key, const char* label, size_t offset) {
    static const char* const names[] = {"ascii", "binary", "detect"};
    return {{key, label, false},
            [=](CSiteDatabase& db) {
                const uint8_t mode = db.Options().Byte(offset);
                return mode <= kTransferDetect ? std::string(names[mode]) : std::to_string(mode);
            },
            [=](CSiteDatabase& db, const std::string& text) -> std::string {
                // Either the name or its decimal index is accepted, so "binary" and "1" store the
                // same byte; anything else is refused and nothing changes.
                for (uint8_t mode = 0; mode <= kTransferDetect; ++mode) {
                    if (text == names[mode] || text == std::to_string(mode)) {
                        db.Options().SetByte(offset, mode);
                        return {};
                    }
                }
                return "请输入 ascii、binary 或 detect";
            }};
}

// A field of one of the proxy records, through its settings struct.
template <class Settings>
KeyDef ProxyField(const char* key, const char* label, bool secret, ProxyRecord& (CSiteDatabase::*record)(),
                  Settings (*read)(const ProxyRecord&), void (*write)(const Settings&, ProxyRecord&),
                  std::function<std::string(const Settings&)> get,
                  std::function<std::string(Settings&, const std::string&)> set) {
    // record is a member-function pointer naming one proxy record, e.g. &CSiteDatabase::FtpProxy;
    // read and write convert between that record and Settings. The setter changes a copy and
    // writes it back only when set refused nothing, so a refused value leaves the record as it
    // was.
    return {{key, label, secret},
            [=](CSiteDatabase& db) { return get(read((db.*record)())); },
            [=](CSiteDatabase& db, const std::string& text) -> std::string {
                Settings settings = read((db.*record)());
                if (std::string refused = set(settings, text); !refused.empty()) return refused;
                write(settings, (db.*record)());
                return {};
            }};
}

// A setter storing text into the string member field of Settings; text longer than limit
// characters is refused.
template <class Settings>
std::function<std::string(Settings&, const std::string&)> TextSetter(std::string Settings::*field, size_t limit) {
    return [=](Settings& s, const std::string& text) -> std::string {
        if (CharacterCount(text) > limit) return LimitText(limit);
        s.*field = text;
        return {};
    };
}

// Ports must lie in 1 to 65535, so "0" and "65536" are refused and every accepted value fits
// uint16_t.
template <class Settings>
std::function<std::string(Settings&, const std::string&)> PortSetter() {
    return [](Settings& s, const std::string& text) -> std::string {
        long long value = 0;
        if (!ParseNumber(text, 1, 65535, value)) return RangeText(1, 65535);
        s.port = uint16_t(value);
        return {};
    };
}

// A setter for a bool member of Settings, taking the same words as ParseSwitch.
template <class Settings>
std::function<std::string(Settings&, const std::string&)> SwitchSetter(bool Settings::*field) {
    return [=](Settings& s, const std::string& text) -> std::string {
        bool on = false;
        if (!ParseSwitch(text, on)) return kSwitchText;
        s.*field = on;
        return {};
    };
}

// A secret field's getter shows only whether a value is set, never the value.
std::string SecretText(const std::string& value) { return value.empty() ? "(empty)" : "(set)"; }

// The table is built on the first call by the immediately invoked lambda and never changed
// afterwards, so pointers into it stay valid for the rest of the run. Its push order is the order
// AllOptionKeys reports.
const std::vector<KeyDef>& Definitions() {
    using Fw = FtpFirewallSettings;
    using Http = HttpProxySettings;
    using Socks = SocksSettings;
    static const std::vector<KeyDef> defs = [] {
        std::vector<KeyDef> d;
        // General ("综合配置").
        d.push_back(Slot("anonymous-user", "匿名用户:", kSlotAnonymousUser, 100));
        d.push_back(Slot("anonymous-password", "匿名密码:", kSlotAnonymousPassword, 100));
        d.push_back(Slot("download-folder", "缺省下载路径:", kSlotDownloadFolder, 255, true));
        d.push_back(Slot("remote-root", "新同步站点的远程根目录", kSlotRemoteRoot, 256));
        // These counts are stored as 4 bytes and threads-per-file as 2. The connect-attempt and
        // retry counts accept 0, while the queue counts start at 1.
        d.push_back(Number("max-sync-queues", "最多同步队列数:", kOptMaxSyncQueues, 4, 1, 10));
        d.push_back(Number("max-queues", "最多上/下载队列数:", kOptMaxQueues, 4, 1, 10));
        d.push_back(Number("max-connect-attempts", "最多连接数:", kOptMaxConnectAttempts, 4, 0, 999));
        d.push_back(Number("threads-per-file", "下载时每个文件缺省使用的线程数:", kOptThreadsPerFile, 2, 1, 10));
        d.push_back(Number("error-retries", "错误重试数:", kOptErrorRetries, 4, 0, 999));
        // Advanced ("高级设置").
        d.push_back(Number("connect-timeout", "连接超时:", kOptConnectTimeout, 4, 1, 3600, 1000));
        d.push_back(Number("receive-timeout", "接收超时:", kOptReceiveTimeout, 4, 1, 3600, 1000));
        d.push_back(Number("send-timeout", "发送超时:", kOptSendTimeout, 4, 1, 3600, 1000));
        d.push_back(Number("keep-alive-interval", "命令间隔:", kOptKeepAliveInterval, 4, 1, 3600));
        d.push_back(Flag("check-news", "自动检查版本更新消息", kOptGeneralFlags, kCheckNews));
        d.push_back(Flag("keep-alive", "使用自动在线通知(SKA)", kOptGeneralFlags, kKeepAlive));
        d.push_back(Flag("refresh-on-sync", "在同步站点时刷新数据库", kOptGeneralFlags, kRefreshOnSync));
        // Prompts ("提示设置").
        d.push_back(Flag("prompt.login-info", "FTP登陆信息", kOptPromptFlags, kPromptLoginInfo));
        d.push_back(Flag("prompt.connect-failed", "无法连接至FTP服务器", kOptPromptFlags, kPromptConnectFailed));
        d.push_back(Flag("prompt.remote-delete", "从FTP服务器上删除文件前确认", kOptPromptFlags, kConfirmRemoteDelete));
        d.push_back(Flag("prompt.queue-delete", "删除队列前确认", kOptPromptFlags, kConfirmQueueDelete));
        d.push_back(Flag("prompt.overwrite", "下载时覆盖确认", kOptPromptFlags, kConfirmOverwrite));
        d.push_back(Flag("prompt.file-info", "通过IE下载文件前显示文件信息", kOptPromptFlags, kShowFileInfo));
        d.push_back(Flag("prompt.sync", "同步站点前确认", kOptPromptFlags, kConfirmSync));
        // Text/binary ("文本/二进制").
        d.push_back(TransferMode("sync-transfer-mode", "站点同步的传输模式", kOptSyncTransferMode));
        d.push_back(TransferMode("ftp-transfer-mode", "常规FTP传输的传输模式", kOptFtpTransferMode));
        d.push_back({{"text-extensions", "文本文件后缀", false},
                     [](CSiteDatabase& db) {
                         std::string text;
                         for (const std::string& entry : TextExtensionEntries(db.Options().TextExtensions()))
                             text += (text.empty() ? "" : ",") + entry;
                         return text;
                     },
                     [](CSiteDatabase& db, const std::string& text) -> std::string {
                         std::vector<std::string> entries;
                         std::string entry;
                         for (const char c : text + ",") {
                             if (c == ',' || c == ' ' || c == '\n' || c == '\t') {
                                 if (!entry.empty()) entries.push_back(entry);
                                 entry.clear();
                             } else if (c == '.' && entry.empty()) {
                                 continue;  // ".htm" means "htm"
                             } else {
                                 entry += c;
                             }
                         }
                         db.Options().slots[kSlotTextExtensions] = TextExtensionList(entries);
                         return {};
                     }});
        // FTP firewall ("FTP 防火墙/代理").
        d.push_back(ProxyField<Fw>(
            "firewall.kind", "防火墙类型", false, &CSiteDatabase::FtpProxy, FtpFirewallFromRecord, StoreFtpFirewall,
            [](const Fw& s) {
                // The kind shows as its number, followed by the label in parentheses when
                // FtpFirewallKindLabel returns one, and alone when it returns null.
                const char* label = FtpFirewallKindLabel(s.kind);
                return std::to_string(s.kind) + (label ? std::string(" (") + label + ")" : "");
            },
            [](Fw& s, const std::string& text) -> std::string {
                long long value = 0;
                if (!ParseNumber(text, 0, Fw::kMaxKind, value)) return RangeText(0, Fw::kMaxKind);
                s.kind = uint32_t(value);
                return {};
            }));
        d.push_back(ProxyField<Fw>("firewall.local-direct", "对于本地地址直接连接", false, &CSiteDatabase::FtpProxy,
                                   FtpFirewallFromRecord, StoreFtpFirewall,
                                   [](const Fw& s) { return OnOff(s.directForLocalAddresses); },
                                   SwitchSetter<Fw>(&Fw::directForLocalAddresses)));
        // Host names allow up to 1000 characters; the user, password and account fields allow 100.
        d.push_back(ProxyField<Fw>("firewall.host", "防火墙主机", false, &CSiteDatabase::FtpProxy, FtpFirewallFromRecord,
                                   StoreFtpFirewall, [](const Fw& s) { return s.host; },
                                   TextSetter<Fw>(&Fw::host, 1000)));
        d.push_back(ProxyField<Fw>("firewall.port", "防火墙端口", false, &CSiteDatabase::FtpProxy, FtpFirewallFromRecord,
                                   StoreFtpFirewall, [](const Fw& s) { return std::to_string(s.port); },
                                   PortSetter<Fw>()));
        d.push_back(ProxyField<Fw>("firewall.user", "防火墙用户", false, &CSiteDatabase::FtpProxy, FtpFirewallFromRecord,
                                   StoreFtpFirewall, [](const Fw& s) { return s.user; },
                                   TextSetter<Fw>(&Fw::user, 100)));
        // Passed as secret, so the getter returns only "(set)" or "(empty)".
        d.push_back(ProxyField<Fw>("firewall.password", "防火墙密码", true, &CSiteDatabase::FtpProxy,
                                   FtpFirewallFromRecord, StoreFtpFirewall,
                                   [](const Fw& s) { return SecretText(s.password); },
                                   TextSetter<Fw>(&Fw::password, 100)));
        d.push_back(ProxyField<Fw>("firewall.account", "防火墙帐号", false, &CSiteDatabase::FtpProxy,
                                   FtpFirewallFromRecord, StoreFtpFirewall, [](const Fw& s) { return s.account; },
                                   TextSetter<Fw>(&Fw::account, 100)));
        // SOCKS ("Socks").
        d.push_back(ProxyField<Socks>(
            "socks.kind", "Socks", false, &CSiteDatabase::SocksProxy, SocksFromRecord, StoreSocks,
            [](const Socks& s) {
                static const char* const names[] = {"direct", "sock4", "sock5"};
                // A kind up to Socks::kMaxKind shows as its name and label, a larger one as its
                // bare number.
                return s.kind <= Socks::kMaxKind ? std::string(names[s.kind]) + " (" + SocksKindLabel(s.kind) + ")"
                                                 : std::to_string(s.kind);
            },
            [](Socks& s, const std::string& text) -> std::string {
                static const char* const names[] = {"direct", "sock4", "sock5"};
                // The setter takes the name or the kind number; anything else is refused.
                for (uint32_t kind = 0; kind <= Socks::kMaxKind; ++kind) {
                    if (text == names[kind] || text == std::to_string(kind)) {
                        s.kind = kind;
                        return {};
                    }
                }
                return "请输入 direct、sock4 或 sock5";
            }));
        d.push_back(ProxyField<Socks>("socks.host", "Socks 主机", false, &CSiteDatabase::SocksProxy, SocksFromRecord,
                                      StoreSocks, [](const Socks& s) { return s.host; },
                                      TextSetter<Socks>(&Socks::host, 1000)));
        d.push_back(ProxyField<Socks>("socks.port", "Socks 端口", false, &CSiteDatabase::SocksProxy, SocksFromRecord,
                                      StoreSocks, [](const Socks& s) { return std::to_string(s.port); },
                                      PortSetter<Socks>()));
        d.push_back(ProxyField<Socks>("socks.user", "Socks 用户", false, &CSiteDatabase::SocksProxy, SocksFromRecord,
                                      StoreSocks, [](const Socks& s) { return s.user; },
                                      TextSetter<Socks>(&Socks::user, 100)));
        d.push_back(ProxyField<Socks>("socks.password", "Socks 密码", true, &CSiteDatabase::SocksProxy,
                                      SocksFromRecord, StoreSocks, [](const Socks& s) { return SecretText(s.password); },
                                      TextSetter<Socks>(&Socks::password, 100)));
        // HTTP proxy ("Http 防火墙/代理").
        d.push_back(ProxyField<Http>("http-proxy.use", "使用代理服务", false, &CSiteDatabase::HttpProxy,
                                     HttpProxyFromRecord, StoreHttpProxy, [](const Http& s) { return OnOff(s.use); },
                                     SwitchSetter<Http>(&Http::use)));
        d.push_back(ProxyField<Http>("http-proxy.auth", "认证", false, &CSiteDatabase::HttpProxy, HttpProxyFromRecord,
                                     StoreHttpProxy, [](const Http& s) { return OnOff(s.auth); },
                                     SwitchSetter<Http>(&Http::auth)));
        d.push_back(ProxyField<Http>("http-proxy.host", "代理主机", false, &CSiteDatabase::HttpProxy,
                                     HttpProxyFromRecord, StoreHttpProxy, [](const Http& s) { return s.host; },
                                     TextSetter<Http>(&Http::host, 1000)));
        d.push_back(ProxyField<Http>("http-proxy.port", "代理端口", false, &CSiteDatabase::HttpProxy,
                                     HttpProxyFromRecord, StoreHttpProxy,
                                     [](const Http& s) { return std::to_string(s.port); }, PortSetter<Http>()));
        d.push_back(ProxyField<Http>("http-proxy.user", "代理用户", false, &CSiteDatabase::HttpProxy,
                                     HttpProxyFromRecord, StoreHttpProxy, [](const Http& s) { return s.user; },
                                     TextSetter<Http>(&Http::user, 100)));
        d.push_back(ProxyField<Http>("http-proxy.password", "代理密码", true, &CSiteDatabase::HttpProxy,
                                     HttpProxyFromRecord, StoreHttpProxy,
                                     [](const Http& s) { return SecretText(s.password); },
                                     TextSetter<Http>(&Http::password, 100)));
        return d;
    }();
    return defs;
}

// A linear search that returns the first definition whose key matches exactly, so a duplicate key
// would only reach its first entry; null when none matches.
const KeyDef* FindDefinition(const std::string& key) {
    for (const KeyDef& def : Definitions()) {
        if (def.key.key == key) return &def;
    }
    return nullptr;
}

}  // namespace

// Copies the key records once, in table order, into their own static vector for callers that need
// only the keys.
const std::vector<OptionKey>& AllOptionKeys() {
    static const std::vector<OptionKey> keys = [] {
        std::vector<OptionKey> out;
        for (const KeyDef& def : Definitions()) out.push_back(def.key);
        return out;
    }();
    return keys;
}

const OptionKey* FindOptionKey(const std::string& key) {
    const KeyDef* def = FindDefinition(key);
    return def ? &def->key : nullptr;
}

// Empty only for an unknown key; a known key always gives text, with secret ones shown as "(set)"
// or "(empty)".
std::optional<std::string> OptionValueText(CSiteDatabase& database, const std::string& key) {
    const KeyDef* def = FindDefinition(key);
    if (!def) return std::nullopt;
    return def->get(database);
}

// An empty result means the value was stored. An unknown key yields "unknown option " + key, e.g.
// "unknown option foo"; a known one yields its setter's refusal text.
std::string SetOptionValue(CSiteDatabase& database, const std::string& key, const std::string& value) {
    const KeyDef* def = FindDefinition(key);
    if (!def) return "unknown option " + key;
    return def->set(database, value);
}

}  // namespace palomir::sitedb
