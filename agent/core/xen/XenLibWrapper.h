#pragma once
// Loaders of the Xen client libraries: the library is opened by name at run time and every
// function reached through a forwarding member that looks its symbol up at each call. A
// forwarding member throws the int kXenLibNotLoaded before a successful Load, and
// kXenLibSymbolMissing when the library lacks the function.

#include <functional>
#include <utility>

#include "agent/core/xen/XenLibTypes.h"

constexpr int kXenLibNotLoaded = 1;
constexpr int kXenLibSymbolMissing = 2;

class CXenLibWrapper {
public:
    CXenLibWrapper() = default;
    // The library itself stays loaded until the process ends.
    virtual ~CXenLibWrapper();
    CXenLibWrapper(const CXenLibWrapper&) = delete;
    CXenLibWrapper& operator=(const CXenLibWrapper&) = delete;

    bool OpenLibrary(const char* name);
    bool Load(const char* name) { return OpenLibrary(name) && InitSymbols(); }

protected:
    virtual bool InitSymbols() { return true; }

    // The symbol's address; throws as described above.
    void* symbol(const char* name) const;
    template <class Fn, class... Args>
    auto forward(const char* name, Args... args) const
    {
        return reinterpret_cast<Fn>(symbol(name))(args...);
    }

    void* m_pHandle = nullptr;
    char* m_pName = nullptr;
};

// Holds what a library handed out (a set, a record, a handle) until the holder goes, also when a
// later call of the library throws. The library's own function frees it; a throw of that
// function (its symbol missing) is dropped there, for it must not leave a destructor.
template <class T>
class CXenHeld {
public:
    CXenHeld(T* value, std::function<void(T*)> release) : m_pValue(value), m_release(std::move(release)) {}
    ~CXenHeld() { reset(); }
    CXenHeld(const CXenHeld&) = delete;
    CXenHeld& operator=(const CXenHeld&) = delete;

    T* get() const { return m_pValue; }
    T* operator->() const { return m_pValue; }
    explicit operator bool() const { return m_pValue != nullptr; }
    void reset()
    {
        if (T* value = std::exchange(m_pValue, nullptr)) {
            try {
                m_release(value);
            } catch (int) {
            }
        }
    }

private:
    T* m_pValue;
    std::function<void(T*)> m_release;
};

#define ZLV_XEN_FORWARD(function)                                           \
    template <class... Args>                                                \
    auto function(Args... args) const                                       \
    {                                                                       \
        return forward<function##_t>(#function, args...);                   \
    }

class CXenServerLibWrapper : public CXenLibWrapper {
public:
    ZLV_XEN_FORWARD(xen_init)
    ZLV_XEN_FORWARD(xen_fini)
    ZLV_XEN_FORWARD(xen_session_logout)
    ZLV_XEN_FORWARD(xen_vm_get_all)
    ZLV_XEN_FORWARD(xen_vm_set_free)
    ZLV_XEN_FORWARD(xen_vm_get_uuid)
    ZLV_XEN_FORWARD(xen_vm_get_record)
    ZLV_XEN_FORWARD(xen_vm_record_free)
    ZLV_XEN_FORWARD(xen_vm_get_by_uuid)
    ZLV_XEN_FORWARD(xen_vm_get_is_control_domain)
    ZLV_XEN_FORWARD(xen_vm_get_power_state)
    ZLV_XEN_FORWARD(xen_vm_get_memory_dynamic_max)
    ZLV_XEN_FORWARD(xen_vm_get_vcpus_max)
    ZLV_XEN_FORWARD(xen_vm_get_hvm_boot_policy)
    ZLV_XEN_FORWARD(xen_vm_get_vbds)
    ZLV_XEN_FORWARD(xen_vbd_set_free)
    ZLV_XEN_FORWARD(xen_vbd_get_type)
    ZLV_XEN_FORWARD(xen_vbd_get_vdi)
    ZLV_XEN_FORWARD(xen_vbd_get_userdevice)
    ZLV_XEN_FORWARD(xen_vdi_get_uuid)
    ZLV_XEN_FORWARD(xen_vdi_get_by_uuid)
    ZLV_XEN_FORWARD(xen_vbd_create)
    ZLV_XEN_FORWARD(xen_vbd_plug)
    ZLV_XEN_FORWARD(xen_vbd_unplug)
    ZLV_XEN_FORWARD(xen_vbd_destroy)
    ZLV_XEN_FORWARD(xen_string_string_map_alloc)
    ZLV_XEN_FORWARD(xen_string_string_map_free)
    ZLV_XEN_FORWARD(xen_vm_get_vifs)
    ZLV_XEN_FORWARD(xen_vif_set_free)
    ZLV_XEN_FORWARD(xen_vif_get_network)
    ZLV_XEN_FORWARD(xen_network_get_bridge)
    ZLV_XEN_FORWARD(xen_network_free)
};

class CXenSlesLibWrapper : public CXenLibWrapper {
public:
    // The default authentication that libvirt exports; null before a successful Load.
    virConnectAuthPtr authDefault() const { return m_pAuthDefault ? *m_pAuthDefault : nullptr; }

    ZLV_XEN_FORWARD(virConnectOpenAuth)
    ZLV_XEN_FORWARD(virConnectGetURI)
    ZLV_XEN_FORWARD(virConnectClose)
    ZLV_XEN_FORWARD(virConnectNumOfDomains)
    ZLV_XEN_FORWARD(virConnectNumOfDefinedDomains)
    ZLV_XEN_FORWARD(virConnectListDefinedDomains)
    ZLV_XEN_FORWARD(virDomainLookupByName)
    ZLV_XEN_FORWARD(virDomainGetInfo)
    ZLV_XEN_FORWARD(virDomainGetUUIDString)
    ZLV_XEN_FORWARD(virDomainGetXMLDesc)
    ZLV_XEN_FORWARD(virDomainFree)
    ZLV_XEN_FORWARD(virConnCopyLastError)
    ZLV_XEN_FORWARD(virResetError)

protected:
    bool InitSymbols() override;

private:
    virConnectAuthPtr* m_pAuthDefault = nullptr;
};

#undef ZLV_XEN_FORWARD

// The XML-RPC transport of a XenServer session: one HTTPS POST to the management API on this
// host, the answer handed chunk by chunk to result_func. Returns libcurl's result (0 on success),
// -1 when libcurl cannot be set up. The peer's certificate and name are verified against the
// authorities of the setting ZLV_XENAPI_CA_FILE, by default the system's store.
int XmlRpcCall(const void* request, size_t length, void* userHandle, void* resultHandle, xen_result_func resultFunc);
size_t XmlRpcWriteCallback(char* data, size_t size, size_t count, void* context);
