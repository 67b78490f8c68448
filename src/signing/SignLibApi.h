#pragma once

// The functions this program calls in the vendor's signature library, as
// plain C types so that a library built for tests can share them. The
// library takes Booleans as 32-bit integers with TRUE = -1, texts as 8-bit
// windows-1251 strings, and answers error codes where 0 means success.

#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define EU_CALL __stdcall
#else
#define EU_CALL
#endif

namespace eusign {

using Bool = std::int32_t;
inline constexpr Bool True = -1;
inline constexpr Bool False = 0;
using ErrorCode = std::uint32_t;

// Characters of the buffers the library fills with a path or an address.
inline constexpr int PathBufferSize = 1041;

// The key owner's record the library fills when it reads a key. Only the two
// codes are read by this program; the library frees what it allocated.
struct CertOwnerInfo {
    Bool filled;
    char* subjectCommonName;
    char* subjectEDRPOUCode; // ЄДРПОУ of the owner's organisation
    char* subjectDRFOCode;   // ДРФО of the owner
};

using PFN_EUSetUIMode = void(EU_CALL*)(Bool uiMode);
using PFN_EUInitialize = ErrorCode(EU_CALL*)();
using PFN_EUIsInitialized = Bool(EU_CALL*)();
using PFN_EUFinalize = void(EU_CALL*)();
using PFN_EUDoesNeedSetSettings = Bool(EU_CALL*)();
using PFN_EUGetFileStoreSettings = ErrorCode(EU_CALL*)(char* path, Bool* checkCRLs, Bool* autoRefresh,
                                                       Bool* ownCRLsOnly, Bool* fullAndDeltaCRLs,
                                                       Bool* autoDownloadCRLs, Bool* saveLoadedCerts,
                                                       std::uint32_t* expireTime);
using PFN_EUSetFileStoreSettings = ErrorCode(EU_CALL*)(const char* path, Bool checkCRLs, Bool autoRefresh,
                                                       Bool ownCRLsOnly, Bool fullAndDeltaCRLs,
                                                       Bool autoDownloadCRLs, Bool saveLoadedCerts,
                                                       std::uint32_t expireTime);
using PFN_EUGetOCSPSettings = ErrorCode(EU_CALL*)(Bool* useOCSP, Bool* beforeStore, char* address,
                                                  char* port);
using PFN_EUSetOCSPSettings = ErrorCode(EU_CALL*)(Bool useOCSP, Bool beforeStore, const char* address,
                                                  const char* port);
using PFN_EUSetProxySettings = ErrorCode(EU_CALL*)(Bool useProxy, Bool anonymous, const char* address,
                                                   const char* port, const char* user, const char* password,
                                                   Bool savePassword);
using PFN_EUSetTSPSettings = ErrorCode(EU_CALL*)(Bool getStamps, const char* address, const char* port);
using PFN_EUSetLDAPSettings = ErrorCode(EU_CALL*)(Bool useLDAP, const char* address, const char* port,
                                                  Bool anonymous, const char* user, const char* password);
using PFN_EUSetCMPSettings = ErrorCode(EU_CALL*)(Bool useCMP, const char* address, const char* port,
                                                 const char* commonName);
using PFN_EUSetSettings = void(EU_CALL*)();
using PFN_EUResetPrivateKey = void(EU_CALL*)();
using PFN_EUReadPrivateKey = ErrorCode(EU_CALL*)(void* keyMedia, CertOwnerInfo* ownerInfo);
using PFN_EUFreeCertOwnerInfo = void(EU_CALL*)(CertOwnerInfo* ownerInfo);

} // namespace eusign

// Every entry point the program calls, by exported name. A library that
// lacks any of them is not used.
#define EUSIGN_ENTRY_POINTS(X)                                                                               \
    X(EUSetUIMode)                                                                                           \
    X(EUInitialize)                                                                                          \
    X(EUIsInitialized)                                                                                       \
    X(EUFinalize)                                                                                            \
    X(EUDoesNeedSetSettings)                                                                                 \
    X(EUGetFileStoreSettings)                                                                                \
    X(EUSetFileStoreSettings)                                                                                \
    X(EUGetOCSPSettings)                                                                                     \
    X(EUSetOCSPSettings)                                                                                     \
    X(EUSetProxySettings)                                                                                    \
    X(EUSetTSPSettings)                                                                                      \
    X(EUSetLDAPSettings)                                                                                     \
    X(EUSetCMPSettings)                                                                                      \
    X(EUSetSettings)                                                                                         \
    X(EUResetPrivateKey)                                                                                     \
    X(EUReadPrivateKey)                                                                                      \
    X(EUFreeCertOwnerInfo)
