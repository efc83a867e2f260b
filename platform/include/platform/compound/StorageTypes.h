// The structured-storage vocabulary: result codes, access modes, element kinds and the status
// record, with the values the system's own storage API uses, so that codes shown to the user or
// compared by callers mean what they always meant.
#pragma once

#include <cstdint>
#include <string>

#include "platform/SystemTime.h"

namespace palomir {

using DWORD = uint32_t;
using ULONG = uint32_t;
using UINT = uint32_t;
using BOOL = int32_t;
using HRESULT = int32_t;

}  // namespace palomir

namespace palomir::compound {

constexpr HRESULT MakeResult(uint32_t code) { return HRESULT(code); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_PENDING = MakeResult(0x8000000A);
inline constexpr HRESULT E_OUTOFMEMORY = MakeResult(0x8007000E);
inline constexpr HRESULT STG_E_INVALIDFUNCTION = MakeResult(0x80030001);
inline constexpr HRESULT STG_E_FILENOTFOUND = MakeResult(0x80030002);
inline constexpr HRESULT STG_E_PATHNOTFOUND = MakeResult(0x80030003);
inline constexpr HRESULT STG_E_TOOMANYOPENFILES = MakeResult(0x80030004);
inline constexpr HRESULT STG_E_ACCESSDENIED = MakeResult(0x80030005);
inline constexpr HRESULT STG_E_INSUFFICIENTMEMORY = MakeResult(0x80030008);
inline constexpr HRESULT STG_E_INVALIDPOINTER = MakeResult(0x80030009);
inline constexpr HRESULT STG_E_DISKISWRITEPROTECTED = MakeResult(0x80030013);
inline constexpr HRESULT STG_E_WRITEFAULT = MakeResult(0x8003001D);
inline constexpr HRESULT STG_E_READFAULT = MakeResult(0x8003001E);
inline constexpr HRESULT STG_E_SHAREVIOLATION = MakeResult(0x80030020);
inline constexpr HRESULT STG_E_LOCKVIOLATION = MakeResult(0x80030021);
inline constexpr HRESULT STG_E_FILEALREADYEXISTS = MakeResult(0x80030050);
inline constexpr HRESULT STG_E_INVALIDPARAMETER = MakeResult(0x80030057);
inline constexpr HRESULT STG_E_MEDIUMFULL = MakeResult(0x80030070);
inline constexpr HRESULT STG_E_INVALIDHEADER = MakeResult(0x800300FB);
inline constexpr HRESULT STG_E_INVALIDNAME = MakeResult(0x800300FC);
inline constexpr HRESULT STG_E_UNKNOWN = MakeResult(0x800300FD);
inline constexpr HRESULT STG_E_UNIMPLEMENTEDFUNCTION = MakeResult(0x800300FE);
inline constexpr HRESULT STG_E_INVALIDFLAG = MakeResult(0x800300FF);
inline constexpr HRESULT STG_E_REVERTED = MakeResult(0x80030102);
inline constexpr HRESULT STG_E_OLDFORMAT = MakeResult(0x80030104);
inline constexpr HRESULT STG_E_DOCFILECORRUPT = MakeResult(0x80030109);
inline constexpr HRESULT STG_E_DOCFILETOOLARGE = MakeResult(0x80030111);

inline constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
inline constexpr bool Failed(HRESULT hr) { return hr < 0; }

// Access and sharing modes (STGM_*). Only the access bits and STGM_CREATE change what the
// engine does; sharing modes choose the lock (exclusive, or shared for readers that allow
// other readers); the transaction flags are accepted and ignored, since every change is
// applied atomically at the next commit anyway.
inline constexpr DWORD STGM_READ = 0x00000000;
inline constexpr DWORD STGM_WRITE = 0x00000001;
inline constexpr DWORD STGM_READWRITE = 0x00000002;
inline constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
inline constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
inline constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
inline constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
inline constexpr DWORD STGM_FAILIFTHERE = 0x00000000;
inline constexpr DWORD STGM_CREATE = 0x00001000;
inline constexpr DWORD STGM_CONVERT = 0x00020000;
inline constexpr DWORD STGM_DIRECT = 0x00000000;
inline constexpr DWORD STGM_TRANSACTED = 0x00010000;

// Element kinds reported in STATSTG::type.
inline constexpr DWORD STGTY_STORAGE = 1;
inline constexpr DWORD STGTY_STREAM = 2;

// Seek origins.
inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;

// Commit flags (accepted; every commit is durable and atomic).
inline constexpr DWORD STGC_DEFAULT = 0;
inline constexpr DWORD STGC_OVERWRITE = 1;

// Status of a storage or stream. Names are UTF-8.
struct STATSTG {
    std::string name;
    DWORD type = 0;
    uint64_t size = 0;  // streams: byte length; storages: 0
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode = 0;
    uint8_t clsid[16] = {};
    DWORD stateBits = 0;
};

// The name of a result code ("STG_E_FILENOTFOUND"), or its value in hex for unknown codes.
std::string ResultName(HRESULT hr);

}  // namespace palomir::compound
