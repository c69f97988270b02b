#pragma once
// Holding the trace log's lines (common/Logger.cpp). While a file system of this process's own is
// frozen, writing a line there (or to a standard error that journald stores there) would stop the
// thread until the thaw. Between begin and end (they nest), while a place of common/FrozenFs.h is
// taken, lines are kept in memory instead, up to a bound beyond which they are counted, and the
// last end writes them out in order before any newer line. A thaw of everything (a stop signal,
// an abort) leaves no place taken: the next line then goes out at once, after the held ones.

#ifdef __cplusplus
extern "C" {
#endif

void log_hold_begin(void);
void log_hold_end(void);
int log_is_held(void);

#ifdef __cplusplus
}
#endif
