#pragma once
// Trace logger: plain functions with process-wide state, shared by both programs.
// Every line is built on the caller's stack and handed to the writer in one call.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Severity is level % 16 (0 F, 1 W, 2 I, 3 D, 4 T); level / 16 == 1 marks a line relayed from Qt.
enum LogLevel {
    L_FATAL = 0,
    L_WARN = 1,
    L_INFO = 2,
    L_DEBUG = 3,
    L_TRACE = 4,
    L_QT = 16,
};

extern int __log_level;

typedef int (*log_writer_fn)(const char* line, int count);

// Interval in seconds and the tick-clock second of the last pass (0xFFFFFFFF: never).
typedef struct LogRateRecord {
    uint32_t interval;
    uint32_t last;
} LogRateRecord;

int log_release(const char* prefix, const char* category, int level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int log_release_at(const char* file, int line, const char* function, const char* prefix,
                   const char* category, int level, const char* format, ...)
    __attribute__((format(printf, 7, 8)));

int SetLogLevel(int level);
int GetLogLevel(void);
// Returns the previous flag. While on, every line also goes to standard error.
int SetConsoleLogging(int flag);
// Writes the calling thread's call stack into the log at the given level, after the heading.
void log_backtrace(int level, const char* heading);

// Directory and name are each kept up to 1023 characters; the file opens with the next line.
void log_set_file(const char* dir, const char* name);
const char* log_get_file_path(void);
const char* log_get_dir(void);
const char* log_default_dir(void);
const char* log_default_file_name(void);
const char* log_user_dir(void);
// Returns the previous writer once no thread runs it any more.
log_writer_fn log_set_writer(log_writer_fn writer);
int log_write_file(const char* line, int count);
// Opens the log's file now, as the first line would, so that the file lines go to is chosen
// before a signal handler needs it: 0, or -1 when the log has no file.
int log_open_now(void);
// Async-signal-safe (system calls only): one whole line, its "\n" included, appended to the file
// the log writes to, through the writer's own descriptor; -1 when none is open or the file is full.
int log_append_line(const char* line, int count);
int log_write_banner(void);

int LogCheckModifyRate(LogRateRecord* record);
uint64_t ZlvGetTickCount64(void);
uint32_t ZlvGetTickCount(void);
uint64_t ZlvGetTicksPerSecond(void);

void log_dump_array(const unsigned char* bytes, unsigned int count);

#ifdef __cplusplus
}
#endif

// Call-site convention: test the level first so that a suppressed message costs one comparison
// and formats nothing. Level 0 is always written.
#define ZLV_LOG(level, category, ...)                                     \
    do {                                                                  \
        if ((level) == 0 || (level) <= __log_level)                       \
            log_release("", (category), (level), __VA_ARGS__);            \
    } while (0)

#define ZLV_LOG_P(prefix, level, category, ...)                           \
    do {                                                                  \
        if ((level) == 0 || (level) <= __log_level)                       \
            log_release((prefix), (category), (level), __VA_ARGS__);      \
    } while (0)

// A failed internal assertion is logged and the code goes on.
#define ZLV_ASSERT(cond, category)                                                       \
    do {                                                                                 \
        if (!(cond))                                                                     \
            log_release("", (category), 0, "ASSERT( %s ) occured in %s:%d [%s]", #cond, \
                        __FILE__, __LINE__, __FUNCTION__);                               \
    } while (0)
