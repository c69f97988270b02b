#include "common/StorageClientLoader.h"

#include "common/Logger.h"

#include <QMutex>

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

static const char kTag[] = "HostUtils";

namespace {

struct DvkSymbol {
    const char* name;
    size_t slot;
};

#define DVK_SYMBOL(fn) {#fn, offsetof(DvkLibApi, fn)}
const DvkSymbol kSymbols[] = {
    DVK_SYMBOL(dvk_api_alloc_wait_channel),
    DVK_SYMBOL(dvk_api_release_wait_channel),
    DVK_SYMBOL(dvk_api_create),
    DVK_SYMBOL(dvk_api_init),
    DVK_SYMBOL(dvk_api_fini),
    DVK_SYMBOL(dvk_api_open),
    DVK_SYMBOL(dvk_api_close),
    DVK_SYMBOL(dvk_api_io_submit),
    DVK_SYMBOL(dvk_api_io_wait),
    DVK_SYMBOL(dvk_api_ftruncate),
    DVK_SYMBOL(dvk_api_fsync),
    DVK_SYMBOL(dvk_api_fstat),
    DVK_SYMBOL(dvk_api_read),
    DVK_SYMBOL(dvk_api_write),
    DVK_SYMBOL(dvk_api_sync_io),
    DVK_SYMBOL(dvk_api_resolve),
    DVK_SYMBOL(dvk_api_cluster_name),
    {nullptr, 0},
};
#undef DVK_SYMBOL

// Constant-initialised, so it exists before any static constructor can call in.
QBasicMutex g_lock;
DvkLibApi g_api;
bool g_enabled = true;

const size_t kPrefixLength = sizeof(DVK_PATH_PREFIX) - 1;

void clearSlots()
{
    void* const handle = g_api.handle;
    const int refCount = g_api.refCount;
    const int pinned = g_api.pinned;
    memset(&g_api, 0, sizeof g_api);
    g_api.handle = handle;
    g_api.refCount = refCount;
    g_api.pinned = pinned;
}

// Called with g_lock held.
int loadLocked()
{
    if (!g_enabled)
        return -ENOENT;
    if (g_api.loaded)
        return 0;

    errno = 0;
    void* handle = dlopen(DVK_LIB_NAME, RTLD_LAZY);
    if (!handle) {
        const int err = errno;
        const char* error = dlerror();
        // glibc does not leave ENOENT in errno; its message names the file that failed and the
        // reason. Without this a missing library would be searched for, and logged, on every call.
        // A dependency that is missing names another file and is not taken for a missing library.
        const bool missing = err == ENOENT || (error && strncmp(error, DVK_LIB_NAME ":", sizeof DVK_LIB_NAME) == 0 &&
                                               strstr(error, strerror(ENOENT)));
        if (missing)
            g_enabled = false;
        log_release("", kTag, 0, "Failed to load %s: %s", DVK_LIB_NAME, error ? error : "");
        return -EAGAIN;
    }

    dlerror();
    for (const DvkSymbol* s = kSymbols; s->name; ++s) {
        void* address = dlsym(handle, s->name);
        if (!address) {
            const char* error = dlerror();
            log_release("", kTag, 0, "DVK API: function %s isn't available - %s", s->name,
                        error ? error : "");
            dlclose(handle);
            clearSlots();
            return -ENOENT;
        }
        memcpy(reinterpret_cast<char*>(&g_api) + s->slot, &address, sizeof address);
    }
    g_api.handle = handle;
    g_api.loaded = 1;
    return 0;
}

// Called with g_lock held.
void putLocked()
{
    if (!g_api.loaded)
        return;
    if (--g_api.refCount > 0)
        return;
    g_api.refCount = 0;
    dlclose(g_api.handle);
    g_api.handle = nullptr;
    g_api.loaded = 0;
    clearSlots();
}

// Called with g_lock held: a reference for whoever needs the table, loading it when needed.
int getLocked(bool pinOnFirstUse)
{
    const int rc = loadLocked();
    if (rc)
        return rc;
    ++g_api.refCount;
    if (pinOnFirstUse && !g_api.pinned) {
        // The first user pins the library for the life of the process.
        g_api.pinned = 1;
        ++g_api.refCount;
    }
    return 0;
}

bool listEmpty() { return dvk_cluster_lh.next == &dvk_cluster_lh; }

void unlink(dvk_cluster_entry* entry)
{
    entry->link.prev->next = entry->link.next;
    entry->link.next->prev = entry->link.prev;
}

} // namespace

dvk_list_head dvk_cluster_lh = {&dvk_cluster_lh, &dvk_cluster_lh};

int dvk_lib_get(DvkLibApi** api)
{
    if (!api)
        return -EINVAL;
    QMutexLocker lock(&g_lock);
    const int rc = getLocked(true);
    if (rc)
        return rc;
    *api = &g_api;
    return 0;
}

void dvk_lib_put(DvkLibApi*)
{
    QMutexLocker lock(&g_lock);
    putLocked();
}

int dvk_lib_is_storage_path(const char* path)
{
    DvkLibApi* api = nullptr;
    if (!path || dvk_lib_get(&api) || !api)
        return 0;
    char buffer[4096];
    buffer[0] = '\0';
    const int length = api->dvk_api_resolve(path, buffer, sizeof buffer);
    buffer[sizeof buffer - 1] = '\0';
    dvk_lib_put(api);
    return length > int(kPrefixLength) && strncmp(buffer, DVK_PATH_PREFIX, kPrefixLength) == 0;
}

int dvk_lib_split_path(DvkLibApi* api, const char* path, char* buffer, size_t size, char** pathPart,
                       char** clusterName)
{
    if (!api || !path || !buffer || size == 0)
        return -EINVAL;
    buffer[0] = '\0';
    const int length = api->dvk_api_resolve(path, buffer, size);
    if (length >= 0 && size_t(length) >= size) {
        // A cut name would split into a wrong cluster path.
        buffer[size - 1] = '\0';
        return -ENAMETOOLONG;
    }
    if (length <= int(kPrefixLength) || strncmp(buffer, DVK_PATH_PREFIX, kPrefixLength) != 0)
        return -ENOENT;
    char* const name = buffer + kPrefixLength;
    char* const slash = strchr(name, '/');
    if (!slash)
        return -ENOENT;
    if (clusterName) {
        *clusterName = name;
        *slash = '\0';
    }
    if (pathPart)
        *pathPart = slash + 1;
    return 0;
}

dvk_cluster* dvk_lib_cluster_open(const char* clusterName)
{
    QMutexLocker lock(&g_lock);

    for (dvk_list_head* p = dvk_cluster_lh.next; p != &dvk_cluster_lh; p = p->next) {
        dvk_cluster_entry* entry = reinterpret_cast<dvk_cluster_entry*>(p);
        const char* name = g_api.dvk_api_cluster_name(entry->cluster);
        if (clusterName && name && strcmp(name, clusterName) == 0) {
            ++entry->useCount;
            return entry->cluster;
        }
    }

    // The list holds one library reference for as long as it has entries, so that closing the
    // last cluster never drops a reference that another holder of the table still counts on.
    const bool tookReference = listEmpty();
    if (tookReference && getLocked(false))
        return nullptr;

    dvk_cluster_entry* entry = static_cast<dvk_cluster_entry*>(calloc(1, sizeof *entry));
    if (!entry) {
        if (tookReference)
            putLocked();
        return nullptr;
    }
    entry->link.next = &dvk_cluster_lh;
    entry->link.prev = dvk_cluster_lh.prev;
    dvk_cluster_lh.prev->next = &entry->link;
    dvk_cluster_lh.prev = &entry->link;

    entry->cluster = g_api.dvk_api_init(clusterName, 0);
    if (entry->cluster) {
        entry->useCount = 1;
        return entry->cluster;
    }
    unlink(entry);
    free(entry);
    if (tookReference)
        putLocked();
    return nullptr;
}

void dvk_lib_cluster_close(dvk_cluster* cluster)
{
    if (!cluster)
        return;
    QMutexLocker lock(&g_lock);
    for (dvk_list_head* p = dvk_cluster_lh.next; p != &dvk_cluster_lh; p = p->next) {
        dvk_cluster_entry* entry = reinterpret_cast<dvk_cluster_entry*>(p);
        if (entry->cluster != cluster)
            continue;
        if (--entry->useCount > 0)
            return;
        g_api.dvk_api_fini(cluster);
        unlink(entry);
        free(entry);
        if (listEmpty())
            putLocked();
        return;
    }
}
