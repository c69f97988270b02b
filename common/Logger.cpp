// Interim logger: enough for the library to link and log; replaced by the full trace logger.
#include "common/Logger.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int __log_level = 2;

static char g_dir[1024];
static char g_path[1024];
static int g_fd = -1;

static int vlog(const char* prefix, const char* category, int level, const char* format, va_list ap)
{
    int saved = errno;
    char buf[4096];
    int n = snprintf(buf, sizeof buf, "%d %s /%s:%d/ ", level, prefix ? prefix : "", category, getpid());
    vsnprintf(buf + n, sizeof buf - n - 1, format, ap);
    size_t len = strlen(buf);
    buf[len++] = '\n';
    log_write_file(buf, (int)len);
    errno = saved;
    return saved;
}

int log_release(const char* prefix, const char* category, int level, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = vlog(prefix, category, level, format, ap);
    va_end(ap);
    return r;
}

int log_release_at(const char*, int, const char*, const char* prefix, const char* category, int level,
                   const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = vlog(prefix, category, level, format, ap);
    va_end(ap);
    return r;
}

int SetLogLevel(int level) { return __log_level = (level == -1 ? 2 : level); }
int GetLogLevel(void) { return __log_level; }
int SetConsoleLogging(int) { return 0; }
void log_backtrace(int, const char*) {}
void log_set_file(const char* dir, const char* name)
{
    snprintf(g_dir, sizeof g_dir, "%s", dir);
    snprintf(g_path, sizeof g_path, "%s/%s", dir, name);
    if (g_fd >= 0)
        close(g_fd);
    g_fd = -1;
}
const char* log_get_file_path(void)
{
    if (!g_dir[0])
        log_set_file(log_default_dir(), log_default_file_name());
    return g_path;
}
const char* log_get_dir(void) { return log_get_file_path() ? g_dir : g_dir; }
const char* log_default_dir(void) { return "/var/log"; }
const char* log_default_file_name(void) { return "zolvane.log"; }
const char* log_user_dir(void) { return ""; }
log_writer_fn log_set_writer(log_writer_fn w) { return w; }
int log_write_file(const char* line, int count)
{
    if (g_fd < 0)
        g_fd = open(log_get_file_path(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    return g_fd < 0 ? -1 : (int)write(g_fd, line, count);
}
int log_write_banner(void) { return 0; }
int LogCheckModifyRate(LogRateRecord*) { return 1; }
uint64_t ZlvGetTickCount64(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}
uint32_t ZlvGetTickCount(void) { return (uint32_t)ZlvGetTickCount64(); }
uint64_t ZlvGetTicksPerSecond(void) { return 1000; }
void log_dump_array(const unsigned char*, unsigned int) {}
