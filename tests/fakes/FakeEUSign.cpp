// A stand-in for the vendor's signature library, built by the tests as a
// shared library with the same exported functions. Each test steers it with
// a control file beside the library file ("fake-eusign.ini", key=value
// lines, read on every call) and reads back what was called, with which
// arguments, from the journal beside it ("fake-eusign.log").
//
// Control keys (defaults in brackets):
//   initialize=<code>      result of EUInitialize [0]
//   needSettings=<0|1>     result of EUDoesNeedSetSettings [0]
//   storeFolder=<bytes>    the store folder EUGetFileStoreSettings reports [empty]
//   ocspBeforeStore=<n>    second value EUGetOCSPSettings reports [7]
//   readKey=<code>         result of EUReadPrivateKey [0]
//   drfo=<bytes>, edrpou=<bytes>  the owner's codes of a read key [empty]
// Texts are windows-1251 bytes, as the program passes and expects them.

#include "signing/SignLibApi.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using eusign::Bool;
using eusign::ErrorCode;

// extern "C" keeps the names unmangled, and default visibility exports them even from a build with
// hidden symbols, so a lookup by name finds each function.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Set by EUInitialize only when it returns 0, cleared by EUFinalize and read by EUIsInitialized.
bool g_initialised = false;
// Raised by each owner record EUReadPrivateKey fills and lowered by each record
// EUFreeCertOwnerInfo frees.
int g_ownerRecords = 0; // filled records not yet freed

// dladdr on one of this library's own functions gives the library's file path, so the control and
// journal files are found beside it whatever the working folder is; "." when the path is unknown
// or has no slash.
std::string libraryFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&libraryFolder), &info) == 0 || !info.dli_fname) return ".";
    std::string path = info.dli_fname;
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The file is reopened on every call, so a test can change it between calls. Trailing CR and LF
// are stripped, so lines ending in CRLF match too. A key matches only at the start of a line as
// "key=", and the last matching line wins. A missing file or key gives the fallback.
std::string control(const char* key, const char* fallback) {
    const std::string file = libraryFolder() + "/fake-eusign.ini";
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return fallback;
    std::string value = fallback;
    const std::string prefix = std::string(key) + "=";
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (text.compare(0, prefix.size(), prefix) == 0) value = text.substr(prefix.size());
    }
    std::fclose(f);
    return value;
}

// An absent or empty value gives the fallback; text that is not a number gives 0 through strtol.
long controlNumber(const char* key, long fallback) {
    const std::string text = control(key, "");
    return text.empty() ? fallback : std::strtol(text.c_str(), nullptr, 10);
}

// Each call opens, appends one line and closes, so every entry is in the file before the call
// returns; a file that cannot be opened is skipped without notice.
void journal(const std::string& line) {
    const std::string file = libraryFolder() + "/fake-eusign.log";
    if (FILE* f = std::fopen(file.c_str(), "ab")) {
        std::fputs((line + "\n").c_str(), f);
        std::fclose(f);
    }
}

// Quoting keeps a null argument apart from an empty one: null becomes null, while "" becomes two
// quote marks.
std::string text(const char* s) {
    return s ? std::string("\"") + s + "\"" : std::string("null");
}

std::string num(long n) {
    return std::to_string(n);
}

// Copies at most PathBufferSize - 1 bytes and always terminates the buffer; a null target is
// skipped.
void copyText(char* target, const std::string& value) {
    if (!target) return;
    std::strncpy(target, value.c_str(), eusign::PathBufferSize - 1);
    target[eusign::PathBufferSize - 1] = '\0';
}

// The load and unload lines let a test see when the program loaded and released the library.
__attribute__((constructor)) void onLoad() {
    journal("load");
}
__attribute__((destructor)) void onUnload() {
    journal("unload");
}

} // namespace

FAKE_EXPORT void EUSetUIMode(Bool uiMode) {
    journal("EUSetUIMode " + num(uiMode));
}

FAKE_EXPORT ErrorCode EUInitialize() {
    // The result comes from the control file; only 0 marks the library initialised.
    const ErrorCode code = ErrorCode(controlNumber("initialize", 0));
    journal("EUInitialize");
    g_initialised = code == 0;
    return code;
}

FAKE_EXPORT Bool EUIsInitialized() {
    return g_initialised ? 1 : 0;
}

FAKE_EXPORT void EUFinalize() {
    journal("EUFinalize");
    g_initialised = false;
}

FAKE_EXPORT Bool EUDoesNeedSetSettings() {
    journal("EUDoesNeedSetSettings");
    // Any nonzero control value is reported as 1.
    return controlNumber("needSettings", 0) != 0 ? 1 : 0;
}

FAKE_EXPORT ErrorCode EUGetFileStoreSettings(char* path, Bool* checkCRLs, Bool* autoRefresh,
                                             Bool* ownCRLsOnly, Bool* fullAndDeltaCRLs,
                                             Bool* autoDownloadCRLs, Bool* saveLoadedCerts,
                                             std::uint32_t* expireTime) {
    journal("EUGetFileStoreSettings");
    // Null output pointers are skipped; the flags are all reported as 0 and the expiry as 3600.
    copyText(path, control("storeFolder", ""));
    for (Bool* place :
         {checkCRLs, autoRefresh, ownCRLsOnly, fullAndDeltaCRLs, autoDownloadCRLs, saveLoadedCerts})
        if (place) *place = 0;
    if (expireTime) *expireTime = 3600;
    return 0;
}

FAKE_EXPORT ErrorCode EUSetFileStoreSettings(const char* path, Bool checkCRLs, Bool autoRefresh,
                                             Bool ownCRLsOnly, Bool fullAndDeltaCRLs, Bool autoDownloadCRLs,
                                             Bool saveLoadedCerts, std::uint32_t expireTime) {
    // The arguments are journalled in call order, flags as decimal numbers and texts quoted.
    journal("EUSetFileStoreSettings " + text(path) + " " + num(checkCRLs) + " " + num(autoRefresh) + " " +
            num(ownCRLsOnly) + " " + num(fullAndDeltaCRLs) + " " + num(autoDownloadCRLs) + " " +
            num(saveLoadedCerts) + " " + num(long(expireTime)));
    return 0;
}

FAKE_EXPORT ErrorCode EUGetOCSPSettings(Bool* useOCSP, Bool* beforeStore, char* address, char* port) {
    journal("EUGetOCSPSettings");
    if (useOCSP) *useOCSP = -1;
    // The second value comes from the control key ocspBeforeStore, 7 when unset; the address and
    // port texts are fixed.
    if (beforeStore) *beforeStore = Bool(controlNumber("ocspBeforeStore", 7));
    copyText(address, "ocsp.invalid");
    copyText(port, "80");
    return 0;
}

FAKE_EXPORT ErrorCode EUSetOCSPSettings(Bool useOCSP, Bool beforeStore, const char* address,
                                        const char* port) {
    journal("EUSetOCSPSettings " + num(useOCSP) + " " + num(beforeStore) + " " + text(address) + " " +
            text(port));
    return 0;
}

FAKE_EXPORT ErrorCode EUSetProxySettings(Bool useProxy, Bool anonymous, const char* address, const char* port,
                                         const char* user, const char* password, Bool savePassword) {
    journal("EUSetProxySettings " + num(useProxy) + " " + num(anonymous) + " " + text(address) + " " +
            text(port) + " " + text(user) + " " + text(password) + " " + num(savePassword));
    return 0;
}

FAKE_EXPORT ErrorCode EUSetTSPSettings(Bool getStamps, const char* address, const char* port) {
    journal("EUSetTSPSettings " + num(getStamps) + " " + text(address) + " " + text(port));
    return 0;
}

FAKE_EXPORT ErrorCode EUSetLDAPSettings(Bool useLDAP, const char* address, const char* port, Bool anonymous,
                                        const char* user, const char* password) {
    journal("EUSetLDAPSettings " + num(useLDAP) + " " + text(address) + " " + text(port) + " " +
            num(anonymous) + " " + text(user) + " " + text(password));
    return 0;
}

#ifndef FAKE_EUSIGN_WITHOUT_CMP
// Left out when FAKE_EUSIGN_WITHOUT_CMP is defined, so the library can be built without this
// export.
FAKE_EXPORT ErrorCode EUSetCMPSettings(Bool useCMP, const char* address, const char* port,
                                       const char* commonName) {
    journal("EUSetCMPSettings " + num(useCMP) + " " + text(address) + " " + text(port) + " " +
            text(commonName));
    return 0;
}
#endif

FAKE_EXPORT void EUSetSettings() {
    journal("EUSetSettings");
}

FAKE_EXPORT void EUResetPrivateKey() {
    journal("EUResetPrivateKey");
}

FAKE_EXPORT ErrorCode EUReadPrivateKey(void* keyMedia, eusign::CertOwnerInfo* info) {
    // The result is read before anything is filled. A nonzero code or a null info returns at once,
    // so the record count only counts records that were filled.
    const ErrorCode code = ErrorCode(controlNumber("readKey", 0));
    journal(std::string("EUReadPrivateKey ") + (keyMedia ? "media" : "null") + " " + num(long(code)));
    if (code != 0 || !info) return code;
    info->filled = 1;
    // The three texts are allocated with strdup and released by EUFreeCertOwnerInfo.
    info->subjectCommonName = strdup("Test owner");
    info->subjectEDRPOUCode = strdup(control("edrpou", "").c_str());
    info->subjectDRFOCode = strdup(control("drfo", "").c_str());
    ++g_ownerRecords;
    return 0;
}

#ifndef FAKE_EUSIGN_WITHOUT_FREE
// Left out when FAKE_EUSIGN_WITHOUT_FREE is defined, so the library can be built without this
// export.
FAKE_EXPORT void EUFreeCertOwnerInfo(eusign::CertOwnerInfo* info) {
    // A null record, an unfilled record, or a call when no filled record is outstanding journals
    // "unfilled" and frees nothing.
    if (!info || info->filled != 1 || g_ownerRecords <= 0) {
        journal("EUFreeCertOwnerInfo unfilled");
        return;
    }
    std::free(info->subjectCommonName);
    std::free(info->subjectEDRPOUCode);
    std::free(info->subjectDRFOCode);
    *info = eusign::CertOwnerInfo{};
    --g_ownerRecords;
    journal("EUFreeCertOwnerInfo");
}
#endif
