/*
 * Opens a client library at run time, finds its symbols by name and provides the HTTPS transport
 * for XenServer calls. OpenLibrary stores the handle that symbol() and InitSymbols() search, so it
 * has to succeed before either is of use. XmlRpcCall has the function type that a session's
 * call_func expects. It posts one request and blocks while XmlRpcWriteCallback passes the answer
 * on piece by piece.
 */
#include "agent/core/xen/XenLibWrapper.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <curl/curl.h>

#include "common/Logger.h"

namespace {

const char kLog[] = "AgentCore";
// Host verification is on in XmlRpcCall, so the server's certificate has to cover the name
// localhost.
const char kXenApiUrl[] = "https://localhost";
const char kCaFileSetting[] = "ZLV_XENAPI_CA_FILE";

struct WriteContext {
    xen_result_func resultFunc;
    void* resultHandle;
};

}   // namespace

CXenLibWrapper::~CXenLibWrapper()
{
    // The name comes from strdup, hence free; a wrapper that never loaded anything holds null,
    // which free accepts.
    free(m_pName);
}

bool CXenLibWrapper::OpenLibrary(const char* name)
{
    ZLV_LOG(0, kLog, "try load library %s", name);
    void* handle = dlopen(name, RTLD_LAZY);
    if (!handle) {
        ZLV_LOG(0, kLog, "Failed to load library %s: %s", name, dlerror());
        return false;
    }
    ZLV_LOG(0, kLog, "Library %s successfully loaded", name);
    // Reached only after a successful open, so a failed attempt leaves an earlier handle and name
    // in place.
    m_pHandle = handle;
    free(m_pName);
    m_pName = strdup(name);
    return true;
}

void* CXenLibWrapper::symbol(const char* name) const
{
    if (!m_pHandle) {
        ZLV_LOG(0, kLog, "Library not loaded");
        throw kXenLibNotLoaded;
    }
    // Clears an older error, so that the text read after a failed dlsym belongs to this lookup.
    dlerror();
    void* address = dlsym(m_pHandle, name);
    if (!address) {
        const char* error = dlerror();
        ZLV_LOG(0, kLog, "Unable to get symbol %s: %s", name, error ? error : "");
        throw kXenLibSymbolMissing;
    }
    return address;
}

bool CXenSlesLibWrapper::InitSymbols()
{
    dlerror();
    void* address = dlsym(m_pHandle, "virConnectAuthPtrDefault");
    if (!address) {
        const char* error = dlerror();
        ZLV_LOG(0, kLog, "Failed to load virConnectAuthPtrDefault: %s", error ? error : "");
        return false;
    }
    // libvirt exports this as a variable, not a function: the symbol's address is where the
    // pointer lives, hence the extra level that authDefault() dereferences.
    m_pAuthDefault = static_cast<virConnectAuthPtr*>(address);
    return true;
}

size_t XmlRpcWriteCallback(char* data, size_t size, size_t count, void* context)
{
    const WriteContext* write = static_cast<const WriteContext*>(context);
    const size_t bytes = size * count;
    // A count other than the bytes received makes libcurl abort the transfer, so a refusal by
    // resultFunc surfaces as a nonzero result of XmlRpcCall.
    return write->resultFunc(data, bytes, write->resultHandle) ? bytes : 0;
}

int XmlRpcCall(const void* request, size_t length, void* userHandle, void* resultHandle, xen_result_func resultFunc)
{
    CURL* curl = curl_easy_init();
    if (!curl)
        return -1;
    WriteContext context{resultFunc, resultHandle};
    curl_easy_setopt(curl, CURLOPT_URL, kXenApiUrl);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, XmlRpcWriteCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &context);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps only the pointer, so the request must stay valid until curl_easy_perform
    // returns; the explicit size lets it contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(length));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // TLS 1.2 or later with the system's default suites: the call never leaves this computer, so
    // the strict suite list gains nothing there and would shut out API servers that offer CBC only.
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    const char* caFile = getenv(kCaFileSetting);
    if (caFile && *caFile)
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return int(result);
}
