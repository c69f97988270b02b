#pragma once
// Extraction of gzip-compressed tar archives (ustar with name prefixes, GNU long names and link names):
// regular files, directories and symbolic links, with their modes and modification times.
// Nothing is written outside the destination: names with ".." components, paths through symbolic links
// and links whose target leaves the destination are skipped and make the result 1.

#include <time.h>
#include <zlib.h>

// Returns more than 0 to cancel; polled before every 512-byte block.
typedef int (*tgz_cancel_fn)(int arg);

// Endings tried after an archive name, in order; null-terminated.
extern const char* const TGZsuffix[];

// 0 extracted, 1 archive missing or unreadable or an entry not written, -1 cancelled.
int tgz_extract(const char* archive, const char* destination, tgz_cancel_fn cancel, int arg);
// The first existing name among archive + each ending of TGZsuffix, or null. The result lives in a
// static buffer: not reentrant.
const char* tgz_find_archive(const char* archive);
// As tgz_extract on an open stream, which it always closes.
int tgz_extract_stream(gzFile in, const char* destination, tgz_cancel_fn cancel, int arg);
// 1 when the directory exists afterwards (parents are created with mode 0755), else 0.
int tgz_make_dir(const char* path);

// 1 when the name matches the pattern: '*' matches any run, '/' matches '/' or '\'.
int tgz_match_name(const char* pattern, const char* name);
// "yyyy/mm/dd hh:mm:ss" in local time, in a static buffer.
const char* tgz_format_time(time_t t);
