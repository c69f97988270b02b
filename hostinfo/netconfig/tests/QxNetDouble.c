/* Test-only stand-in of the container network library: container networks are Linux bridges of
 * the caller's network namespace, named qxbrN, whose interface alias holds the network id.
 * QXNET_DOUBLE_ERRORS scripts error numbers: "op=N" or "op:arg=N", comma separated, op one of
 * new, del, change, attach, detach (arg: the network id, or the port for attach/detach).
 * QXNET_DOUBLE_INFO scripts the container interfaces: "hwaddr|active|addr addr;…". */

#define _GNU_SOURCE
#include "hostinfo/netconfig/QxNetRecords.h"

#include <dirent.h>
#include <errno.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

/* Keeps the functions visible by name to a program that loads the library, even when the rest is
   built with hidden symbols. */
#define EXPORT __attribute__((visibility("default")))

/* Returns the scripted error for this call, or 0, and leaves it in errno for the caller to return.
   With "del=2,new:Bridged=1", op "new" and arg "Bridged" skip the first rule and get 1 from the
   second; another id gets 0. The first matching rule wins, even one that gives 0. */
static int scripted(const char* op, const char* arg)
{
    const char* script = getenv("QXNET_DOUBLE_ERRORS");
    if (!script)
        return 0;
    /* strtok_r and the cuts at '=' and ':' write into the text, which must not happen to the
       environment's own string. */
    char* copy = strdup(script);
    int result = 0;
    for (char* save = NULL, *rule = strtok_r(copy, ",", &save); rule; rule = strtok_r(NULL, ",", &save)) {
        char* eq = strchr(rule, '=');
        if (!eq)
            continue;
        *eq = '\0';
        char* colon = strchr(rule, ':');
        if (colon)
            *colon = '\0';
        if (strcmp(rule, op) == 0 && (!colon || (arg && strcmp(colon + 1, arg) == 0))) {
            result = atoi(eq + 1);
            break;
        }
    }
    free(copy);
    /* Set only after free, so that nothing in between can overwrite the number. */
    if (result)
        errno = result;
    return result;
}

/* Runs ip with the given arguments; 0 when it exits with 0. */
static int run_ip(const char* const* argv)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        /* No shell is involved, so a network id with spaces or quotes reaches ip as a single
           argument. */
        execvp("ip", (char* const*)argv);
        /* Reached only when ip can't be executed. _exit leaves without running the exit handlers
           and flushing the stdio buffers copied from the parent, and 127 makes run_ip return -1. */
        _exit(127);
    }
    int status = 0;
    /* A signal may interrupt the wait while the child still runs, so it is taken up again. */
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

/* Reads the first line without its newline. An empty file gives an empty string and still 0; -1
   means that it couldn't be opened. */
static int read_line(const char* path, char* out, size_t size)
{
    FILE* f = fopen(path, "r");
    if (!f)
        return -1;
    if (!fgets(out, (int)size, f))
        out[0] = '\0';
    fclose(f);
    out[strcspn(out, "\n")] = '\0';
    return 0;
}

/* Calls visit for every bridge with its alias; stops when visit returns nonzero. */
static int each_bridge(int (*visit)(const char* name, const char* alias, void* data), void* data)
{
    DIR* dir = opendir("/sys/class/net");
    if (!dir)
        return 0;
    int stop = 0;
    struct dirent* entry;
    while (!stop && (entry = readdir(dir))) {
        char path[512], alias[256];
        /* The kernel provides this subfolder for bridges only, so it tells them from other
           interfaces. */
        snprintf(path, sizeof(path), "/sys/class/net/%s/bridge", entry->d_name);
        if (entry->d_name[0] == '.' || access(path, F_OK) != 0)
            continue;
        snprintf(path, sizeof(path), "/sys/class/net/%s/ifalias", entry->d_name);
        /* A bridge without an alias carries no network id and is passed over. */
        if (read_line(path, alias, sizeof(alias)) != 0 || !alias[0])
            continue;
        stop = visit(entry->d_name, alias, data);
    }
    closedir(dir);
    return stop;
}

/* Carries the wanted id into the walk and the name of the matching bridge out of it. */
struct lookup {
    const char* id;
    char name[IF_NAMESIZE];
};

static int match_id(const char* name, const char* alias, void* data)
{
    struct lookup* l = data;
    if (strcmp(alias, l->id) != 0)
        return 0;
    snprintf(l->name, sizeof(l->name), "%s", name);
    return 1;
}

/* Returns 1 with the name filled in, or 0 with an empty name. l keeps the id pointer, not a copy. */
static int find_bridge(const char* id, struct lookup* l)
{
    l->id = id;
    l->name[0] = '\0';
    return each_bridge(match_id, l);
}

/* Gives 1 when the id is in use and 3 when ip fails; the functions below add 2 for an unknown id.
   Scripted errors come first, before the system is looked at or changed. */
EXPORT int qxnet_br_new(const char* id, int flags)
{
    (void)flags;
    struct lookup l;
    if (scripted("new", id))
        return errno;
    if (find_bridge(id, &l))
        return 1;
    char name[IF_NAMESIZE];
    /* Takes the lowest number no interface uses: with qxbr0 and qxbr2 present, the new bridge is
       qxbr1. */
    for (int n = 0;; ++n) {
        snprintf(name, sizeof(name), "qxbr%d", n);
        if (!if_nametoindex(name))
            break;
    }
    const char* add[] = {"ip", "link", "add", "name", name, "type", "bridge", NULL};
    const char* alias[] = {"ip", "link", "set", "dev", name, "alias", id, "up", NULL};
    if (run_ip(add) != 0)
        return 3;
    /* Without its alias the bridge could not be found by id again, so it is removed rather than
       left behind. */
    if (run_ip(alias) != 0) {
        const char* del[] = {"ip", "link", "del", "dev", name, NULL};
        run_ip(del);
        return 3;
    }
    return 0;
}

EXPORT int qxnet_br_del(const char* id)
{
    struct lookup l;
    if (scripted("del", id))
        return errno;
    if (!find_bridge(id, &l))
        return 2;
    const char* del[] = {"ip", "link", "del", "dev", l.name, NULL};
    return run_ip(del) == 0 ? 0 : 3;
}

EXPORT int qxnet_br_change(const char* oldId, const char* newId)
{
    struct lookup l, other;
    if (scripted("change", oldId))
        return errno;
    if (!find_bridge(oldId, &l))
        return 2;
    /* This also catches newId equal to oldId, as the bridge then finds itself, and the result is
       1. */
    if (find_bridge(newId, &other))
        return 1;
    const char* alias[] = {"ip", "link", "set", "dev", l.name, "alias", newId, NULL};
    return run_ip(alias) == 0 ? 0 : 3;
}

EXPORT int qxnet_br_attach(const char* id, const char* ifname)
{
    struct lookup l;
    /* Scripted by the port, not the network, so one device can fail while others attach to the
       same bridge. */
    if (scripted("attach", ifname))
        return errno;
    if (!find_bridge(id, &l))
        return 2;
    const char* attach[] = {"ip", "link", "set", "dev", ifname, "master", l.name, NULL};
    return run_ip(attach) == 0 ? 0 : 3;
}

EXPORT int qxnet_br_detach(const char* ifname)
{
    if (scripted("detach", ifname))
        return errno;
    const char* detach[] = {"ip", "link", "set", "dev", ifname, "nomaster", NULL};
    return run_ip(detach) == 0 ? 0 : 3;
}

/* Puts the network right after the head, so the list runs in the reverse order of the walk.
   Returning 0 keeps the walk going to the last bridge. */
static int append_network(const char* name, const char* alias, void* data)
{
    struct qxnet_network* head = data;
    struct qxnet_network* e = calloc(1, sizeof(*e));
    e->id = strdup(alias);
    snprintf(e->bridge, sizeof(e->bridge), "%s", name);
    char path[512];
    snprintf(path, sizeof(path), "/sys/class/net/%s/brif", name);
    DIR* dir = opendir(path);
    struct dirent* port;
    while (dir && (port = readdir(dir))) {
        if (port->d_name[0] != '.') {
            /* Only the first port listed is recorded; 15 characters are the longest interface name
               Linux allows. */
            snprintf(e->bound, sizeof(e->bound), "%.15s", port->d_name);
            break;
        }
    }
    if (dir)
        closedir(dir);
    e->next = head->next;
    head->next = e;
    return 0;
}

/* The result is a ring whose head holds no network: readers start at head->next and stop on
   reaching the head again. No networks at all give NULL, not a lone head. */
EXPORT struct qxnet_network* qxnet_get_configured_networks(void)
{
    struct qxnet_network* head = calloc(1, sizeof(*head));
    head->next = head;
    each_bridge(append_network, head);
    if (head->next == head) {
        free(head);
        return NULL;
    }
    return head;
}

EXPORT void qxnet_free_networks(struct qxnet_network* head)
{
    if (!head)
        return;
    for (struct qxnet_network* e = head->next; e != head;) {
        /* The link must be read before its entry is freed. */
        struct qxnet_network* next = e->next;
        free((void*)e->id);
        free(e);
        e = next;
    }
    free(head);
}

/* The filter is a heap integer holding fromCt, to be given back through qxnet_release_filter. */
EXPORT void* qxnet_get_simple_filter(int what, int a, int b, int c, int fromCt, int toCt)
{
    (void)what, (void)a, (void)b, (void)c, (void)toCt;
    int* filter = malloc(sizeof(int));
    *filter = fromCt;
    return filter;
}

EXPORT void qxnet_release_filter(void* filter)
{
    free(filter);
}

/* Splits text on sep into a null-terminated array of copies. */
static char** split(const char* text, const char* sep)
{
    char* copy = strdup(text);
    size_t count = 0;
    /* Zeroed and larger than any possible number of parts, so the array always ends in a null.
       strtok_r skips empty parts: "a||b" gives two fields, and b moves up into second place. */
    char** out = calloc(strlen(text) + 2, sizeof(char*));
    for (char* save = NULL, *part = strtok_r(copy, sep, &save); part; part = strtok_r(NULL, sep, &save))
        out[count++] = strdup(part);
    free(copy);
    return out;
}

static void free_strings(char** list)
{
    for (char** p = list; p && *p; ++p)
        free(*p);
    free(list);
}

/* "h1|1|x y;h2" gives two entries: h1 active with the addresses x and y, then h2 inactive with an
   empty address list. An unset variable gives NULL. */
EXPORT struct qxnet_iface_info*** qxnet_get_info(int what, void* filter)
{
    (void)what, (void)filter;
    const char* script = getenv("QXNET_DOUBLE_INFO");
    if (!script)
        return NULL;
    char** rows = split(script, ";");
    size_t count = 0;
    while (rows[count])
        ++count;
    /* The extra zeroed slot is the end mark that qxnet_release_info looks for. */
    struct qxnet_iface_info** entries = calloc(count + 1, sizeof(*entries));
    for (size_t i = 0; i < count; ++i) {
        char** fields = split(rows[i], "|");
        struct qxnet_iface_info* e = calloc(1, sizeof(*e));
        e->hwaddr = fields[0] ? strdup(fields[0]) : NULL;
        /* Fields are tested from left to right because the array ends at its first null. */
        e->active = fields[0] && fields[1] ? atoi(fields[1]) : 0;
        e->addresses = split(fields[0] && fields[1] && fields[2] ? fields[2] : "", " ");
        free_strings(fields);
        entries[i] = e;
    }
    free_strings(rows);
    struct qxnet_iface_info*** info = malloc(sizeof(*info));
    *info = entries;
    return info;
}

/* Undoes qxnet_get_info from the inside out: the strings of each entry, the entry, the array and
   last the outer pointer cell. */
EXPORT void qxnet_release_info(struct qxnet_iface_info*** info)
{
    if (!info)
        return;
    for (struct qxnet_iface_info** e = *info; e && *e; ++e) {
        free((void*)(*e)->hwaddr);
        free_strings((*e)->addresses);
        free(*e);
    }
    free(*info);
    free(info);
}
