/*
 * Reads line-based text into named blocks of keyed entries, lets callers query and edit them, and
 * writes the text back. Blocks are described first; Parse then stores each line it reads in a
 * circular list and assigns matching lines to blocks through regular expressions. A block does not
 * own lines: it points into the list with First, Last, SeparatorLast and the Keys index, so edits
 * must keep list and block in step. The edit methods check m_Mode, set by Parse, before they
 * change the text. Both Dump versions walk the list, which is why unmatched lines are kept too.
 */
#include "diskimage/KeyValueDataParser.h"

#include <string.h>

#include <QIODevice>
#include <algorithm>
#include <memory>
#include <new>

#include "common/Logger.h"

namespace {

const char kLog[] = "KeyValueDataParser";

QList<int> SortedList(const QSet<int>& set)
{
    // A QSet has no fixed order. Sorting ties value i to the i-th lowest number: the set {4, 2}
    // becomes [2, 4], so the first value belongs to 2.
    QList<int> list = set.values();
    std::sort(list.begin(), list.end());
    return list;
}

int HighestCapture(int keyCap, const QList<int>& valueCaps)
{
    // The number of groups a pattern must have at least: key group 1 with value groups [2, 4]
    // gives 4.
    int highest = std::max(0, keyCap);
    for (int cap : valueCaps)
        highest = std::max(highest, cap);
    return highest;
}

QString Placeholder(int number)
{
    return QStringLiteral("%") + QString::number(number);
}

}  // namespace

KeyValueDataParser::BlockFormat::BlockFormat() = default;

KeyValueDataParser::BlockFormat::BlockFormat(const QString& pattern, int keyCap, int valueCap, const QString& format,
                                             int keyArg, int valueArg)
    : Rx(pattern, Qt::CaseSensitive, QRegExp::RegExp), KeyCap(keyCap), ValueCaps{valueCap}, Format(format),
      KeyArg(keyArg), ValueArgs{valueArg}, MaxCap(HighestCapture(keyCap, ValueCaps))
{
}

// MaxCap is computed from the member ValueCaps, so the class must declare ValueCaps first: members
// are initialised in declaration order, whatever the order of this list.
KeyValueDataParser::BlockFormat::BlockFormat(const QString& pattern, int keyCap, const QSet<int>& valueCaps,
                                             const QString& format, int keyArg, const QSet<int>& valueArgs,
                                             const QSet<int>& optionalArgs)
    : Rx(pattern, Qt::CaseSensitive, QRegExp::RegExp), KeyCap(keyCap), ValueCaps(SortedList(valueCaps)),
      Format(format), KeyArg(keyArg), ValueArgs(SortedList(valueArgs)), OptionalArgs(SortedList(optionalArgs)),
      MaxCap(HighestCapture(keyCap, ValueCaps))
{
}

KeyValueDataParser::KeyValueDataParser()
{
    // An empty list is the head linked to itself. With the head as both neighbours, inserting and
    // unlinking need no null checks, and a walk ends on reaching &m_Lines.
    m_Lines.Next = &m_Lines;
    m_Lines.Prev = &m_Lines;
}

KeyValueDataParser::~KeyValueDataParser()
{
    Clean();
}

// --- blocks ----------------------------------------------------------------------------------

bool KeyValueDataParser::AddBlock(BlockDescriptor* block)
{
    if (!block)
        return false;
    // Ownership passes here even on failure: for a duplicate name the holder is the last owner and
    // frees the descriptor on return.
    BlockPtr holder(block);
    if (m_Blocks.contains(block->Name))
        return false;
    m_Blocks.insert(block->Name, holder);
    m_BlockList.append(holder);
    return true;
}

bool KeyValueDataParser::DescribeBlock(const QString& name, const BlockFormat& format,
                                       const QList<BlockFormat>& lineFormats)
{
    // An empty separator pattern makes Parse open the block at the first line that fits one of its
    // formats.
    return DescribeBlock(name, QRegExp(), QString(), format, lineFormats);
}

bool KeyValueDataParser::DescribeBlock(const QString& name, const QString& separator, const BlockFormat& format,
                                       const QList<BlockFormat>& lineFormats)
{
    // The same string serves twice: as the pattern that finds the separator in Parse, and as the
    // literal text that InsertLine writes when the block is absent.
    return DescribeBlock(name, QRegExp(separator, Qt::CaseSensitive, QRegExp::RegExp), separator, format,
                         lineFormats);
}

bool KeyValueDataParser::DescribeBlock(const QString& name, const QRegExp& separatorRx, const QString& separatorText,
                                       const BlockFormat& format, const QList<BlockFormat>& lineFormats)
{
    if (m_Blocks.contains(name))
        return false;
    BlockDescriptor* block = new (std::nothrow) BlockDescriptor;
    if (!block)
        return false;
    block->Name = name;
    block->SeparatorRx = separatorRx;
    block->SeparatorText = separatorText;
    block->Format = format;
    block->LineFormats = lineFormats;
    return AddBlock(block);
}

KeyValueDataParser::BlockDescriptor* KeyValueDataParser::FindBlock(const QString& name) const
{
    // An unknown name yields an empty pointer, so null is returned. Otherwise the parser's
    // containers keep the descriptor alive.
    return m_Blocks.value(name).get();
}

// --- lines -----------------------------------------------------------------------------------

KeyValueDataParser::Line* KeyValueDataParser::NewLine(const QString& text, Line* after)
{
    Line* line = new (std::nothrow) Line;
    if (!line) {
        ZLV_LOG(0, kLog, "Error: allocation problems");
        return nullptr;
    }
    line->Text = text;
    // Passing m_Lines.Prev as the position appends to the text; in an empty list that is the head
    // itself.
    line->Prev = after;
    line->Next = after->Next;
    after->Next->Prev = line;
    after->Next = line;
    return line;
}

void KeyValueDataParser::FreeLine(Line* line)
{
    // Only the list is repaired. Callers must first clear any First, Last or Keys entry that
    // refers to this line.
    line->Prev->Next = line->Next;
    line->Next->Prev = line->Prev;
    // Marks a stale pointer to a freed line in a crash dump.
    line->Next = reinterpret_cast<Line*>(0x112233);
    line->Prev = reinterpret_cast<Line*>(0x445566);
    delete line;
}

void KeyValueDataParser::Clean()
{
    // The descriptions stay registered and only their pointers into the list are dropped, so the
    // next Parse can use the same blocks.
    for (const BlockPtr& block : m_BlockList) {
        block->First = block->Last = block->SeparatorLast = nullptr;
        block->Keys.clear();
    }
    while (m_Lines.Next != &m_Lines)
        FreeLine(m_Lines.Next);
}

// --- matching --------------------------------------------------------------------------------

bool KeyValueDataParser::MatchAndFillBlock(BlockDescriptor& block, const BlockFormat& format, const QString& text,
                                           Line* line, bool extend)
{
    // QRegExp stores the captures of its last match in itself, so a copy is matched and the shared
    // format stays unchanged.
    QRegExp rx = format.Rx;
    if (rx.indexIn(text, 0) < 0 || rx.captureCount() < format.MaxCap)
        return false;
    const QString key = rx.cap(format.KeyCap);
    // An empty Key marks a line that is no entry, such as a blank one, so it cannot be accepted as
    // a key.
    if (key.isEmpty())
        return false;
    QStringList values;
    // A group that took no part in the match has position -1 and is left out. With ValueCaps [2,
    // 3, 4] and group 4 unmatched, the line gets two values.
    for (int cap : format.ValueCaps)
        if (rx.pos(cap) >= 0)
            values << rx.cap(cap);
    if (line->Key != key) {
        // The old index entry goes only if it still points here, since another line with the same
        // key may have replaced it. On duplicates the line filled last owns the entry.
        if (block.Keys.value(line->Key) == line)
            block.Keys.remove(line->Key);
        block.Keys.insert(key, line);
    }
    line->Key = key;
    line->Values = values;
    line->Format = format;
    // Lines added at the end of the block pass true. Edits pass false, because their line already
    // lies between First and Last. Text is left to the caller, so a failed match changes nothing.
    if (extend) {
        block.Last = line;
        if (!block.First)
            block.First = line;
    }
    return true;
}

bool KeyValueDataParser::MatchAndFillBlock(BlockDescriptor& block, const QString& text, Line* line)
{
    // The first format that matches wins and the block's own format comes last, so a narrow format
    // must be listed before a broader one.
    for (const BlockFormat& format : block.LineFormats)
        if (MatchAndFillBlock(block, format, text, line, true))
            return true;
    return MatchAndFillBlock(block, block.Format, text, line, true);
}

bool KeyValueDataParser::MatchBlockSeparator(BlockDescriptor& block, Line* line)
{
    // Counts the two-character escape \n in the pattern to learn how many lines the separator
    // spans. With three of them, this line and the two before it are joined, fewer if the text
    // starts sooner.
    const int n = std::max(1, block.SeparatorRx.pattern().count(QStringLiteral("\\n")));
    QString joined = line->Text;
    const Line* at = line;
    for (int i = 1; i < n && at->Prev != &m_Lines; ++i) {
        at = at->Prev;
        joined.prepend(at->Text);
    }
    QRegExp rx = block.SeparatorRx;
    if (rx.indexIn(joined, 0) < 0)
        return false;
    // Marks where InsertLine puts the first entry when the block has none.
    block.SeparatorLast = line;
    return true;
}

// --- reading and writing the text ------------------------------------------------------------

namespace {

// Bytes at the end of text that start a UTF-8 sequence the text does not complete.
qint64 IncompleteUtf8Tail(const char* text, qint64 length)
{
    // Looks back at most three bytes for the lead byte. Text ending in E2 82 stops at back = 2
    // with needed = 3 and returns 2; ending in E2 82 AC, it finds the sequence complete and
    // returns 0.
    for (qint64 back = 1; back <= 3 && back <= length; ++back) {
        const unsigned char c = (unsigned char)text[length - back];
        if ((c & 0xC0) == 0x80)
            continue;   // a continuation byte: the lead is further back
        const qint64 needed = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return needed > back ? back : 0;
    }
    return 0;
}

}  // namespace

bool KeyValueDataParser::Parse(OpenMode mode, QIODevice& device, uint64_t offset, uint64_t size,
                               uint32_t maxLineLength, uint32_t maxLines)
{
    // Done before Clean(), so a failed seek leaves the earlier content and mode untouched.
    if (!device.seek((qint64)offset))
        return false;
    Clean();
    m_Mode = mode;
    uint64_t remaining = size;
    // A size of 0 means up to the end of the device. An offset at or past the end gives 0 rather
    // than an unsigned wrap.
    if (size == 0) {
        const qint64 total = device.size();
        remaining = total > (qint64)offset ? (uint64_t)total - offset : 0;
    }
    // The device's line read needs room for one byte and its terminator.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[std::max<uint32_t>(maxLineLength, 2)]);
    if (!buffer) {
        ZLV_LOG(0, kLog, "Error: allocation problems");
        return false;
    }
    if (maxLineLength < 2)
        return remaining == 0 || maxLines == 0;

    // A block leaves this list once it is opened, so it is filled from one place in the text.
    // Blocks are tried in the order they were added.
    QList<BlockPtr> pending = m_BlockList;
    BlockDescriptor* current = nullptr;
    uint32_t lines = 0;
    // Reading also stops once no block is waiting and the last open one has ended. Text after that
    // point is not stored, so Dump does not write it.
    while (remaining > 0 && lines < maxLines && (!pending.isEmpty() || current)) {
        // readLine() counts its terminating zero in the limit, hence the + 1: with 10 bytes
        // remaining, ask is 11 and at most 10 are read.
        const qint64 ask = (qint64)std::min<uint64_t>(remaining + 1, maxLineLength);
        qint64 got = device.readLine(buffer.get(), ask);
        if (got < 0)
            return false;
        // A long line comes in pieces; a piece never ends inside a character, which would turn
        // both halves into replacement characters.
        if (got == ask - 1 && buffer[got - 1] != '\n') {
            // The cut bytes are read again with the next piece. Requiring cut < got guarantees
            // progress, and if the seek fails the piece is kept whole.
            const qint64 cut = IncompleteUtf8Tail(buffer.get(), got);
            if (cut && cut < got && device.seek(device.pos() - cut))
                got -= cut;
        }
        QString text = QString::fromUtf8(buffer.get(), (int)got);
        // A NUL ends the text (the padding after a descriptor): what follows it on the same line
        // is not read as more lines, or the text written back would read differently.
        const int nul = text.indexOf(QChar(0));
        if (nul >= 0)
            text.truncate(nul);
        // Nothing before the NUL, or nothing read, is a normal end of the text.
        if (text.isEmpty())
            return true;
        // Stored before any matching, so blank and unknown lines survive a later Dump.
        Line* line = NewLine(text, m_Lines.Prev);
        if (!line)
            return false;
        ++lines;
        remaining = nul >= 0 ? 0 : remaining - std::min<uint64_t>(remaining, (uint64_t)got);
        // A blank line neither ends the open block nor opens another, but a separator that spans
        // several lines can still include it.
        if (text == QLatin1String("\n"))
            continue;
        if (current && MatchAndFillBlock(*current, text, line))
            continue;
        // The line did not fit the open block, which therefore ends here; the same line may open a
        // waiting one.
        current = nullptr;
        for (int i = 0; i < pending.size(); ++i) {
            BlockDescriptor& block = *pending[i];
            // A separator line only opens its block, and entries start on the line after it.
            // Without a separator the opening line is itself the first entry.
            const bool accepted = block.SeparatorRx.isEmpty() ? MatchAndFillBlock(block, text, line)
                                                               : MatchBlockSeparator(block, line);
            if (accepted) {
                current = &block;
                pending.removeAt(i);
                break;
            }
        }
    }
    return true;
}

uint64_t KeyValueDataParser::Dump(QIODevice& device, uint64_t offset) const
{
    // Writing starts at offset and nothing here shortens the device, so after removals old bytes
    // remain behind the new text. The result is 0 on a failed seek, and a partial count if a write
    // fails.
    if (!device.seek((qint64)offset))
        return 0;
    uint64_t written = 0;
    for (const Line* line = m_Lines.Next; line != &m_Lines; line = line->Next) {
        const QByteArray bytes = line->Text.toUtf8();
        const qint64 n = device.write(bytes);
        if (n < 0)
            break;
        written += (uint64_t)n;
    }
    return written;
}

uint64_t KeyValueDataParser::Dump(char* buffer, uint32_t size, uint32_t offset) const
{
    if (!buffer || size == 0 || offset >= size)
        return 0;
    uint64_t copied = 0;
    for (const Line* line = m_Lines.Next; line != &m_Lines && offset + copied < size; line = line->Next) {
        const QByteArray bytes = line->Text.toUtf8();
        // offset is a position in the buffer, not in the text. With size 512 and offset 500, a
        // 20-byte line is cut to 12 bytes and the loop ends.
        const uint64_t n = std::min<uint64_t>((uint64_t)bytes.size(), size - offset - copied);
        memcpy(buffer + offset + copied, bytes.constData(), (size_t)n);
        copied += n;
    }
    buffer[size - 1] = 0;
    return copied;
}

// --- queries ---------------------------------------------------------------------------------

bool KeyValueDataParser::GetBlockKeys(const QString& name, QStringList& keys) const
{
    const BlockDescriptor* block = FindBlock(name);
    if (!block)
        return false;
    // A described block without entries gives true and an empty list; false means the name is
    // unknown.
    keys = block->Keys.keys();
    return true;
}

QMap<QString, QStringList> KeyValueDataParser::GetBlockValues(const QString& name) const
{
    QMap<QString, QStringList> values;
    const BlockDescriptor* block = FindBlock(name);
    if (!block || !block->First)
        return values;
    for (const Line* line = block->First; line != &m_Lines; line = line->Next) {
        // Blank lines inside the block have no key and are skipped. When a key occurs twice, the
        // later line's values replace the earlier ones.
        if (!line->Key.isEmpty())
            values.insert(line->Key, line->Values);
        if (line == block->Last)
            break;
    }
    return values;
}

KeyValueDataParser::Line* KeyValueDataParser::GetLineByKey(const QString& name, const QString& key) const
{
    const BlockDescriptor* block = FindBlock(name);
    // The pointer belongs to the parser and dies with the line, at the latest at the next Clean()
    // or successful seek in Parse.
    return block ? block->Keys.value(key) : nullptr;
}

bool KeyValueDataParser::GetLineIdx(const QString& name, const QString& key, uint32_t& index) const
{
    const BlockDescriptor* block = FindBlock(name);
    const Line* target = block ? block->Keys.value(key) : nullptr;
    if (!target || !block->First)
        return false;
    // Counts from First and includes blank lines: in entry, blank, entry the second entry has
    // index 2. GetLineByIdx counts the same way, so it may return a line without a key.
    uint32_t i = 0;
    for (const Line* line = block->First; line != &m_Lines; line = line->Next, ++i) {
        if (line == target) {
            index = i;
            return true;
        }
        if (line == block->Last)
            break;
    }
    return false;
}

KeyValueDataParser::Line* KeyValueDataParser::GetLineByIdx(const QString& name, uint32_t index) const
{
    const BlockDescriptor* block = FindBlock(name);
    if (!block || !block->First)
        return nullptr;
    uint32_t i = 0;
    for (Line* line = block->First; line != &m_Lines; line = line->Next, ++i) {
        if (i == index)
            return line;
        if (line == block->Last)
            break;
    }
    return nullptr;
}

// --- changes ---------------------------------------------------------------------------------

bool KeyValueDataParser::InsertLine(const QString& name, const QString& key, const QStringList& values)
{
    if (m_Mode == ReadOnly) {
        ZLV_LOG(0, kLog, "Error: can't insert line with read only mode");
        return false;
    }
    BlockDescriptor* block = FindBlock(name);
    if (!block)
        return false;
    Line* existing = block->Keys.value(key);
    // With the same number of values the line is edited in place and keeps its other characters. A
    // different number means building it anew from a format.
    if (existing && existing->Values.size() == values.size())
        return UpdateLine(*block, existing, key, values);

    QList<BlockFormat> formats = block->LineFormats;
    formats.append(block->Format);
    for (const BlockFormat& format : formats) {
        const int args = format.ValueArgs.size();
        // A format fits when the values fill every argument or lack exactly the optional ones:
        // four arguments with one optional accept four values or three.
        if (args != values.size() && args != values.size() + format.OptionalArgs.size())
            continue;

        QString text = format.Format;
        for (int i = 0; i < args; ++i) {
            const int number = format.ValueArgs[i];
            // ValueArgs is sorted, so the missing values are those with the highest numbers. For
            // [1, 2, 4, 5] with 5 optional and three values, %5 becomes empty.
            if (i < values.size())
                text.replace(Placeholder(number), values[i]);
            else if (format.OptionalArgs.contains(number))
                text.replace(Placeholder(number), QString());
            else
                ZLV_LOG(0, kLog, "Error: wrong optinal values format!");
        }
        text.replace(Placeholder(format.KeyArg), key);

        if (values.size() < args) {
            // An empty optional part goes together with its separator.
            QRegExp rx = format.Rx;
            // OptionalArgs serve as group numbers here. Matching the built text shows what is left
            // around each empty value, and that whole group is removed.
            if (rx.indexIn(text, 0) >= 0) {
                int cut = 0;
                for (int number : format.OptionalArgs) {
                    if (number > rx.captureCount()) {
                        ZLV_LOG(0, kLog, "Error: wrong optional values format!");
                        continue;
                    }
                    const int pos = rx.pos(number);
                    if (pos < 0)
                        continue;
                    const int length = rx.cap(number).length();
                    // Positions date from before the first removal, and cut shifts them. Groups at
                    // 20 (length 1) and 25 (length 3) are removed at 20 and then at 24.
                    text.remove(pos - cut, length);
                    cut += length;
                }
            }
        }

        if (!existing) {
            if (m_Mode != ReadWrite) {
                ZLV_LOG(0, kLog, "Error: try to insert new '%s' with wrong open mode", text.toUtf8().constData());
                return false;
            }
            QList<Line*> created;
            // A new entry follows the last one, or the separator if the block is empty. With
            // neither, the block is started at the end of the text.
            Line* after = block->Last ? block->Last : block->SeparatorLast;
            bool failed = false;
            if (!after) {
                after = m_Lines.Prev;
                const QString header = block->SeparatorText;
                int from = 0;
                // Each piece keeps its line feed, so the header "\n#A\n" becomes the lines "\n"
                // and "#A\n". Characters after the last line feed are not written.
                for (int end; (end = header.indexOf(QLatin1Char('\n'), from)) >= 0; from = end + 1) {
                    Line* piece = NewLine(header.mid(from, end - from + 1), after);
                    if (!piece) {
                        failed = true;
                        break;
                    }
                    created.append(piece);
                    after = piece;
                }
            }
            Line* line = failed ? nullptr : NewLine(text, after);
            if (line) {
                created.append(line);
                if (MatchAndFillBlock(*block, format, text, line, true)) {
                    // Remembers the last header line, so that once the entries are removed a new
                    // one goes under it instead of under a second header.
                    if (created.size() > 1)
                        block->SeparatorLast = created[created.size() - 2];
                    return true;
                }
            }
            // A failed match has not touched the block's pointers, so freeing the new lines undoes
            // the attempt, and the next format can be tried.
            for (Line* piece : created)
                FreeLine(piece);
            if (failed || !line)
                return false;
            continue;
        }

        if (text.length() != existing->Text.length() && m_Mode != ReadWrite) {
            ZLV_LOG(0, kLog, "Error: try to change file size on replacing '%s' with '%s'", text.toUtf8().constData(),
                    existing->Text.toUtf8().constData());
            return false;
        }
        // Text is replaced only after the new text has matched, so a rejected format leaves the
        // line as it was.
        if (MatchAndFillBlock(*block, format, text, existing, false)) {
            existing->Text = text;
            return true;
        }
    }
    ZLV_LOG(0, kLog, "Error: can't insert new line by key '%s' because values do not match any existing format",
            key.toUtf8().constData());
    return false;
}

bool KeyValueDataParser::UpdateLine(BlockDescriptor& block, Line* line, const QString& newKey,
                                    const QStringList& newValues)
{
    const BlockFormat format = line->Format;
    QString text = line->Text;
    QRegExp rx = format.Rx;
    // Key and value arguments act as group numbers of the line's own format. Only the captured
    // parts are exchanged, which preserves the spacing and quotes around them.
    if (rx.indexIn(text, 0) >= 0) {
        struct Replacement {
            int pos;
            int length;
            QString with;
        };
        QList<Replacement> replacements;
        if (newValues != line->Values && !format.ValueArgs.isEmpty()) {
            for (int i = 0; i < format.ValueArgs.size() && i < newValues.size(); ++i) {
                const int group = format.ValueArgs[i];
                // A group that took no part in the match has no position to write to and is
                // skipped.
                if (group <= rx.captureCount() && rx.pos(group) >= 0)
                    replacements.append({rx.pos(group), rx.cap(group).length(), newValues[i]});
            }
        }
        if (newKey != line->Key && format.KeyArg <= rx.captureCount() && rx.pos(format.KeyArg) >= 0)
            replacements.append({rx.pos(format.KeyArg), rx.cap(format.KeyArg).length(), newKey});
        // From the end backwards, so that earlier positions stay valid whatever the order of groups.
        std::sort(replacements.begin(), replacements.end(),
                  [](const Replacement& a, const Replacement& b) { return a.pos > b.pos; });
        for (const Replacement& r : replacements)
            text.replace(r.pos, r.length, r.with);
    }
    if (m_Mode != ReadWrite && text.length() != line->Text.length()) {
        ZLV_LOG(0, kLog, "Error: update line by key '%s' with line size change is not permitted!",
                line->Key.toUtf8().constData());
        return false;
    }
    // Matching again proves that the edited text still fits its format, and refreshes Key, Values
    // and the Keys index, which is how a rename takes effect.
    if (!MatchAndFillBlock(block, format, text, line, false)) {
        ZLV_LOG(0, kLog, "Error: can't validate string '%s' after update, original '%s'", text.toUtf8().constData(),
                line->Text.toUtf8().constData());
        return false;
    }
    line->Text = text;
    return true;
}

bool KeyValueDataParser::SetKey(const QString& name, const QString& key, const QString& newKey)
{
    if (m_Mode == ReadOnly) {
        ZLV_LOG(0, kLog, "Error: can't set key with read only mode");
        return false;
    }
    BlockDescriptor* block = FindBlock(name);
    Line* line = block ? block->Keys.value(key) : nullptr;
    if (!line)
        return false;
    // A copy, because UpdateLine assigns line->Values while it still holds a reference to its
    // argument. Equal values leave only the key to replace.
    const QStringList values = line->Values;
    return UpdateLine(*block, line, newKey, values);
}

bool KeyValueDataParser::RemoveLine(const QString& name, const QString& key)
{
    if (m_Mode != ReadWrite) {
        ZLV_LOG(0, kLog, "Error: can't remove line with not read/write mode");
        return false;
    }
    BlockDescriptor* block = FindBlock(name);
    Line* line = block ? block->Keys.value(key) : nullptr;
    if (!line)
        return false;
    RemoveLine(line, *block);
    return true;
}

void KeyValueDataParser::RemoveLine(Line* line, BlockDescriptor& block)
{
    // The block's ends move off the line before it is freed. They may land on a blank line; when
    // the line was the sole one both become null, while SeparatorLast keeps the place for later
    // entries.
    if (block.First == line && block.Last == line) {
        block.First = block.Last = nullptr;
    } else if (block.First == line) {
        block.First = line->Next != &m_Lines ? line->Next : nullptr;
    } else if (block.Last == line) {
        block.Last = line->Prev != &m_Lines ? line->Prev : nullptr;
    }
    if (block.Keys.value(line->Key) == line)
        block.Keys.remove(line->Key);
    FreeLine(line);
}

bool KeyValueDataParser::ClearBlock(const QString& name)
{
    if (m_Mode == ReadOnly) {
        ZLV_LOG(0, kLog, "Error: can't clear block with read only mode");
        return false;
    }
    BlockDescriptor* block = FindBlock(name);
    if (!block)
        return false;
    // First moves on one line at a time, so blank lines between entries go too. The loop ends when
    // the line that is both First and Last is removed; the separator stays.
    while (block->First)
        RemoveLine(block->First, *block);
    block->Keys.clear();
    return true;
}
