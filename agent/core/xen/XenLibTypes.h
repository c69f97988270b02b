#pragma once
// The records and function types of the two libraries that the Xen sources load at run time:
// libvirt ("libvirt.so.0") and the XenServer C binding ("libxenserver.so.1"). Neither is linked,
// and no package of this system ships their headers: what the sources use is declared here, with
// the layout the libraries give it.

#include <stddef.h>
#include <stdint.h>

extern "C" {

// ---- libvirt ----

typedef struct _virConnect* virConnectPtr;
typedef struct _virDomain* virDomainPtr;
typedef struct _virNetwork* virNetworkPtr;
typedef struct _virConnectAuth* virConnectAuthPtr;

struct virDomainInfo {
    unsigned char state;        // the domain's run state (5: shut off)
    unsigned long maxMem;       // KiB
    unsigned long memory;       // KiB
    unsigned short nrVirtCpu;
    unsigned long long cpuTime; // ns
};
typedef virDomainInfo* virDomainInfoPtr;

struct virError {
    int code;
    int domain;
    char* message;
    int level;
    virConnectPtr conn;
    virDomainPtr dom;
    char* str1;
    char* str2;
    char* str3;
    int int1;
    int int2;
    virNetworkPtr net;
};
typedef virError* virErrorPtr;

constexpr int VIR_UUID_STRING_BUFLEN = 37;

typedef virConnectPtr (*virConnectOpenAuth_t)(const char* name, virConnectAuthPtr auth, unsigned int flags);
typedef char* (*virConnectGetURI_t)(virConnectPtr conn);
typedef int (*virConnectClose_t)(virConnectPtr conn);
typedef int (*virConnectNumOfDomains_t)(virConnectPtr conn);
typedef int (*virConnectNumOfDefinedDomains_t)(virConnectPtr conn);
typedef int (*virConnectListDefinedDomains_t)(virConnectPtr conn, char** const names, int maxnames);
typedef virDomainPtr (*virDomainLookupByName_t)(virConnectPtr conn, const char* name);
typedef int (*virDomainGetInfo_t)(virDomainPtr domain, virDomainInfoPtr info);
typedef int (*virDomainGetUUIDString_t)(virDomainPtr domain, char* buf);
typedef char* (*virDomainGetXMLDesc_t)(virDomainPtr domain, unsigned int flags);
typedef int (*virDomainFree_t)(virDomainPtr domain);
typedef int (*virConnCopyLastError_t)(virConnectPtr conn, virErrorPtr to);
typedef void (*virResetError_t)(virErrorPtr err);

// ---- libxenserver ----
//
// References (xen_vm, xen_vbd, xen_vdi, xen_vif, xen_network) are NUL-terminated texts that the
// library allocates with malloc; texts handed out ("char** result") too. Their taker frees them
// with free, or with the library's free function where one is listed. Sets and maps are single
// blocks with their entries behind the size.

typedef char* xen_vm;
typedef char* xen_vbd;
typedef char* xen_vdi;
typedef char* xen_vif;
typedef char* xen_network;

// Hands one chunk of the answer to the library; false ends the transfer.
typedef bool (*xen_result_func)(const void* data, size_t len, void* result_handle);
// Sends one XML-RPC request and feeds the answer to result_func; 0 on success.
typedef int (*xen_call_func)(const void* request, size_t len, void* user_handle, void* result_handle,
                             xen_result_func result_func);

struct xen_session {
    xen_call_func call_func;
    void* handle;
    const char* session_id;
    bool ok;
    char** error_description;
    int error_description_count;
    int api_version;
};

struct xen_vm_set {
    size_t size;
    xen_vm contents[];
};
struct xen_vbd_set {
    size_t size;
    xen_vbd contents[];
};
struct xen_vif_set {
    size_t size;
    xen_vif contents[];
};

struct xen_string_string_map_contents {
    char* key;
    char* val;
};
struct xen_string_string_map {
    size_t size;
    xen_string_string_map_contents contents[];
};

struct xen_vm_record {
    xen_vm handle;
    char* uuid;
    char* name_label;
};

struct xen_vm_record_opt {
    bool is_record;
    union {
        xen_vm handle;
        xen_vm_record* record;
    } u;
};
struct xen_vdi_record_opt {
    bool is_record;
    union {
        xen_vdi handle;
        void* record;
    } u;
};

enum xen_vm_power_state { XEN_VM_POWER_STATE_HALTED, XEN_VM_POWER_STATE_PAUSED, XEN_VM_POWER_STATE_RUNNING,
                          XEN_VM_POWER_STATE_SUSPENDED, XEN_VM_POWER_STATE_UNDEFINED };
enum xen_vbd_mode { XEN_VBD_MODE_RO, XEN_VBD_MODE_RW };
enum xen_vbd_type { XEN_VBD_TYPE_CD, XEN_VBD_TYPE_DISK, XEN_VBD_TYPE_UNDEFINED };

struct xen_vbd_record {
    xen_vbd handle;
    char* uuid;
    xen_vm_record_opt* vm;
    xen_vdi_record_opt* vdi;
    char* device;
    char* userdevice;
    bool bootable;
    xen_vbd_mode mode;
    xen_vbd_type type;
    bool unpluggable;
    bool storage_lock;
    bool empty;
    xen_string_string_map* other_config;
    bool currently_attached;
    int64_t status_code;
    char* status_detail;
    xen_string_string_map* runtime_properties;
    char* qos_algorithm_type;
    xen_string_string_map* qos_algorithm_params;
};

typedef void (*xen_init_t)(void);
typedef void (*xen_fini_t)(void);
typedef bool (*xen_session_logout_t)(xen_session* session);
typedef bool (*xen_vm_get_all_t)(xen_session* session, xen_vm_set** result);
typedef void (*xen_vm_set_free_t)(xen_vm_set* set);
typedef bool (*xen_vm_get_uuid_t)(xen_session* session, char** result, xen_vm vm);
typedef bool (*xen_vm_get_record_t)(xen_session* session, xen_vm_record** result, xen_vm vm);
typedef void (*xen_vm_record_free_t)(xen_vm_record* record);
typedef bool (*xen_vm_get_by_uuid_t)(xen_session* session, xen_vm* result, const char* uuid);
typedef bool (*xen_vm_get_is_control_domain_t)(xen_session* session, bool* result, xen_vm vm);
typedef bool (*xen_vm_get_power_state_t)(xen_session* session, xen_vm_power_state* result, xen_vm vm);
typedef bool (*xen_vm_get_memory_dynamic_max_t)(xen_session* session, int64_t* result, xen_vm vm);
typedef bool (*xen_vm_get_vcpus_max_t)(xen_session* session, int64_t* result, xen_vm vm);
typedef bool (*xen_vm_get_hvm_boot_policy_t)(xen_session* session, char** result, xen_vm vm);
typedef bool (*xen_vm_get_vbds_t)(xen_session* session, xen_vbd_set** result, xen_vm vm);
typedef void (*xen_vbd_set_free_t)(xen_vbd_set* set);
typedef bool (*xen_vbd_get_type_t)(xen_session* session, xen_vbd_type* result, xen_vbd vbd);
typedef bool (*xen_vbd_get_vdi_t)(xen_session* session, xen_vdi* result, xen_vbd vbd);
typedef bool (*xen_vbd_get_userdevice_t)(xen_session* session, char** result, xen_vbd vbd);
typedef bool (*xen_vdi_get_uuid_t)(xen_session* session, char** result, xen_vdi vdi);
typedef bool (*xen_vdi_get_by_uuid_t)(xen_session* session, xen_vdi* result, const char* uuid);
typedef bool (*xen_vbd_create_t)(xen_session* session, xen_vbd* result, const xen_vbd_record* record);
typedef bool (*xen_vbd_plug_t)(xen_session* session, xen_vbd vbd);
typedef bool (*xen_vbd_unplug_t)(xen_session* session, xen_vbd vbd);
typedef bool (*xen_vbd_destroy_t)(xen_session* session, xen_vbd vbd);
typedef xen_string_string_map* (*xen_string_string_map_alloc_t)(size_t size);
typedef void (*xen_string_string_map_free_t)(xen_string_string_map* map);
typedef bool (*xen_vm_get_vifs_t)(xen_session* session, xen_vif_set** result, xen_vm vm);
typedef void (*xen_vif_set_free_t)(xen_vif_set* set);
typedef bool (*xen_vif_get_network_t)(xen_session* session, xen_network* result, xen_vif vif);
typedef bool (*xen_network_get_bridge_t)(xen_session* session, char** result, xen_network network);
typedef void (*xen_network_free_t)(xen_network network);

}   // extern "C"
