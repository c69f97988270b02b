/* Stand-in for the storage cluster's client library, for the loader tests. Names under "/vestrel/"
 * or below a directory called "cluster.vestrel" resolve to cluster names; everything else resolves
 * to itself. Built twice: whole, and without dvk_api_cluster_name. */
#include "common/StorageClientLoader.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct dvk_cluster {
    /* Names of more than 255 characters are cut by the snprintf in dvk_api_init, which keeps the
       terminating zero. */
    char name[256];
};

/* Counts successful dvk_api_init calls and is not lowered by dvk_api_fini. */
int dvk_stand_in_inits;
/* Successful inits minus finis, so a value above zero after a test means that a cluster was not
   released. */
int dvk_stand_in_live;

dvk_cluster* dvk_api_init(const char* clusterName, int flags)
{
    (void)flags;
    /* The name "unreachable" lets a test provoke a failed connection; both counters stay as they
       are. */
    if (!clusterName || strcmp(clusterName, "unreachable") == 0)
        return NULL;
    dvk_cluster* c = calloc(1, sizeof *c);
    if (!c)
        return NULL;
    snprintf(c->name, sizeof c->name, "%s", clusterName);
    ++dvk_stand_in_inits;
    ++dvk_stand_in_live;
    return c;
}

void dvk_api_fini(dvk_cluster* cluster)
{
    --dvk_stand_in_live;
    free(cluster);
}

#ifndef DVK_WITHOUT_CLUSTER_NAME
/* Points into the cluster itself, so the string is valid until dvk_api_fini frees it. */
const char* dvk_api_cluster_name(dvk_cluster* cluster) { return cluster->name; }
#endif

/* Returns snprintf's result, the full length without the terminating zero, even if the buffer was
   too small. A result of size or more therefore means a cut name. */
int dvk_api_resolve(const char* path, char* buffer, size_t size)
{
    const char* marker = strstr(path, "/cluster.vestrel/");
    if (strncmp(path, "/vestrel/", 9) == 0)
        return snprintf(buffer, size, "vestrel://%s", path + 9);
    if (marker)
        return snprintf(buffer, size, "vestrel://c/%s", marker + 17);
    return snprintf(buffer, size, "%s", path);
}

dvk_wait_channel* dvk_api_alloc_wait_channel(dvk_cluster* cluster)
{
    (void)cluster;
    return NULL;
}
void dvk_api_release_wait_channel(dvk_wait_channel* channel) { (void)channel; }
int dvk_api_create(dvk_cluster* c, const char* p, int f, mode_t m, dvk_file** file)
{
    (void)c, (void)p, (void)f, (void)m, (void)file;
    /* The file calls from here on fail with a negative errno value and leave their output
       parameters unwritten. */
    return -ENOSYS;
}
int dvk_api_open(dvk_cluster* c, const char* p, int f, dvk_file** file)
{
    (void)c, (void)p, (void)f, (void)file;
    return -ENOSYS;
}
int dvk_api_close(dvk_file* file)
{
    (void)file;
    return -ENOSYS;
}
int dvk_api_io_submit(dvk_wait_channel* ch, dvk_iocb** r, int n)
{
    (void)ch, (void)r, (void)n;
    return -ENOSYS;
}
int dvk_api_io_wait(dvk_wait_channel* ch, dvk_iocb** d, int max, int t)
{
    (void)ch, (void)d, (void)max, (void)t;
    return -ENOSYS;
}
int dvk_api_ftruncate(dvk_file* f, int64_t s)
{
    (void)f, (void)s;
    return -ENOSYS;
}
int dvk_api_fsync(dvk_file* f)
{
    (void)f;
    return -ENOSYS;
}
int dvk_api_fstat(dvk_file* f, struct stat* st)
{
    (void)f, (void)st;
    return -ENOSYS;
}
ssize_t dvk_api_read(dvk_file* f, void* b, size_t n, int64_t o)
{
    (void)f, (void)b, (void)n, (void)o;
    return -ENOSYS;
}
ssize_t dvk_api_write(dvk_file* f, const void* b, size_t n, int64_t o)
{
    (void)f, (void)b, (void)n, (void)o;
    return -ENOSYS;
}
int dvk_api_sync_io(dvk_file* f, dvk_iocb* r)
{
    (void)f, (void)r;
    return -ENOSYS;
}
