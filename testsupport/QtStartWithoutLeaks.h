#pragma once
// Qt's platform plugins keep a few objects of their start-up to the end of the process (the
// offscreen screen, among others); the leak checker would fail every graphical test program for
// them. What the statement allocates on this thread is not reported; everything later is.

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define ZLV_QT_START_WITHOUT_LEAKS(statement) \
    __lsan_disable();                         \
    statement;                                \
    __lsan_enable()
#else
#define ZLV_QT_START_WITHOUT_LEAKS(statement) statement
#endif
