#pragma once
// Run-time loader of the storage cluster's client library ("libdvk_client.so"). Cluster paths have
// the form vestrel://<cluster>/<path>. Without the library no path is a cluster path.
// Errors are negative errno values.

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dvk_cluster dvk_cluster;
typedef struct dvk_file dvk_file;
typedef struct dvk_wait_channel dvk_wait_channel;
typedef struct dvk_iocb dvk_iocb;

// The client library's entry points. This system relies only on init, fini, resolve and
// cluster_name; the others are resolved and handed out with the table.
typedef dvk_wait_channel* (*dvk_api_alloc_wait_channel_fn)(dvk_cluster* cluster);
typedef void (*dvk_api_release_wait_channel_fn)(dvk_wait_channel* channel);
typedef dvk_cluster* (*dvk_api_init_fn)(const char* clusterName, int flags);
typedef void (*dvk_api_fini_fn)(dvk_cluster* cluster);
typedef int (*dvk_api_create_fn)(dvk_cluster* cluster, const char* path, int flags, mode_t mode,
                                 dvk_file** file);
typedef int (*dvk_api_open_fn)(dvk_cluster* cluster, const char* path, int flags, dvk_file** file);
typedef int (*dvk_api_close_fn)(dvk_file* file);
typedef int (*dvk_api_io_submit_fn)(dvk_wait_channel* channel, dvk_iocb** requests, int count);
typedef int (*dvk_api_io_wait_fn)(dvk_wait_channel* channel, dvk_iocb** done, int max, int timeoutMs);
typedef int (*dvk_api_ftruncate_fn)(dvk_file* file, int64_t size);
typedef int (*dvk_api_fsync_fn)(dvk_file* file);
typedef int (*dvk_api_fstat_fn)(dvk_file* file, struct stat* st);
typedef ssize_t (*dvk_api_read_fn)(dvk_file* file, void* buffer, size_t count, int64_t offset);
typedef ssize_t (*dvk_api_write_fn)(dvk_file* file, const void* buffer, size_t count, int64_t offset);
typedef int (*dvk_api_sync_io_fn)(dvk_file* file, dvk_iocb* request);
// Writes the canonical name of path into buffer and returns its length.
typedef int (*dvk_api_resolve_fn)(const char* path, char* buffer, size_t size);
typedef const char* (*dvk_api_cluster_name_fn)(dvk_cluster* cluster);

typedef struct DvkLibApi {
    void* handle;
    dvk_api_alloc_wait_channel_fn dvk_api_alloc_wait_channel;
    dvk_api_release_wait_channel_fn dvk_api_release_wait_channel;
    dvk_api_init_fn dvk_api_init;
    dvk_api_fini_fn dvk_api_fini;
    dvk_api_create_fn dvk_api_create;
    dvk_api_open_fn dvk_api_open;
    dvk_api_close_fn dvk_api_close;
    dvk_api_io_submit_fn dvk_api_io_submit;
    dvk_api_io_wait_fn dvk_api_io_wait;
    dvk_api_ftruncate_fn dvk_api_ftruncate;
    dvk_api_fsync_fn dvk_api_fsync;
    dvk_api_fstat_fn dvk_api_fstat;
    dvk_api_read_fn dvk_api_read;
    dvk_api_write_fn dvk_api_write;
    dvk_api_sync_io_fn dvk_api_sync_io;
    dvk_api_resolve_fn dvk_api_resolve;
    dvk_api_cluster_name_fn dvk_api_cluster_name;
    int loaded;
    int refCount;
    int pinned;
} DvkLibApi;

typedef struct dvk_list_head {
    struct dvk_list_head* next;
    struct dvk_list_head* prev;
} dvk_list_head;

// One open cluster connection, shared by name.
typedef struct dvk_cluster_entry {
    dvk_list_head link;
    int useCount;
    dvk_cluster* cluster;
} dvk_cluster_entry;

// Circular list of open clusters; empty when it points to itself.
extern dvk_list_head dvk_cluster_lh;

#define DVK_LIB_NAME "libdvk_client.so"
#define DVK_PATH_PREFIX "vestrel://"

// Takes one reference on the loaded table. 0, -EINVAL, -ENOENT or -EAGAIN.
int dvk_lib_get(DvkLibApi** api);
void dvk_lib_put(DvkLibApi* api);
int dvk_lib_is_storage_path(const char* path);
// Resolves path into buffer and splits it; the out pointers point into the buffer.
// 0, -EINVAL, -ENOENT (not a cluster path) or -ENAMETOOLONG (the name did not fit the buffer).
int dvk_lib_split_path(DvkLibApi* api, const char* path, char* buffer, size_t size, char** pathPart,
                       char** clusterName);
dvk_cluster* dvk_lib_cluster_open(const char* clusterName);
void dvk_lib_cluster_close(dvk_cluster* cluster);

#ifdef __cplusplus
}
#endif
