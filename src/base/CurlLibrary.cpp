// libcurl is loaded when the program first uses it, not when it starts:
// the library and the ones it needs in turn (TLS, Kerberos, LDAP, SSH, IDN,
// ...) cost every start of the window several milliseconds, while only the
// exchange with the portal and the mail test use it. The functions of
// libcurl the program calls are defined here and hand their call to the
// library, loaded once (thread-safe) from its soname. When it cannot be
// loaded every call fails as libcurl fails without its global set-up
// (CURLE_FAILED_INIT, null handles), which the callers already report.

// The type-checking macros of curl.h would hide the definitions below.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>
#include <dlfcn.h>

namespace {

struct CurlApi {
    CURLcode (*globalInit)(long) = nullptr;
    CURL* (*easyInit)() = nullptr;
    void (*easyCleanup)(CURL*) = nullptr;
    void (*easyReset)(CURL*) = nullptr;
    CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
    CURLcode (*easyPerform)(CURL*) = nullptr;
    const char* (*easyStrerror)(CURLcode) = nullptr;
    curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
    void (*slistFreeAll)(curl_slist*) = nullptr;
    CURLM* (*multiInit)() = nullptr;
    CURLMcode (*multiCleanup)(CURLM*) = nullptr;
    CURLMcode (*multiSetopt)(CURLM*, CURLMoption, ...) = nullptr;
    CURLMcode (*multiAddHandle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multiRemoveHandle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multiSocketAction)(CURLM*, curl_socket_t, int, int*) = nullptr;
    CURLMsg* (*multiInfoRead)(CURLM*, int*) = nullptr;
};

template <class F> void resolve(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(::dlsym(library, name));
}

CurlApi load() {
    CurlApi api;
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) return api;
    resolve(library, "curl_global_init", api.globalInit);
    resolve(library, "curl_easy_init", api.easyInit);
    resolve(library, "curl_easy_cleanup", api.easyCleanup);
    resolve(library, "curl_easy_reset", api.easyReset);
    resolve(library, "curl_easy_setopt", api.easySetopt);
    resolve(library, "curl_easy_getinfo", api.easyGetinfo);
    resolve(library, "curl_easy_perform", api.easyPerform);
    resolve(library, "curl_easy_strerror", api.easyStrerror);
    resolve(library, "curl_slist_append", api.slistAppend);
    resolve(library, "curl_slist_free_all", api.slistFreeAll);
    resolve(library, "curl_multi_init", api.multiInit);
    resolve(library, "curl_multi_cleanup", api.multiCleanup);
    resolve(library, "curl_multi_setopt", api.multiSetopt);
    resolve(library, "curl_multi_add_handle", api.multiAddHandle);
    resolve(library, "curl_multi_remove_handle", api.multiRemoveHandle);
    resolve(library, "curl_multi_socket_action", api.multiSocketAction);
    resolve(library, "curl_multi_info_read", api.multiInfoRead);
    // The library stays loaded for the life of the process.
    return api;
}

const CurlApi& curl() {
    static const CurlApi api = load();
    return api;
}

// The option's value as the caller passed it: the option's number tells
// its type (curl.h's CURLOPTTYPE_* ranges, shared by the multi options).
template <class Call> auto forwardOption(int option, va_list args, Call call) {
    if (option < CURLOPTTYPE_OBJECTPOINT) return call(va_arg(args, long));
    if (option < CURLOPTTYPE_FUNCTIONPOINT) return call(va_arg(args, void*));
    if (option < CURLOPTTYPE_OFF_T) return call(va_arg(args, void (*)()));
    if (option < CURLOPTTYPE_BLOB) return call(va_arg(args, curl_off_t));
    return call(va_arg(args, void*));
}

} // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    return curl().globalInit ? curl().globalInit(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
    return curl().easyInit ? curl().easyInit() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
    if (handle && curl().easyCleanup) curl().easyCleanup(handle);
}

void curl_easy_reset(CURL* handle) {
    if (handle && curl().easyReset) curl().easyReset(handle);
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    if (!curl().easySetopt) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    const CURLcode rc =
        forwardOption(option, args, [&](auto value) { return curl().easySetopt(handle, option, value); });
    va_end(args);
    return rc;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    if (!curl().easyGetinfo) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    // Every item is answered through a pointer.
    const CURLcode rc = curl().easyGetinfo(handle, info, va_arg(args, void*));
    va_end(args);
    return rc;
}

CURLcode curl_easy_perform(CURL* handle) {
    return curl().easyPerform ? curl().easyPerform(handle) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
    return curl().easyStrerror ? curl().easyStrerror(code) : "бібліотеку libcurl не вдалося завантажити";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    return curl().slistAppend ? curl().slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (list && curl().slistFreeAll) curl().slistFreeAll(list);
}

CURLM* curl_multi_init() {
    return curl().multiInit ? curl().multiInit() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    return curl().multiCleanup ? curl().multiCleanup(multi) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
    if (!curl().multiSetopt) return CURLM_BAD_HANDLE;
    va_list args;
    va_start(args, option);
    const CURLMcode rc =
        forwardOption(option, args, [&](auto value) { return curl().multiSetopt(multi, option, value); });
    va_end(args);
    return rc;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
    return curl().multiAddHandle ? curl().multiAddHandle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
    return curl().multiRemoveHandle ? curl().multiRemoveHandle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_socket_action(CURLM* multi, curl_socket_t socket, int events, int* running) {
    return curl().multiSocketAction ? curl().multiSocketAction(multi, socket, events, running)
                                    : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
    if (!curl().multiInfoRead) {
        if (left) *left = 0;
        return nullptr;
    }
    return curl().multiInfoRead(multi, left);
}

} // extern "C"
