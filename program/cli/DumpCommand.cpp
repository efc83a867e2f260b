// palomir-cli dump: looks into a compound file (the site database, a sync database, the
// activity log): its storages and streams as a tree with sizes, one stream's bytes in hex, and
// a consistency check. The file is opened for reading only and is never written; it must not
// be held open by the program at the same time.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "CliCommand.h"
#include "platform/compound/CompoundInfo.h"
#include "platform/compound/FileIo.h"
#include "platform/compound/Storage.h"

namespace palomir::cli {
namespace {

using namespace palomir::compound;

// Every storage and stream is opened with read access and denies others writing while it is open;
// nothing in the command asks for write access.
constexpr DWORD kReadShared = STGM_READ | STGM_SHARE_DENY_WRITE;

// Filled by RunDump from the arguments; an empty path means the whole tree from the root storage.
struct DumpOptions {
    std::string file;
    std::vector<std::string> path;  // storage names from the root
    bool hex = false;
    bool check = false;
};

// Summed over the whole ListTree recursion; failed is set when a storage cannot be listed or
// opened, or when --check finds problems, and it turns the exit status into 1.
struct Totals {
    uint64_t storages = 0;
    uint64_t streams = 0;
    uint64_t bytes = 0;
    bool failed = false;
};

// Names may hold control characters (such as "\x05SummaryInformation"): shown escaped.
std::string Printable(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        // Only bytes below 0x20 and DEL are escaped, for example byte 5 becomes "\x05"; bytes from
        // 0x80 up pass through, so UTF-8 names stay readable.
        if (c < 0x20 || c == 0x7F) {
            // Eight bytes hold the four characters of "\xNN" and the terminating NUL.
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out;
}

// Both separators are accepted and empty pieces are dropped, so "A//B/" gives {"A", "B"} and "/"
// gives no names, which shows the whole tree.
std::vector<std::string> SplitPath(const std::string& text) {
    std::vector<std::string> names;
    std::string current;
    for (char c : text) {
        if (c == '\\' || c == '/') {
            if (!current.empty()) names.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) names.push_back(current);
    return names;
}

// Reads 4096-byte blocks until a short read; each line shows an eight-digit hex offset, sixteen
// bytes and their printable characters. A read failure ends the dump silently, and a stream whose
// size is a multiple of 4096 ends with one extra read that returns nothing and prints nothing.
void PrintHex(FILE* out, IStream* stream, const std::string& indent) {
    unsigned char block[4096];
    uint64_t offset = 0;
    ULONG got = 0;
    do {
        if (Failed(stream->Read(block, sizeof(block), &got))) return;
        for (ULONG line = 0; line < got; line += 16) {
            std::fprintf(out, "%s%08llx ", indent.c_str(), static_cast<unsigned long long>(offset + line));
            for (ULONG i = 0; i < 16; ++i) {
                if (line + i < got) {
                    // Before the ninth byte two spaces are written instead of one, splitting the
                    // line into two groups of eight.
                    std::fprintf(out, "%s%02x", i == 8 ? "  " : " ", block[line + i]);
                } else {
                    // Missing bytes of the last line are padded with blanks so that the character
                    // column starts at the same place.
                    std::fprintf(out, "%s  ", i == 8 ? "  " : " ");
                }
            }
            std::fprintf(out, "  |");
            for (ULONG i = 0; i < 16 && line + i < got; ++i) {
                const unsigned char c = block[line + i];
                std::fputc(c >= 0x20 && c < 0x7F ? c : '.', out);
            }
            std::fprintf(out, "|\n");
        }
        offset += got;
    } while (got == sizeof(block));
}

// Terminal columns a UTF-8 text takes: East Asian wide characters take two.
int DisplayWidth(const std::string& text) {
    int width = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length; a stray continuation byte (0x80 to 0xBF) is
        // below 0xE0 and so is taken as the start of a two-byte sequence.
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. For "中" (E4 B8 AD): 0x4, then 0x138, then 0x4E2D, which lies in 0x2E80 to
        // 0xA4CF and counts two columns.
        uint32_t cp = length == 1 ? c : c & (0x3F >> (length - 1));
        // A sequence cut off at the end of the text uses only the bytes present; the index then
        // passes the size and the loop ends.
        for (size_t k = 1; k < length && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
        const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                          (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                          (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                          (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
        width += wide ? 2 : 1;
        i += length;
    }
    return width;
}

// Sizes are right-aligned so that they end at this column, counted in display width rather than
// bytes.
constexpr int kSizeColumn = 56;

void PrintStreamLine(FILE* out, const std::string& indent, const STATSTG& element) {
    const std::string label = indent + Printable(element.name);
    // At least one space always separates name and size. A label "  Data" of width 6 gets a
    // 50-column field, so the line ends at column 56 when the size fits.
    const int pad = kSizeColumn - DisplayWidth(label);
    std::fprintf(out, "%s%*llu\n", label.c_str(), pad > 1 ? pad : 1, static_cast<unsigned long long>(element.size));
}

// Lists the children of `storage`, depth first, each level indented by two more spaces.
void ListTree(CliContext& context, IStorage* storage, const std::string& indent, bool hex, Totals& totals) {
    std::vector<STATSTG> elements;
    // A storage that cannot be listed is marked as failed and its subtree skipped; the caller goes
    // on with its siblings.
    if (HRESULT hr = storage->EnumElements(&elements); Failed(hr)) {
        std::fprintf(context.out, "%s[cannot list: %s (%s)]\n", indent.c_str(), storage->LastErrorText().c_str(),
                     ResultName(hr).c_str());
        totals.failed = true;
        return;
    }
    for (const STATSTG& element : elements) {
        if (element.type == STGTY_STORAGE) {
            ++totals.storages;
            // Storages are shown with a trailing backslash, and their children two spaces deeper.
            std::fprintf(context.out, "%s%s\\\n", indent.c_str(), Printable(element.name).c_str());
            RefPtr<IStorage> child;
            // A child that cannot be opened is reported under its name and counted as a failure,
            // and the listing goes on with the next element.
            if (HRESULT hr = storage->OpenStorage(element.name, kReadShared, child.Put()); Failed(hr)) {
                std::fprintf(context.out, "%s  [cannot open: %s (%s)]\n", indent.c_str(),
                             storage->LastErrorText().c_str(), ResultName(hr).c_str());
                totals.failed = true;
                continue;
            }
            ListTree(context, child.get(), indent + "  ", hex, totals);
            continue;
        }
        // The size comes from the enumeration, so it is counted even without --hex and even when
        // the stream cannot be opened.
        ++totals.streams;
        totals.bytes += element.size;
        PrintStreamLine(context.out, indent, element);
        if (!hex) continue;
        RefPtr<IStream> stream;
        // In hex mode a stream that cannot be opened is skipped without a message and does not set
        // the failure flag.
        if (Failed(storage->OpenStream(element.name, kReadShared, stream.Put()))) continue;
        PrintHex(context.out, stream.get(), indent + "  ");
    }
}

// Prints the problem and the usage line to stderr and gives exit status 2.
int Usage(CliContext& context, const std::string& problem) {
    std::fprintf(context.err, "palomir-cli dump: %s\nUsage: palomir-cli dump FILE [PATH] [--hex] [--check]\n",
                 problem.c_str());
    return 2;
}

// A file name without a folder that does not exist here is looked up in the data folder.
std::string ResolveFile(const CliContext& context, const std::string& file) {
    FileId id;
    // A name containing "/" or one that exists as typed is used unchanged; otherwise the data
    // folder is tried, and if that fails too the typed name is kept so that the open error names
    // it.
    if (file.find('/') != std::string::npos || PosixFileSystem().GetId(file, &id) == 0) return file;
    const std::string inData = context.dataFolder + file;
    return PosixFileSystem().GetId(inData, &id) == 0 ? inData : file;
}

int RunDump(CliContext& context, const std::vector<std::string>& args) {
    DumpOptions options;
    bool havePath = false;
    // Arguments may come in any order: the first non-option is the file and the second the path.
    // Only a "--" prefix marks an option, so a single-dash argument becomes the file or the path.
    for (const std::string& arg : args) {
        if (arg == "--hex") {
            options.hex = true;
        } else if (arg == "--check") {
            options.check = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            return Usage(context, "unknown option " + arg);
        } else if (options.file.empty()) {
            options.file = arg;
        } else if (!havePath) {
            options.path = SplitPath(arg);
            havePath = true;
        } else {
            return Usage(context, "too many arguments");
        }
    }
    if (options.file.empty()) return Usage(context, "no file given");
    const std::string file = ResolveFile(context, options.file);

    RefPtr<IStorage> root;
    std::string reason;
    // An open failure gives exit status 1, with the reason text and the result name.
    if (HRESULT hr = StgOpenStorage(file, kReadShared, root.Put(), {}, &reason); Failed(hr)) {
        std::fprintf(context.err, "palomir-cli dump: cannot open %s: %s (%s)\n", file.c_str(), reason.c_str(),
                     ResultName(hr).c_str());
        return 1;
    }
    CompoundFileInfo info;
    GetCompoundFileInfo(root.get(), &info);
    // The note goes to stderr as information; it does not change the exit status.
    if (!info.note.empty()) std::fprintf(context.err, "palomir-cli dump: note: %s\n", info.note.c_str());

    // Walk down the path; the last name may be a stream.
    RefPtr<IStorage> storage = root;
    std::string shown;
    // Each name is tried as a storage first, so a storage wins over a stream of the same name, and
    // a stream is accepted only as the last name, as in "A\B\stream".
    for (size_t i = 0; i < options.path.size(); ++i) {
        const std::string& name = options.path[i];
        RefPtr<IStorage> child;
        if (Succeeded(storage->OpenStorage(name, kReadShared, child.Put()))) {
            STATSTG status;
            child->Stat(&status);  // the stored name, whatever case was typed
            storage = child;
            // The shown path is built from the stored names, so it reflects their stored case.
            shown += Printable(status.name) + "\\";
            continue;
        }
        RefPtr<IStream> stream;
        if (i + 1 == options.path.size() && Succeeded(storage->OpenStream(name, kReadShared, stream.Put()))) {
            STATSTG status;
            stream->Stat(&status);
            // The name is replaced by the whole path, so the printed line names the stream
            // together with its storages.
            status.name = shown + Printable(status.name);
            PrintStreamLine(context.out, "", status);
            if (options.hex) PrintHex(context.out, stream.get(), "");
            // A single stream ends the command here with status 0: no tree, no totals and no
            // --check.
            return 0;
        }
        // The message names the deepest storage reached before the name that was not found.
        std::fprintf(context.err, "palomir-cli dump: %s has no storage or stream \"%s\"\n",
                     shown.empty() ? "the root storage" : shown.c_str(), Printable(name).c_str());
        return 1;
    }

    // For the whole file the header gives the format summary; for a storage path only its name.
    if (options.path.empty()) {
        std::fprintf(context.out, "%s: compound file version %u, %u-byte sectors, %llu sectors\n", file.c_str(),
                     unsigned(info.majorVersion), unsigned(info.sectorSize),
                     static_cast<unsigned long long>(info.sectors));
    } else {
        std::fprintf(context.out, "%s\n", shown.c_str());
    }
    Totals totals;
    // Top-level children start two spaces in, below the header line.
    ListTree(context, storage.get(), "  ", options.hex, totals);
    std::fprintf(context.out, "%llu storages, %llu streams, %llu bytes in streams\n",
                 static_cast<unsigned long long>(totals.storages), static_cast<unsigned long long>(totals.streams),
                 static_cast<unsigned long long>(totals.bytes));
    if (options.check) {
        std::vector<std::string> problems;
        // The check always runs on the root storage, whatever PATH was given.
        CheckCompoundFile(root.get(), &problems);
        for (const std::string& problem : problems) std::fprintf(context.out, "problem: %s\n", problem.c_str());
        std::fprintf(context.out, "check: %s\n", problems.empty() ? "the file is sound" : "problems found");
        if (!problems.empty()) totals.failed = true;
    }
    // Exit status 1 for any listing or open failure or any problem found by the check, otherwise
    // 0.
    return totals.failed ? 1 : 0;
}

}  // namespace

// The entry that CommandTable.cpp lists under "dump".
extern const CliCommand kDumpCommand = {
    "dump",
    "dump FILE [PATH] [--hex] [--check]\n"
    "    list the storages and streams of a compound file (a name without a folder is also\n"
    "    looked up in the data folder); PATH (\"A\\B\\stream\") shows one storage or stream,\n"
    "    --hex a stream's bytes, --check a consistency check",
    RunDump,
};

}  // namespace palomir::cli
