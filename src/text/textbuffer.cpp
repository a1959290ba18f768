#include "textbuffer.h"

#include "linebreaks.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

using TextStore::Cr;
using TextStore::Lf;
using Pos = TextBuffer::Pos;

namespace {

// The length and the line breaks of a stretch of pieces. A CR at its end counts as a break
// until a stretch that starts with an LF follows it: the two are then one break, on the LF.
struct Summary
{
    Pos length = 0;
    Pos breaks = 0;
    bool startsLf = false;
    bool endsCr = false;
};

Summary operator+(const Summary &a, const Summary &b)
{
    if (a.length == 0)
        return b;
    if (b.length == 0)
        return a;
    return {a.length + b.length, a.breaks + b.breaks - (a.endsCr && b.startsLf ? 1 : 0), a.startsLf,
            b.endsCr};
}

struct Node;
using NodePtr = std::unique_ptr<Node>;

const Summary &summaryOf(const NodePtr &node);

// A piece and the subtree under it. Exactly one of bytes and units holds the piece's text.
struct Node
{
    std::unique_ptr<char[]> bytes;
    std::unique_ptr<char16_t[]> units;
    Pos length = 0;
    Pos capacity = 0;
    Pos breaks = 0; // break units of the piece alone, a CR at its end counted
    std::uint32_t priority = 0;
    Summary total; // of the subtree
    NodePtr left;
    NodePtr right;

    bool wide() const { return bool(units); }
    char16_t at(Pos i) const { return units ? units[i] : CodePageTable::characterOf(bytes[i]); }

    Summary own() const
    {
        return {length, breaks, length > 0 && at(0) == Lf, length > 0 && at(length - 1) == Cr};
    }
    void recount() { breaks = countBefore(0, length); }
    void refresh() { total = summaryOf(left) + own() + summaryOf(right); }

    Pos countBefore(Pos from, Pos to) const
    {
        return units ? TextStore::countBreaks(units.get(), length, from, to)
                     : TextStore::countBreaks(bytes.get(), length, from, to);
    }
    Pos findBreak(Pos from, Pos k) const
    {
        return units ? TextStore::findBreak(units.get(), length, from, k)
                     : TextStore::findBreak(bytes.get(), length, from, k);
    }

    // Copies n units from i to out, widening bytes.
    void copyOut(Pos i, Pos n, char16_t *out) const
    {
        if (units)
            std::memcpy(out, units.get() + i, sizeof(char16_t) * std::size_t(n));
        else
            CodePageTable::widen(bytes.get() + i, std::size_t(n), out);
    }

    // Opens a hole of n units at `at`, in units when wide. When the storage is too small or of
    // the other kind it is replaced by one of newCapacity units: that may throw std::bad_alloc,
    // with nothing changed.
    void makeRoom(Pos at, Pos n, bool wide, Pos newCapacity)
    {
        if (wide == this->wide() && length + n <= capacity) {
            if (units)
                std::memmove(units.get() + at + n, units.get() + at,
                             sizeof(char16_t) * std::size_t(length - at));
            else
                std::memmove(bytes.get() + at + n, bytes.get() + at, std::size_t(length - at));
            return;
        }
        assert(newCapacity >= length + n && (wide || !this->wide()));
        if (wide) {
            std::unique_ptr<char16_t[]> fresh(new char16_t[std::size_t(newCapacity)]);
            copyOut(0, at, fresh.get());
            copyOut(at, length - at, fresh.get() + at + n);
            bytes.reset();
            units = std::move(fresh);
        } else {
            std::unique_ptr<char[]> fresh(new char[std::size_t(newCapacity)]);
            std::memcpy(fresh.get(), bytes.get(), std::size_t(at));
            std::memcpy(fresh.get() + at + n, bytes.get() + at, std::size_t(length - at));
            bytes = std::move(fresh);
        }
        capacity = newCapacity;
    }

    // Writes n units of text at i, into storage that has room and can hold them.
    void write(Pos i, const char16_t *text, Pos n)
    {
        if (units) {
            std::memcpy(units.get() + i, text, sizeof(char16_t) * std::size_t(n));
        } else {
            [[maybe_unused]] const auto bad
                    = CodePageTable::narrow(text, std::size_t(n), bytes.get() + i);
            assert(bad < 0);
        }
    }

    // Removes n units at i.
    void erase(Pos i, Pos n)
    {
        if (units)
            std::memmove(units.get() + i, units.get() + i + n,
                         sizeof(char16_t) * std::size_t(length - i - n));
        else
            std::memmove(bytes.get() + i, bytes.get() + i + n, std::size_t(length - i - n));
        length -= n;
    }
};

const Summary &summaryOf(const NodePtr &node)
{
    static const Summary none;
    return node ? node->total : none;
}

// Splits at pos, which must be a piece boundary: the pieces before it and those after.
std::pair<NodePtr, NodePtr> split(NodePtr tree, Pos pos)
{
    if (!tree)
        return {};
    const Pos leftLength = summaryOf(tree->left).length;
    if (pos <= leftLength) {
        auto [before, after] = split(std::move(tree->left), pos);
        tree->left = std::move(after);
        tree->refresh();
        return {std::move(before), std::move(tree)};
    }
    assert(pos >= leftLength + tree->length);
    auto [before, after] = split(std::move(tree->right), pos - leftLength - tree->length);
    tree->right = std::move(before);
    tree->refresh();
    return {std::move(tree), std::move(after)};
}

// The pieces of a, then those of b.
NodePtr merge(NodePtr a, NodePtr b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    if (a->priority > b->priority) {
        a->right = merge(std::move(a->right), std::move(b));
        a->refresh();
        return a;
    }
    b->left = merge(std::move(a), std::move(b->left));
    b->refresh();
    return b;
}

// Brings the subtree totals up to date on the way to the piece that starts at start, after
// that piece changed its length (it still holds start).
void refreshPath(Node *node, Pos start)
{
    const Pos leftLength = summaryOf(node->left).length;
    if (start < leftLength)
        refreshPath(node->left.get(), start);
    else if (start > leftLength)
        refreshPath(node->right.get(), start - leftLength - node->length);
    node->refresh();
}

// Calls visit(node, start) for each piece in order while it returns true.
template<typename Visit>
bool visitPieces(const Node *node, Pos &start, Visit &visit)
{
    if (!node)
        return true;
    if (!visitPieces(node->left.get(), start, visit))
        return false;
    if (!visit(*node, start))
        return false;
    start += node->length;
    return visitPieces(node->right.get(), start, visit);
}

// The room that a piece of n units gets beyond its text when it grows, and keeps when it shrinks.
constexpr Pos slack(Pos n)
{
    return n / 8 + 64;
}

// A new text is read in blocks of about this many bytes, one read a block.
constexpr Pos BlockBytes = Pos(1) << 20;
// The most threads that fill a new text, and the blocks that each of them takes at least.
constexpr unsigned MaxBuildThreads = 8;
constexpr Pos BlocksPerThread = 4;

// Throws std::bad_alloc for a text of a size that no memory could hold.
void checkSize(Pos size)
{
    if (size < 0)
        throw std::invalid_argument("TextBuffer: negative size");
    if (std::uint64_t(size) > std::uint64_t(std::numeric_limits<std::ptrdiff_t>::max()) / 4)
        throw std::bad_alloc();
}

// What a thread is known by: the address of its own copy of this.
thread_local const char t_thread = 0;

} // namespace

struct TextBuffer::Impl
{
    explicit Impl(Pos pieceSize)
        : pieceSize(pieceSize)
    {
    }

    // The piece last found, the lines before it, and a place in it whose breaks are counted.
    struct Found
    {
        Node *node = nullptr;
        Pos start = 0;
        Pos line = 0;
        Pos cursor = 0;
        Pos cursorBreaks = 0; // the piece's break units before cursor
    };

    NodePtr root;
    Pos pieceSize;
    std::uint32_t seed = 0x9E3779B9u;
    // The thread that made, changed or moved the buffer last: the only one that uses last.
    const char *owner = &t_thread;
    mutable Found last;
    // Where another thread's searches put what they find; it is never taken for a memory.
    static thread_local Found t_found;

    Pos size() const { return summaryOf(root).length; }
    void forget() { last.node = nullptr; }
    // Called by everything that changes the buffer, on the thread that changes it.
    void claim()
    {
        if (owner != &t_thread) {
            owner = &t_thread;
            forget();
        }
    }

    std::uint32_t nextPriority()
    {
        // xorshift32: the same tree for the same edits in every run.
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    }

    static Pos linesBefore(const Summary &before, const Node &node)
    {
        return before.breaks - (before.endsCr && node.at(0) == Lf ? 1 : 0);
    }

    // The piece that holds target (0 <= target < size()). The owner's memory of it, which the
    // owner may refine (the place whose breaks are counted), or another thread's own copy.
    Found &find(Pos target) const
    {
        if (owner != &t_thread)
            return search(target, t_found);
        if (last.node && target >= last.start && target < last.start + last.node->length)
            return last;
        return search(target, last);
    }

    Found &search(Pos target, Found &into) const
    {
        Node *node = root.get();
        Pos start = 0;
        Summary before;
        while (true) {
            const Summary &left = summaryOf(node->left);
            if (target < start + left.length) {
                node = node->left.get();
                continue;
            }
            const Summary withLeft = before + left;
            if (target < start + left.length + node->length) {
                into = {node, start + left.length, linesBefore(withLeft, *node), 0, 0};
                return into;
            }
            before = withLeft + node->own();
            start += left.length + node->length;
            node = node->right.get();
        }
    }

    // The piece whose break units count the line-th break of the text (1 <= line < lineCount),
    // as find() gives it.
    Found &findLine(Pos line) const
    {
        if (owner != &t_thread)
            return searchLine(line, t_found);
        if (last.node && line > last.line && line <= last.line + last.node->breaks)
            return last;
        return searchLine(line, last);
    }

    Found &searchLine(Pos line, Found &into) const
    {
        Node *node = root.get();
        Pos start = 0;
        Summary before;
        while (true) {
            const Summary &left = summaryOf(node->left);
            const Summary withLeft = before + left;
            if (withLeft.breaks >= line) {
                node = node->left.get();
                continue;
            }
            const Summary withOwn = withLeft + node->own();
            if (withOwn.breaks >= line) {
                into = {node, start + left.length, linesBefore(withLeft, *node), 0, 0};
                return into;
            }
            before = withOwn;
            start += left.length + node->length;
            node = node->right.get();
        }
    }

    NodePtr makeNode(Pos capacity, bool wide)
    {
        auto node = std::make_unique<Node>();
        if (wide)
            node->units.reset(new char16_t[std::size_t(capacity)]);
        else
            node->bytes.reset(new char[std::size_t(capacity)]);
        node->capacity = capacity;
        node->priority = nextPriority();
        return node;
    }

    // A piece of n units of text: bytes when the code page holds all of them.
    NodePtr makePiece(const char16_t *text, Pos n)
    {
        const bool wide = CodePageTable::findUnencodable(text, std::size_t(n)) >= 0;
        NodePtr node = makeNode(n, wide);
        node->write(0, text, n);
        node->length = n;
        node->recount();
        node->refresh();
        return node;
    }

    // A piece of n units copied from another, in the same kind.
    NodePtr makePiece(const Node &from, Pos i, Pos n)
    {
        NodePtr node = makeNode(n, from.wide());
        if (from.wide())
            std::memcpy(node->units.get(), from.units.get() + i, sizeof(char16_t) * std::size_t(n));
        else
            std::memcpy(node->bytes.get(), from.bytes.get() + i, std::size_t(n));
        node->length = n;
        node->recount();
        node->refresh();
        return node;
    }

    bool insertInPlace(Pos pos, std::u16string_view text);
    void insertPieces(Pos pos, std::u16string_view text);
    void remove(Pos pos, Pos length);
    bool join(Pos boundary) noexcept;
    void settleAround(Pos pos) noexcept;
    void tidyAround(Pos pos) noexcept;
    void build(Pos size, const ReadBytes &read);
};

// Into the piece that holds pos or ends at it, when the text fits there: the common case of
// typing, which costs the search and a move within one piece.
bool TextBuffer::Impl::insertInPlace(Pos pos, std::u16string_view text)
{
    const Found &found = find(pos > 0 ? pos - 1 : 0);
    Node &piece = *found.node;
    const Pos start = found.start;
    const Pos n = Pos(text.size());
    if (piece.length + n > pieceSize)
        return false;
    if (!piece.wide() && CodePageTable::findUnencodable(text.data(), text.size()) >= 0)
        return false;
    // A piece of this very piece moves with it: it is copied first.
    std::u16string own;
    const std::less<const char16_t *> before;
    if (piece.wide() && !before(text.data(), piece.units.get())
        && before(text.data(), piece.units.get() + piece.capacity)) {
        own.assign(text);
        text = own;
    }
    const Pos at = pos - start;
    const Pos needed = piece.length + n;
    piece.makeRoom(at, n, piece.wide(), std::min(pieceSize, needed + slack(needed)));
    piece.write(at, text.data(), n);
    piece.length += n;
    piece.recount();
    forget();
    refreshPath(root.get(), start);
    return true;
}

// New pieces for the text, between the two halves of the piece that pos cuts.
void TextBuffer::Impl::insertPieces(Pos pos, std::u16string_view text)
{
    const Pos n = Pos(text.size());
    // Everything that can fail comes first: the new pieces, and the tail of the piece cut.
    std::vector<NodePtr> pieces;
    pieces.reserve(std::size_t((n + pieceSize - 1) / pieceSize));
    for (Pos done = 0; done < n; done += pieceSize)
        pieces.push_back(makePiece(text.data() + done, std::min(pieceSize, n - done)));
    Node *cut = nullptr;
    Pos cutStart = 0;
    NodePtr tail;
    if (pos < size()) {
        const Found &found = find(pos);
        if (pos > found.start) {
            cut = found.node;
            cutStart = found.start;
            tail = makePiece(*cut, pos - cutStart, cut->length - (pos - cutStart));
        }
    }

    forget();
    if (cut) {
        cut->length = pos - cutStart;
        cut->recount();
        refreshPath(root.get(), cutStart);
    }
    NodePtr middle;
    for (NodePtr &piece : pieces)
        middle = merge(std::move(middle), std::move(piece));
    middle = merge(std::move(middle), std::move(tail));
    auto [before, after] = split(std::move(root), pos);
    root = merge(merge(std::move(before), std::move(middle)), std::move(after));
    tidyAround(pos);
    tidyAround(pos + n);
    settleAround(pos);
}

void TextBuffer::Impl::remove(Pos pos, Pos length)
{
    const Found first = find(pos);
    const Pos firstEnd = first.start + first.node->length;
    forget();
    if (pos + length <= firstEnd && length < first.node->length) {
        first.node->erase(pos - first.start, length);
        first.node->recount();
        refreshPath(root.get(), first.start);
    } else {
        const Found last = find(pos + length - 1);
        const Pos lastEnd = last.start + last.node->length;
        forget();
        auto [before, rest] = split(std::move(root), first.start);
        auto [middle, after] = split(std::move(rest), lastEnd - first.start);
        // The first and last pieces keep what lies outside the range; those between go.
        auto [head, others] = split(std::move(middle), firstEnd - first.start);
        auto [gone, tail] = split(std::move(others), last.start - firstEnd);
        gone.reset();
        if (pos == first.start) {
            head.reset();
        } else {
            head->length = pos - first.start;
            head->recount();
            head->refresh();
        }
        if (tail) {
            const Pos cut = pos + length - last.start;
            if (cut == tail->length) {
                tail.reset();
            } else {
                tail->erase(0, cut);
                tail->recount();
                tail->refresh();
            }
        }
        root = merge(merge(std::move(before), merge(std::move(head), std::move(tail))),
                     std::move(after));
    }
    tidyAround(pos);
    settleAround(pos);
}

// Joins the pieces on both sides of boundary into the first when they fit in one piece, so that
// edits do not leave the text in ever smaller pieces. Best effort: without memory nothing
// changes.
bool TextBuffer::Impl::join(Pos boundary) noexcept
{
    if (boundary <= 0 || boundary >= size())
        return false;
    const Found right = find(boundary);
    if (right.start != boundary)
        return false;
    const Found left = find(boundary - 1);
    Node *a = left.node;
    Node *b = right.node;
    const Pos total = a->length + b->length;
    if (total > pieceSize)
        return false;
    // A piece of bytes turns into 16 bits only when it is short: a character outside the code
    // page typed into a long text keeps a piece of its own rather than doubling its neighbour.
    if (a->wide() != b->wide() && (a->wide() ? b->length : a->length) > pieceSize / 16)
        return false;
    try {
        a->makeRoom(a->length, b->length, a->wide() || b->wide(), total);
    } catch (const std::bad_alloc &) {
        return false;
    }
    forget();
    auto [before, rest] = split(std::move(root), boundary);
    auto [gone, after] = split(std::move(rest), b->length);
    if (a->wide())
        b->copyOut(0, b->length, a->units.get() + a->length);
    else
        std::memcpy(a->bytes.get() + a->length, b->bytes.get(), std::size_t(b->length));
    a->length = total;
    a->recount();
    refreshPath(before.get(), left.start);
    root = merge(std::move(before), std::move(after));
    return true;
}

// Gives back what the pieces on both sides of pos no longer need: storage far larger than the
// text (after a removal, or the first half of a piece cut in two), and 16-bit storage for a
// piece whose last character outside the code page is gone. Best effort.
void TextBuffer::Impl::settleAround(Pos pos) noexcept
{
    for (const Pos at : {pos - 1, pos}) {
        if (at < 0 || at >= size())
            continue;
        Node &piece = *find(at).node;
        const bool narrow = piece.wide()
                && CodePageTable::findUnencodable(piece.units.get(), std::size_t(piece.length)) < 0;
        const bool loose = piece.capacity > piece.length + 2 * slack(piece.length);
        if (!narrow && !loose)
            continue;
        const Pos capacity = loose ? piece.length + slack(piece.length) : piece.capacity;
        try {
            if (narrow || !piece.wide()) {
                std::unique_ptr<char[]> bytes(new char[std::size_t(capacity)]);
                if (narrow)
                    CodePageTable::narrow(piece.units.get(), std::size_t(piece.length),
                                          bytes.get());
                else
                    std::memcpy(bytes.get(), piece.bytes.get(), std::size_t(piece.length));
                piece.units.reset();
                piece.bytes = std::move(bytes);
            } else {
                std::unique_ptr<char16_t[]> units(new char16_t[std::size_t(capacity)]);
                std::memcpy(units.get(), piece.units.get(),
                            sizeof(char16_t) * std::size_t(piece.length));
                piece.units = std::move(units);
            }
            piece.capacity = capacity;
        } catch (const std::bad_alloc &) {
        }
    }
}

void TextBuffer::Impl::tidyAround(Pos pos) noexcept
{
    for (int round = 0; round < 4; ++round) {
        const Pos n = size();
        Pos boundaries[3] = {-1, -1, -1};
        if (pos > 0 && pos <= n) {
            const Found &found = find(pos - 1);
            boundaries[0] = found.start;
            boundaries[1] = found.start + found.node->length;
        }
        if (pos < n) {
            const Found &found = find(pos);
            boundaries[2] = found.start + found.node->length;
        }
        bool joined = false;
        for (const Pos boundary : boundaries)
            joined = join(boundary) || joined;
        if (!joined)
            break;
    }
}

// Runs work(index) for every index below count on up to threads threads, this one included;
// each thread has a worker of its own, made by makeWorker(). The first exception stops the
// others taking more and passes on once all are done.
template<typename MakeWorker>
void runInParallel(Pos count, unsigned threads, const MakeWorker &makeWorker)
{
    std::atomic<Pos> next {0};
    std::atomic<bool> failed {false};
    std::exception_ptr error;
    std::mutex errorLock;
    auto run = [&]() noexcept {
        try {
            auto work = makeWorker();
            for (Pos i; !failed.load(std::memory_order_relaxed) && (i = next++) < count;)
                work(i);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(errorLock);
            if (!error)
                error = std::current_exception();
            failed = true;
        }
    };
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(threads - 1);
        for (unsigned i = 1; i < threads; ++i)
            helpers.emplace_back(run);
    } catch (...) {
        // Fewer threads than asked for: those that started do the work.
    }
    run();
    for (std::thread &helper : helpers)
        helper.join();
    if (error)
        std::rethrow_exception(error);
}

// A new tree of size bytes. The bytes are read a block at a time into a buffer that each thread
// keeps, and copied from there into the pieces, which are independent until they are joined
// into the tree: the blocks are filled on several threads, and the tree is built afterwards on
// this one, in order. (Reading straight into fresh pieces, or into large blocks that pieces are
// carved from, costs more: the kernel then faults the fresh pages in inside each read, and does
// that worse the more threads read at once.)
void TextBuffer::Impl::build(Pos size, const ReadBytes &read)
{
    checkSize(size);
    const Pos perBlock = std::max<Pos>(1, BlockBytes / pieceSize);
    const Pos blockSize = perBlock * pieceSize;
    const Pos blockCount = (size + blockSize - 1) / blockSize;
    // The pieces' bytes and line breaks; their nodes are made on this thread, close together.
    const std::size_t pieceCount = std::size_t((size + pieceSize - 1) / pieceSize);
    std::vector<std::unique_ptr<char[]>> bytes(pieceCount);
    std::vector<Pos> breaks(pieceCount);
    const auto makeWorker = [&] {
        return [&, block = std::unique_ptr<char[]>()](Pos b) mutable {
            const Pos offset = b * blockSize;
            const Pos length = std::min(blockSize, size - offset);
            if (!block)
                block.reset(new char[std::size_t(blockSize)]);
            read(offset, block.get(), length);
            for (Pos at = 0, i = b * perBlock; at < length; at += pieceSize, ++i) {
                const Pos n = std::min(pieceSize, length - at);
                char *const piece = new char[std::size_t(n)];
                bytes[std::size_t(i)].reset(piece);
                std::memcpy(piece, block.get() + at, std::size_t(n));
                breaks[std::size_t(i)] = TextStore::countBreaks(piece, n, 0, n);
            }
        };
    };
    const Pos threads
            = std::min<Pos>(std::min(std::thread::hardware_concurrency(), MaxBuildThreads),
                            blockCount / BlocksPerThread);
    runInParallel(blockCount, unsigned(std::max<Pos>(threads, 1)), makeWorker);
    std::vector<NodePtr> pieces(pieceCount);
    for (std::size_t i = 0; i < pieceCount; ++i) {
        pieces[i] = std::make_unique<Node>();
        Node &piece = *pieces[i];
        piece.bytes = std::move(bytes[i]);
        piece.length = piece.capacity = std::min(pieceSize, size - Pos(i) * pieceSize);
        piece.breaks = breaks[i];
    }

    // The tree from pieces in order, in one pass: the pieces on its right edge wait on a stack
    // for their right subtree.
    std::vector<NodePtr> edge;
    edge.reserve(64);
    const auto close = [&edge](NodePtr subtree, std::uint32_t above) {
        while (!edge.empty() && edge.back()->priority <= above) {
            NodePtr top = std::move(edge.back());
            edge.pop_back();
            top->right = std::move(subtree);
            top->refresh();
            subtree = std::move(top);
        }
        return subtree;
    };
    for (NodePtr &piece : pieces) {
        piece->priority = nextPriority();
        piece->left = close(nullptr, piece->priority);
        edge.push_back(std::move(piece));
    }
    root = close(nullptr, std::numeric_limits<std::uint32_t>::max());
    forget();
}

thread_local TextBuffer::Impl::Found TextBuffer::Impl::t_found;

// ---- The buffer ----

TextBuffer::TextBuffer(Pos pieceSize)
    : m_impl(new Impl(std::max<Pos>(pieceSize, 1)))
{
}

TextBuffer::TextBuffer(TextBuffer &&other) noexcept
    : m_impl(other.m_impl)
{
    other.m_impl = nullptr;
    if (m_impl)
        m_impl->claim();
}

TextBuffer &TextBuffer::operator=(TextBuffer &&other) noexcept
{
    std::swap(m_impl, other.m_impl);
    for (Impl *impl : {m_impl, other.m_impl}) {
        if (impl)
            impl->claim();
    }
    return *this;
}

TextBuffer::~TextBuffer()
{
    delete m_impl;
}

// A buffer that was moved from reads as empty and comes back to life on its next change.
TextBuffer::Impl &TextBuffer::impl()
{
    if (!m_impl)
        m_impl = new Impl(DefaultPieceSize);
    m_impl->claim();
    return *m_impl;
}

TextBuffer::Pos TextBuffer::pieceSize() const
{
    return m_impl ? m_impl->pieceSize : DefaultPieceSize;
}

TextBuffer::Pos TextBuffer::size() const
{
    return m_impl ? m_impl->size() : 0;
}

char16_t TextBuffer::at(Pos pos) const
{
    assert(pos >= 0 && pos < size());
    const Impl::Found &found = m_impl->find(pos);
    return found.node->at(pos - found.start);
}

void TextBuffer::insert(Pos pos, std::u16string_view text)
{
    assert(pos >= 0 && pos <= size());
    if (text.empty())
        return;
    Impl &d = impl();
    if (!d.root || !d.insertInPlace(pos, text))
        d.insertPieces(pos, text);
}

void TextBuffer::remove(Pos pos, Pos length)
{
    assert(pos >= 0 && length >= 0 && pos + length <= size());
    if (length > 0)
        impl().remove(pos, length);
}

std::u16string TextBuffer::text(Pos pos, Pos length) const
{
    std::u16string out(std::size_t(length), u'\0');
    copy(pos, length, out.data());
    return out;
}

void TextBuffer::copy(Pos pos, Pos length, char16_t *out) const
{
    assert(pos >= 0 && length >= 0 && pos + length <= size());
    while (length > 0) {
        const Impl::Found &found = m_impl->find(pos);
        const Pos i = pos - found.start;
        const Pos n = std::min(length, found.node->length - i);
        found.node->copyOut(i, n, out);
        out += n;
        pos += n;
        length -= n;
    }
}

TextBuffer::Span TextBuffer::span(Pos pos) const
{
    assert(pos >= 0 && pos < size());
    const Impl::Found &found = m_impl->find(pos);
    const Node &piece = *found.node;
    const Pos i = pos - found.start;
    Span out;
    if (piece.wide())
        out.units = piece.units.get() + i;
    else
        out.bytes = piece.bytes.get() + i;
    out.length = piece.length - i;
    return out;
}

TextBuffer::Pos TextBuffer::lineCount() const
{
    return (m_impl ? summaryOf(m_impl->root).breaks : 0) + 1;
}

TextBuffer::Pos TextBuffer::lineStart(Pos line) const
{
    assert(line >= 0 && line < lineCount());
    if (line == 0)
        return 0;
    Impl::Found &found = m_impl->findLine(line);
    const Node &piece = *found.node;
    const Pos k = line - found.line;
    // From the place in the piece whose breaks are counted, when it lies before the break; the
    // same line again, when the break is the unit just before that place.
    Pos i = -1;
    const Pos cursor = found.cursor;
    if (found.cursorBreaks < k)
        i = piece.findBreak(cursor, k - found.cursorBreaks);
    else if (found.cursorBreaks == k && cursor > 0 && piece.countBefore(cursor - 1, cursor) == 1)
        i = cursor - 1;
    else
        i = piece.findBreak(0, k);
    assert(i >= 0);
    found.cursor = i + 1;
    found.cursorBreaks = k;
    const Pos next = found.start + i + 1;
    // A CR that ends its piece is the first half of a break whose LF starts the next one.
    if (i + 1 == piece.length && piece.at(i) == Cr && next < size() && at(next) == Lf)
        return next + 1;
    return next;
}

TextBuffer::Pos TextBuffer::lineEndWithBreak(Pos line) const
{
    assert(line >= 0 && line < lineCount());
    return line + 1 < lineCount() ? lineStart(line + 1) : size();
}

TextBuffer::Pos TextBuffer::lineEnd(Pos line) const
{
    const Pos next = lineEndWithBreak(line);
    if (line + 1 == lineCount())
        return next;
    // The line ends in a break: an LF (after a CR that then belongs to the same line) or a lone
    // CR.
    if (at(next - 1) == Lf && next >= 2 && at(next - 2) == Cr)
        return next - 2;
    return next - 1;
}

TextBuffer::Pos TextBuffer::lineOf(Pos pos) const
{
    assert(pos >= 0 && pos <= size());
    if (pos == size())
        return lineCount() - 1;
    Impl::Found &found = m_impl->find(pos);
    const Pos i = pos - found.start;
    const Pos breaks = i >= found.cursor
            ? found.cursorBreaks + found.node->countBefore(found.cursor, i)
            : found.node->countBefore(0, i);
    found.cursor = i;
    found.cursorBreaks = breaks;
    return found.line + breaks;
}

TextBuffer::Pos TextBuffer::findUnencodable() const
{
    if (!m_impl)
        return -1;
    Pos found = -1;
    auto visit = [&found](const Node &piece, Pos start) {
        if (!piece.wide())
            return true;
        const auto bad
                = CodePageTable::findUnencodable(piece.units.get(), std::size_t(piece.length));
        if (bad < 0)
            return true;
        found = start + bad;
        return false;
    };
    Pos start = 0;
    visitPieces(m_impl->root.get(), start, visit);
    return found;
}

bool TextBuffer::readBytes(const std::function<bool(std::string_view, bool)> &take) const
{
    if (!m_impl)
        return true;
    std::unique_ptr<char[]> scratch;
    auto visit = [&](const Node &piece, Pos) {
        if (!piece.wide())
            return take(std::string_view(piece.bytes.get(), std::size_t(piece.length)), true);
        if (!scratch)
            scratch.reset(new char[std::size_t(m_impl->pieceSize)]);
        CodePageTable::narrow(piece.units.get(), std::size_t(piece.length), scratch.get());
        return take(std::string_view(scratch.get(), std::size_t(piece.length)), false);
    };
    Pos start = 0;
    return visitPieces(m_impl->root.get(), start, visit);
}

TextBuffer TextBuffer::fromBytes(Pos size, const ReadBytes &read, Pos pieceSize)
{
    TextBuffer text(pieceSize);
    text.m_impl->build(size, read);
    return text;
}

std::size_t TextBuffer::memoryBytes() const
{
    if (!m_impl)
        return 0;
    std::size_t bytes = sizeof(Impl);
    auto visit = [&bytes](const Node &piece, Pos) {
        bytes += sizeof(Node)
                + std::size_t(piece.capacity) * (piece.wide() ? sizeof(char16_t) : sizeof(char));
        return true;
    };
    Pos start = 0;
    visitPieces(m_impl->root.get(), start, visit);
    return bytes;
}
