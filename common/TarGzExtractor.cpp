/*
 * Unpacks a tar archive, gzipped or not since zlib's gzread passes uncompressed input through,
 * below one destination directory. An Extractor pulls 512-byte blocks from a BlockReader, decides
 * on each header and passes the file data on to disk, while a Destination opens the target
 * directories by descriptor. An entry that cannot be written as it stands is logged and turns the
 * result into 1, whereas a stream that cannot be followed any further ends the run. Directory
 * modes and times are collected on the way and must be applied after the last entry. Path, pattern
 * and time helpers stand at the end.
 */
#include "common/TarGzExtractor.h"

#include "common/Logger.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#define CATEGORY "cmn_utils"

// Tried in this order, so a name that already exists as given wins over one with a suffix added;
// the null pointer ends the list.
const char* const TGZsuffix[] = {"", ".tar", ".tar.gz", ".taz", ".tgz", nullptr};

namespace {

constexpr size_t kBlock = 512;
constexpr size_t kBufferBlocks = 512;  // 256 KiB asked of zlib at a time

// One tar header block; numbers are octal text.
struct TarHeader {
    // A name of exactly 100 characters fills the field without a closing NUL, so text fields must
    // be read with their width (fieldText), not as C strings.
    char name[100];
    char mode[8];
    char uid[8];
    char gid[8];
    char size[12];
    char mtime[12];
    char chksum[8];
    char typeflag;
    char linkname[100];
    char magic[6];  // "ustar\0" (POSIX) or "ustar " (GNU, whose prefix field holds other data)
    char version[2];
    char uname[32];
    char gname[32];
    char devmajor[8];
    char devminor[8];
    char prefix[155];
    char pad[12];
};
// The members are all char arrays or chars, so there is no padding or alignment, and a block
// inside the read buffer can be viewed as a header in place.
static_assert(sizeof(TarHeader) == kBlock, "tar header is one block");

// Blanks are skipped, a NUL or the field's end stops; false for any other non-octal character.
bool parseOctal(const char* field, size_t width, int64_t* value)
{
    // The widest field passed in has 12 digits of 3 bits each, 36 bits in all, so the value
    // neither overflows nor turns negative. "0000644" gives 6 * 64 + 4 * 8 + 4 = 420, and an empty
    // field gives 0.
    uint64_t v = 0;
    for (size_t i = 0; i < width && field[i]; ++i) {
        const char c = field[i];
        if (c == ' ')
            continue;
        if (c < '0' || c > '7')
            return false;
        v = v * 8 + uint64_t(c - '0');
    }
    *value = int64_t(v);
    return true;
}

std::string fieldText(const char* field, size_t width)
{
    return std::string(field, strnlen(field, width));
}

// Reads the stream in large pieces and hands it out as whole 512-byte blocks.
class BlockReader {
public:
    // End means the stream stopped on a block boundary, Short that 1 to 511 bytes were left over,
    // Error that zlib reported a failure.
    enum Status { Ok, End, Short, Error };

    explicit BlockReader(gzFile in) : m_in(in), m_buf(kBufferBlocks * kBlock) {}

    // Up to maxBlocks blocks that are already read, at least one when Ok.
    Status run(size_t maxBlocks, const char** data, size_t* blocks)
    {
        // Refilled only when no whole block is left. The pointer handed out leads into m_buf, so
        // it holds only until a later call refills or drains the buffer.
        if (m_len - m_pos < kBlock) {
            const Status s = fill();
            if (s != Ok)
                return s;
        }
        const size_t avail = (m_len - m_pos) / kBlock;
        *blocks = avail < maxBlocks ? avail : maxBlocks;
        *data = m_buf.data() + m_pos;
        m_pos += *blocks * kBlock;
        return Ok;
    }

    Status next(const char** block)
    {
        size_t n;
        return run(1, block, &n);
    }

    // Reads what is left so that a damaged or cut-off stream shows.
    bool drain()
    {
        // What is still buffered is dropped and the buffer reused as scratch space, so blocks
        // handed out earlier are gone. Reading to the very end is what makes zlib reach the gzip
        // trailer and compare its checksum.
        m_pos = m_len = 0;
        for (;;) {
            const int n = gzread(m_in, m_buf.data(), unsigned(m_buf.size()));
            if (n < 0 || (n < int(m_buf.size()) && streamFailed()))
                return false;
            if (n < int(m_buf.size()))
                return true;
        }
    }

private:
    Status fill()
    {
        // A piece of a block may remain at the buffer's end; it moves to the front so that the
        // next read completes it and blocks stay contiguous.
        const size_t rest = m_len - m_pos;
        memmove(m_buf.data(), m_buf.data() + m_pos, rest);
        m_pos = 0;
        m_len = rest;
        // After the end was seen, a remainder can no longer grow into a block: nothing left is a
        // proper end, anything else a cut one.
        if (m_eof)
            return m_len ? Short : End;
        const int n = gzread(m_in, m_buf.data() + m_len, unsigned(m_buf.size() - m_len));
        if (n < 0)
            return Error;
        m_len += size_t(n);
        if (size_t(n) < m_buf.size() - rest) {
            // zlib returns less than asked only at the end of the input or on a cut-off stream.
            if (streamFailed())
                return Error;
            m_eof = true;
        }
        if (m_len == 0)
            return End;
        return m_len < kBlock ? Short : Ok;
    }

    // gzread can return the bytes it got from a cut-off stream without a negative result; only
    // gzerror tells that apart from the real end.
    bool streamFailed()
    {
        int err = Z_OK;
        gzerror(m_in, &err);
        return err != Z_OK;
    }

    gzFile m_in;
    std::vector<char> m_buf;
    size_t m_pos = 0;
    size_t m_len = 0;
    bool m_eof = false;
};

// An entry name as components below the destination, without "." and empty parts.
struct EntryPath {
    std::vector<std::string> parts;
    bool hadLeadingSlash = false;
};

// False for a name with a ".." component.
bool splitName(const std::string& name, EntryPath* out)
{
    // "/a/./b//c" gives the parts a, b, c with hadLeadingSlash set; "./" gives no parts and so
    // stands for the destination itself. On false, parts may hold the components before the "..",
    // so the caller must not use them.
    size_t i = 0;
    while (i < name.size() && name[i] == '/')
        ++i;
    out->hadLeadingSlash = i > 0;
    while (i < name.size()) {
        size_t j = name.find('/', i);
        if (j == std::string::npos)
            j = name.size();
        const std::string part = name.substr(i, j - i);
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            out->parts.push_back(part);
        i = j + 1;
    }
    return true;
}

// A link target stays inside the destination when it is relative, its ".." components all lead
// (so they climb real directories only) and they climb no higher than the link's own directory.
bool linkTargetStaysInside(const std::string& target, size_t linkDepth)
{
    // linkDepth is the number of directories between the destination and the link. For a link
    // a/b/l it is 2: "../../x" passes, "../../../x" climbs too far, and "c/../x" is refused
    // because c could itself be a symbolic link, from which ".." leads elsewhere.
    if (target.empty() || target[0] == '/')
        return false;
    size_t ups = 0;
    bool descended = false;
    size_t i = 0;
    // The bound is inclusive so that the scan also ends properly on a target with a trailing
    // slash, whose last part is empty.
    while (i <= target.size()) {
        size_t j = target.find('/', i);
        if (j == std::string::npos)
            j = target.size();
        const std::string part = target.substr(i, j - i);
        if (part == "..") {
            if (descended || ++ups > linkDepth)
                return false;
        } else if (!part.empty() && part != ".") {
            descended = true;
        }
        i = j + 1;
    }
    return true;
}

// The destination directory, walked one component at a time without following symbolic links.
// The descriptors of the last walked path stay open: archives list neighbours together.
class Destination {
public:
    explicit Destination(const char* path) : m_path(path && *path ? path : ".") {}
    ~Destination()
    {
        closeFrom(0);
        if (m_root >= 0)
            close(m_root);
    }

    // The directory that holds parts[0..count), created when missing and create is set;
    // -1 when a component is not a real directory (a symbolic link, a file) or cannot be made.
    int openDir(const std::vector<std::string>& parts, size_t count, bool create)
    {
        // The descriptor returned stays the property of this object. The next openDir may close
        // it, so callers finish with it before they walk again and never close it themselves.
        int fd = root(create);
        if (fd < 0)
            return -1;
        size_t common = 0;
        // Only the shared beginning of the two paths is kept: after a/b/c, a request for a/b/d
        // keeps a and b open, closes c and opens just d.
        while (common < count && common < m_walk.size() && m_walk[common].first == parts[common])
            ++common;
        closeFrom(common);
        if (common > 0)
            fd = m_walk[common - 1].second;
        for (size_t i = common; i < count; ++i) {
            const char* name = parts[i].c_str();
            // O_NOFOLLOW with O_DIRECTORY makes a symbolic link fail here, so an archive cannot
            // first plant a link and then write through it.
            int next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0 && errno == ENOENT && create) {
                // EEXIST is tolerated because the directory may have appeared since the failed
                // open; the second openat still decides whether it is a real one.
                if (mkdirat(fd, name, 0755) != 0 && errno != EEXIST)
                    return -1;
                next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (next < 0)
                return -1;
            // Recorded step by step, so that after a failure further down the components already
            // opened remain a valid walk for the next entry.
            m_walk.emplace_back(parts[i], next);
            fd = next;
        }
        return fd;
    }

private:
    int root(bool create)
    {
        // Opened on first need, so an archive without entries to write does not create the
        // destination. There is no O_NOFOLLOW here: the path is the caller's choice and may be a
        // symbolic link, unlike the components that come from the archive.
        if (m_root < 0) {
            m_root = open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (m_root < 0 && errno == ENOENT && create && tgz_make_dir(m_path.c_str()))
                m_root = open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        return m_root;
    }

    void closeFrom(size_t depth)
    {
        while (m_walk.size() > depth) {
            close(m_walk.back().second);
            m_walk.pop_back();
        }
    }

    std::string m_path;
    int m_root = -1;
    std::vector<std::pair<std::string, int>> m_walk;
};

// Directory attributes wait until everything below them is written.
struct DeferredDir {
    std::vector<std::string> parts;
    mode_t mode;
    int64_t mtime;
};

class Extractor {
public:
    Extractor(gzFile in, const char* destination, tgz_cancel_fn cancel, int arg)
        : m_reader(in), m_dest(destination), m_destName(destination ? destination : ""), m_cancel(cancel),
          m_arg(arg)
    {
    }

    // 0 extracted, 1 failed somewhere, -1 cancelled.
    int run()
    {
        for (;;) {
            if (cancelled())
                return -1;
            const char* block;
            switch (m_reader.next(&block)) {
            case BlockReader::End:
                // A stream that ends right after an entry is accepted even without the closing
                // zero blocks.
                return m_result;
            case BlockReader::Short:
                return fail("the archive ends inside a header");
            case BlockReader::Error:
                return fail("the archive cannot be read");
            case BlockReader::Ok:
                break;
            }
            // A header without a name marks the end of the archive. The rest is still read, as
            // damage in the compressed data may show only there.
            if (block[0] == '\0') {
                if (!m_reader.drain())
                    return fail("the archive is damaged after its last entry");
                return m_result;
            }
            const Step step = entry(*reinterpret_cast<const TarHeader*>(block));
            // Each path that returns Stop has called fail or reject before, so m_result is 1 by
            // now.
            if (step != Next)
                return step == Cancelled ? -1 : m_result;
        }
    }

    // Newest first, so that a directory gets its mode and time after what it holds.
    bool applyDeferred()
    {
        bool ok = true;
        for (auto it = m_deferred.rbegin(); it != m_deferred.rend(); ++it) {
            // Opened without create, so that a directory which has vanished is reported and not
            // made anew. The reverse order matters for this walk too: a parent whose mode forbids
            // entering it must get that mode after its children were reached.
            const int fd = m_dest.openDir(it->parts, it->parts.size(), false);
            if (fd < 0 || !setAttributes(fd, it->mode, it->mtime)) {
                reject(joined(it->parts), "cannot set the directory's mode and time", errno);
                ok = false;
            }
        }
        m_deferred.clear();
        return ok;
    }

private:
    // Next goes on with the following header, which requires that the entry's data blocks have
    // been consumed. Stop ends a run that failed, Cancelled one the caller broke off.
    enum Step { Next, Stop, Cancelled };

    Step entry(const TarHeader& h)
    {
        int64_t mode, mtime;
        if (!parseOctal(h.mode, sizeof h.mode, &mode) || !parseOctal(h.mtime, sizeof h.mtime, &mtime)) {
            fail("bad mode or mtime field");
            return Stop;
        }
        // A long name or link record describes the entry that follows it: its text is stored and
        // used up by the next header of another type. Both kinds may precede the same entry.
        if (h.typeflag == 'L' || h.typeflag == 'K')
            return longText(h);

        std::string name;
        if (m_haveLongName) {
            // The entry's own header repeats the beginning of the long name. Comparing up to 99
            // characters catches a record that belongs to some other entry.
            if (strncmp(h.name, m_longName.c_str(), 99) != 0) {
                fail("an entry does not match its long name record");
                return Stop;
            }
            name = std::move(m_longName);
        } else {
            // The comparison takes in the NUL after "ustar", so the GNU form with a blank there
            // does not match and its prefix bytes are not taken for part of the name.
            if (h.prefix[0] && memcmp(h.magic, "ustar", 6) == 0)
                name = fieldText(h.prefix, sizeof h.prefix) + "/";
            name += fieldText(h.name, sizeof h.name);
        }
        const std::string link = m_haveLongLink ? std::move(m_longLink) : fieldText(h.linkname, sizeof h.linkname);
        // The flags and not the strings tell whether a record is pending, since a string that was
        // moved from has no defined content. Clearing both keeps a record from reaching a second
        // entry.
        m_haveLongName = m_haveLongLink = false;

        EntryPath path;
        // A null path stands for a name with "..". The handlers still run with it, because a
        // refused file's data must be passed over all the same.
        const EntryPath* safe = splitName(name, &path) ? &path : nullptr;
        if (safe && path.hadLeadingSlash)
            reject(name, "an absolute name, extracted without its leading \"/\"");

        switch (h.typeflag) {
        case '\0':
        case '0': {
            int64_t size;
            if (!parseOctal(h.size, sizeof h.size, &size)) {
                fail("bad size field");
                return Stop;
            }
            return regularFile(safe, name, mode_t(mode), mtime, size);
        }
        case '2':
            return symbolicLink(safe, name, link);
        case '5':
            directory(safe, name, mode_t(mode), mtime);
            return Next;
        default: {
            // Hard links, devices, pax and other records are not extracted; their data is passed over.
            int64_t size = 0;
            if (!parseOctal(h.size, sizeof h.size, &size)) {
                fail("bad size field");
                return Stop;
            }
            ZLV_LOG(1, CATEGORY, "tar: entry '%s' of type '%c' skipped", name.c_str(), h.typeflag);
            // Types '1' to '6' have no data blocks behind their header, whatever the size field
            // says; skipping some would swallow the next headers. For other types the data is read
            // and dropped: a record of 30 bytes takes up one block.
            const bool hasData = !(h.typeflag >= '1' && h.typeflag <= '6');
            return hasData ? copyData(-1, size) : Next;
        }
        }
    }

    // h lives in the read buffer: read what is needed of it before the next block replaces it.
    Step longText(const TarHeader& h)
    {
        const bool isName = h.typeflag == 'L';
        int64_t size;
        // The text must fit one block together with its closing NUL, hence fewer than 512 bytes.
        if (!parseOctal(h.size, sizeof h.size, &size) || size >= int64_t(kBlock)) {
            fail("bad long name record");
            return Stop;
        }
        if (cancelled())
            return Cancelled;
        const char* block;
        if (m_reader.next(&block) != BlockReader::Ok) {
            fail("the archive ends inside a long name record");
            return Stop;
        }
        // The last byte is checked first, because strlen needs a NUL inside the block to stay
        // within it. A 150-character name recorded with its NUL has size 151, which passes.
        if (block[kBlock - 1] != '\0' || size < int64_t(strlen(block))) {
            fail("bad long name record");
            return Stop;
        }
        if (isName) {
            m_longName = block;
            m_haveLongName = true;
        } else {
            m_longLink = block;
            m_haveLongLink = true;
        }
        return Next;
    }

    Step regularFile(const EntryPath* path, const std::string& name, mode_t mode, int64_t mtime, int64_t size)
    {
        // With fd left at -1 after a refusal, copyData still consumes the file's blocks; without
        // that the next header would be looked for in the middle of the data.
        int fd = -1;
        int dirFd = -1;
        std::string leaf;
        if (!path) {
            reject(name, "the name leaves the destination");
        } else if (path->parts.empty()) {
            reject(name, "a file cannot take the destination's place");
        } else {
            leaf = path->parts.back();
            dirFd = m_dest.openDir(path->parts, path->parts.size() - 1, true);
            if (dirFd < 0)
                reject(name, "its directory cannot be made or is not a real directory", errno);
            else if ((fd = openat(dirFd, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                                  0600)) < 0)
                reject(name, "cannot create the file", errno);
        }

        m_writeError = 0;
        // dirFd is still valid afterwards for unlinkat, because copying data does not walk the
        // destination.
        const Step step = copyData(fd, size);
        if (fd < 0)
            return step;
        if (step != Next || m_writeError) {
            // Never leave a file whose data did not arrive whole.
            close(fd);
            unlinkat(dirFd, leaf.c_str(), 0);
            if (m_writeError)
                reject(name, "cannot write the file", m_writeError);
            return step;
        }
        const bool attributes = setAttributes(fd, mode, mtime);
        // Saved before close, which may overwrite errno.
        const int attributeError = errno;
        // Some file systems report a failed write only on close, so its result counts as much as
        // that of write, and the file is removed in the same way.
        if (close(fd) != 0) {
            reject(name, "cannot write the file", errno);
            unlinkat(dirFd, leaf.c_str(), 0);
        } else if (!attributes) {
            reject(name, "cannot set the file's mode and time", attributeError);
        }
        return Next;
    }

    // Passes size bytes of data (in whole blocks) to fd, or drops them when fd is -1.
    Step copyData(int fd, int64_t size)
    {
        while (size > 0) {
            // Rounded up to whole blocks, as tar pads the last one: 1000 bytes ask for 2 blocks,
            // of which 1000 of the 1024 bytes are written.
            const size_t want = size_t((size + int64_t(kBlock) - 1) / int64_t(kBlock));
            const char* data;
            size_t blocks;
            const BlockReader::Status status = m_reader.run(want, &data, &blocks);
            if (status != BlockReader::Ok) {
                fail(status == BlockReader::Error ? "the archive cannot be read" : "the archive ends inside a file");
                return Stop;
            }
            size_t allowed = blocks;
            bool cancel = false;
            if (m_cancel) {
                // The callback is asked once for each block, and allowed counts the blocks before
                // it said stop. Those are still written; the rest of the run is dropped.
                for (allowed = 0; allowed < blocks && !cancel; )
                    if (!(cancel = m_cancel(m_arg) > 0))
                        ++allowed;
            }
            const size_t bytes = size < int64_t(allowed * kBlock) ? size_t(size) : allowed * kBlock;
            // Only the first write error is kept. Later blocks are read but not written, so the
            // stream stays in step and the entries after this file can be extracted. Zero means no
            // error, hence the EIO fallback.
            if (fd >= 0 && !m_writeError && !writeAll(fd, data, bytes))
                m_writeError = errno ? errno : EIO;
            size -= int64_t(bytes);
            if (cancel)
                return Cancelled;
        }
        return Next;
    }

    Step symbolicLink(const EntryPath* path, const std::string& name, const std::string& target)
    {
        if (!path || path->parts.empty()) {
            reject(name, "the name leaves the destination");
            return Next;
        }
        // The link's own name does not count as a directory, so its depth is one less than the
        // number of parts.
        if (!linkTargetStaysInside(target, path->parts.size() - 1)) {
            reject(name, "the link target leaves the destination");
            return Next;
        }
        const int dirFd = m_dest.openDir(path->parts, path->parts.size() - 1, true);
        if (dirFd < 0) {
            reject(name, "its directory cannot be made or is not a real directory", errno);
            return Next;
        }
        if (symlinkat(target.c_str(), dirFd, path->parts.back().c_str()) != 0) {
            reject(name, "cannot create the symbolic link", errno);
            return Stop;
        }
        return Next;
    }

    void directory(const EntryPath* path, const std::string& name, mode_t mode, int64_t mtime)
    {
        if (!path) {
            reject(name, "the name leaves the destination");
            return;
        }
        // Created with a provisional mode that lets later entries in; the archive's mode follows
        // in applyDeferred.
        if (m_dest.openDir(path->parts, path->parts.size(), true) < 0) {
            reject(name, "cannot create the directory", errno);
            return;
        }
        // "./" names the destination itself, whose mode is the caller's: an archive made of a
        // folder's contents would otherwise open a private destination to everyone.
        if (path->parts.empty())
            return;
        m_deferred.push_back(DeferredDir{path->parts, mode, mtime});
    }

    static bool setAttributes(int fd, mode_t mode, int64_t mtime)
    {
        // The archive holds one time only, which serves as both access and modification time.
        const struct timespec times[2] = {{time_t(mtime), 0}, {time_t(mtime), 0}};
        // The mask drops the file type bits some archives store with the mode. Unlike the mode
        // given on creation, fchmod's is not reduced by the umask.
        return fchmod(fd, mode & 07777) == 0 && futimens(fd, times) == 0;
    }

    static bool writeAll(int fd, const char* data, size_t count)
    {
        while (count > 0) {
            // write may take less than it was offered, so the loop goes on from where it stopped.
            const ssize_t n = write(fd, data, count);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            data += n;
            count -= size_t(n);
        }
        return true;
    }

    static std::string joined(const std::vector<std::string>& parts)
    {
        std::string name;
        for (const std::string& p : parts)
            name += (name.empty() ? "" : "/") + p;
        return name;
    }

    bool cancelled()
    {
        return m_cancel && m_cancel(m_arg) > 0;
    }

    // An entry that was not written as it stands: the result becomes 1, extraction goes on.
    void reject(const std::string& name, const char* why, int err = 0)
    {
        ZLV_LOG(0, CATEGORY, "tar: '%s' in '%s': %s%s%s", name.c_str(), m_destName.c_str(), why, err ? ": " : "",
                err ? strerror(err) : "");
        m_result = 1;
    }

    int fail(const char* why)
    {
        ZLV_LOG(0, CATEGORY, "tar: extraction into '%s' stopped: %s", m_destName.c_str(), why);
        return m_result = 1;
    }

    BlockReader m_reader;
    Destination m_dest;
    std::string m_destName;
    tgz_cancel_fn m_cancel;
    int m_arg;
    int m_result = 0;
    int m_writeError = 0;
    std::string m_longName, m_longLink;
    bool m_haveLongName = false, m_haveLongLink = false;
    std::vector<DeferredDir> m_deferred;
};

} // namespace

const char* tgz_find_archive(const char* archive)
{
    // The result lies in this static buffer and is overwritten by the next call, so a caller that
    // keeps it must copy it.
    static char buffer[1024];
    // ".tar.gz" is the longest suffix: a name of 1016 characters plus 7 plus the NUL just fills
    // the 1024 bytes, so no candidate is cut short.
    if (!archive || strlen(archive) + strlen(".tar.gz") + 1 > sizeof buffer)
        return nullptr;
    for (int i = 0; TGZsuffix[i]; ++i) {
        snprintf(buffer, sizeof buffer, "%s%s", archive, TGZsuffix[i]);
        if (access(buffer, F_OK) == 0)
            return buffer;
    }
    return nullptr;
}

int tgz_extract_stream(gzFile in, const char* destination, tgz_cancel_fn cancel, int arg)
{
    Extractor extractor(in, destination, cancel, arg);
    int result = extractor.run();
    // Runs after a failure or a cancellation as well, so that directories already made get their
    // attributes. A problem here turns success into 1 but leaves -1 as it is.
    if (!extractor.applyDeferred() && result == 0)
        result = 1;
    // The stream is closed here whatever the outcome, so the caller must not use or close it
    // afterwards.
    if (gzclose(in) != Z_OK) {
        ZLV_LOG(0, CATEGORY, "tar: closing the archive stream failed");
        return 1;
    }
    return result;
}

int tgz_extract(const char* archive, const char* destination, tgz_cancel_fn cancel, int arg)
{
    const char* path = tgz_find_archive(archive);
    if (!path) {
        ZLV_LOG(0, CATEGORY, "tar: archive '%s' not found", archive ? archive : "");
        return 1;
    }
    gzFile in = gzopen(path, "rb");
    if (!in) {
        ZLV_LOG(0, CATEGORY, "tar: cannot open '%s': %s", path, strerror(errno));
        return 1;
    }
    // zlib accepts a new buffer size only before the first read.
    gzbuffer(in, 128 * 1024);
    const int result = tgz_extract_stream(in, destination, cancel, arg);
    // Asked once more because a cancellation may arrive after the last poll; the call then returns
    // -1 although everything has been extracted.
    if (result == 0 && cancel && cancel(arg) >= 1)
        return -1;
    return result;
}

int tgz_make_dir(const char* path)
{
    if (!path)
        return 0;
    std::string p(path);
    if (!p.empty() && p.back() == '/')
        p.pop_back();
    if (p.empty())
        return 0;
    if (mkdir(p.c_str(), 0755) != 0) {
        // For "a/b/c" this makes a, a/b and a/b/c in turn. Starting at 1 skips the empty prefix
        // before a leading slash. Prefixes that exist fail harmlessly, and only ENOENT ends the
        // loop early.
        for (size_t i = 1; i <= p.size(); ++i) {
            if (i < p.size() && p[i] != '/' && p[i] != '\\')
                continue;
            const std::string prefix = p.substr(0, i);
            if (mkdir(prefix.c_str(), 0755) != 0 && errno == ENOENT)
                return 0;
        }
    }
    struct stat st;
    // The final check decides, not the mkdir results: a directory that was there before counts as
    // success, a file of that name does not.
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int tgz_match_name(const char* pattern, const char* name)
{
    // The whole name must match, and '*' stands for any run of characters, separators included. A
    // '/' in the pattern also accepts a backslash in the name.
    const char* star = nullptr;  // last '*' seen, to backtrack to
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern && (*pattern == *name || (*pattern == '/' && *name == '\\'))) {
            ++pattern;
            ++name;
        } else if (star) {
            // On a mismatch the last '*' takes one character more and matching restarts behind it.
            // With "*.gz" and "a.gz.gz" the first ".gz" uses up the pattern too early, so the star
            // grows until it covers "a.gz". Going back to an earlier star is never needed.
            pattern = star + 1;
            name = ++resume;
        } else {
            return 0;
        }
    }
    // The name is used up, so what is left of the pattern may only be stars, which match nothing.
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

const char* tgz_format_time(time_t t)
{
    // Shared by all calls: each one overwrites the text the previous one returned. The time is
    // given in the local time zone.
    static char buffer[64];
    struct tm tm;
    localtime_r(&t, &tm);
    snprintf(buffer, sizeof buffer, "%4d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}
