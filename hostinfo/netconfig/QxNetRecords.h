#pragma once
// Records of the container network library as this host reads them (x86_64 layout), shared by
// the reader and the tests' stand-in library.

#ifdef __cplusplus
extern "C" {
#endif

// One element of the circular list of configured container networks; the head is one as well.
struct qxnet_network {
    int reserved;
    struct qxnet_network* next;
    const char* id;            // UTF-8
    char bridge[16];           // the bridge device
    char bound[16];            // the bound host interface, empty when none
};

// One interface of a container.
struct qxnet_iface_info {
    int reserved[7];
    char** addresses;          // null-terminated; each "address/prefix"
    void* reserved2;
    const char* hwaddr;
    int active;                // only entries with 1 are read
};

typedef int (*qxnet_br_new_fn)(const char* id, int flags);
typedef int (*qxnet_br_del_fn)(const char* id);
typedef int (*qxnet_br_change_fn)(const char* oldId, const char* newId);
typedef int (*qxnet_br_attach_fn)(const char* id, const char* ifname);
typedef int (*qxnet_br_detach_fn)(const char* ifname);
typedef struct qxnet_network* (*qxnet_get_configured_networks_fn)(void);
typedef void (*qxnet_free_networks_fn)(struct qxnet_network* list);
typedef void* (*qxnet_get_simple_filter_fn)(int what, int a, int b, int c, int fromCt, int toCt);
// Points at a pointer to the null-terminated entry array.
typedef struct qxnet_iface_info*** (*qxnet_get_info_fn)(int what, void* filter);
typedef void (*qxnet_release_filter_fn)(void* filter);
typedef void (*qxnet_release_info_fn)(struct qxnet_iface_info*** info);

#ifdef __cplusplus
}
#endif
