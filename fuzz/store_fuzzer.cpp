// The document store against a plain string: insertions, removals, replacements, undos, redos and
// whole new texts, in pieces of a few units, so that edits cross pieces and CR LF pairs are split
// between them. After every step the text, its stored stretches, its bytes and every line start,
// end and lookup must match the string.
//
// Input: one byte for the piece size (1 to 16), then steps of three bytes: what to do (and, for
// an insertion, how many units follow), where (a fraction of the text), and how many units to
// remove; an insertion's units follow, each byte picking one of a few characters.

#include "fuzzcheck.h"
#include "text/codepagetable.h"
#include "text/textdocument.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Pos = TextBuffer::Pos;

// Line breaks of every kind, code-page characters and others (a surrogate pair's halves too).
constexpr char16_t Alphabet[] = {u'\r',     u'\n',     u'a',      u'\t',     u'\u00e9', u'\u20ac',
                                 u'\u03a9', u'\u0080', u'\xd83d', u'\xde00', u'\r',     u'\n'};

class Input
{
public:
    explicit Input(std::string_view data)
        : m_data(data)
    {
    }
    bool empty() const { return m_at >= m_data.size(); }
    unsigned next() { return empty() ? 0 : static_cast<unsigned char>(m_data[m_at++]); }

private:
    std::string_view m_data;
    std::size_t m_at = 0;
};

bool startsLineAfter(const std::u16string &text, std::size_t i)
{
    return text[i] == u'\n' || (text[i] == u'\r' && (i + 1 == text.size() || text[i + 1] != u'\n'));
}

void check(const TextBuffer &buffer, const std::u16string &model)
{
    const Pos n = Pos(model.size());
    FUZZ_CHECK(buffer.size() == n);
    FUZZ_CHECK(buffer.text(0, n) == model);

    std::u16string stored;
    std::string bytes;
    for (Pos pos = 0; pos < n;) {
        const TextBuffer::Span span = buffer.span(pos);
        FUZZ_CHECK(span.length > 0 && (span.bytes == nullptr) != (span.units == nullptr));
        for (Pos i = 0; i < span.length; ++i)
            stored += span.bytes ? CodePageTable::characterOf(span.bytes[i]) : span.units[i];
        pos += span.length;
    }
    FUZZ_CHECK(stored == model);

    std::ptrdiff_t bad = -1;
    for (std::size_t i = 0; i < model.size() && bad < 0; ++i) {
        if (CodePageTable::byteOf(model[i]) < 0)
            bad = std::ptrdiff_t(i);
    }
    FUZZ_CHECK(buffer.findUnencodable() == bad);
    if (bad < 0) {
        buffer.readBytes([&](std::string_view piece, bool) {
            bytes += piece;
            return true;
        });
        FUZZ_CHECK(bytes.size() == model.size());
        for (std::size_t i = 0; i < bytes.size(); ++i)
            FUZZ_CHECK(CodePageTable::characterOf(bytes[i]) == model[i]);
    }

    std::vector<Pos> starts {0};
    for (std::size_t i = 0; i < model.size(); ++i) {
        if (startsLineAfter(model, i))
            starts.push_back(Pos(i) + 1);
    }
    FUZZ_CHECK(buffer.lineCount() == Pos(starts.size()));
    for (std::size_t line = 0; line < starts.size(); ++line) {
        const Pos next = line + 1 < starts.size() ? starts[line + 1] : n;
        Pos end = next;
        if (line + 1 < starts.size())
            end = model[next - 1] == u'\n' && next >= 2 && model[next - 2] == u'\r' ? next - 2
                                                                                    : next - 1;
        FUZZ_CHECK(buffer.lineStart(Pos(line)) == starts[line]);
        FUZZ_CHECK(buffer.lineEndWithBreak(Pos(line)) == next);
        FUZZ_CHECK(buffer.lineEnd(Pos(line)) == end);
    }
    std::size_t line = 0;
    for (Pos pos = 0; pos <= n; ++pos) {
        while (line + 1 < starts.size() && starts[line + 1] <= pos)
            ++line;
        FUZZ_CHECK(buffer.lineOf(pos) == Pos(line));
        if (pos < n)
            FUZZ_CHECK(buffer.at(pos) == model[std::size_t(pos)]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Input input(std::string_view(reinterpret_cast<const char *>(data), size));
    TextDocument document(Pos(input.next() % 16 + 1));
    // The texts of the history's steps, as each group makes one step, and their final line ends.
    std::vector<std::u16string> states {u""};
    std::vector<std::string> endings {"\r\n"};
    std::size_t state = 0;
    while (!input.empty()) {
        const unsigned what = input.next();
        const std::u16string &model = states[state];
        const Pos n = Pos(model.size());
        const Pos pos = Pos(input.next()) * (n + 1) / 256;
        const Pos removed = std::min<Pos>(n - pos, input.next() % 8);
        std::u16string next = model;
        switch (what % 6) {
        case 0:
        case 1: {
            std::u16string inserted;
            for (unsigned i = 0, count = what / 6 % 12; i < count; ++i)
                inserted += Alphabet[input.next() % std::size(Alphabet)];
            document.beginGroup();
            if (what % 6 == 1)
                document.remove(pos, removed);
            document.insert(pos, inserted);
            document.endGroup();
            next.replace(std::size_t(pos), std::size_t(what % 6 == 1 ? removed : 0), inserted);
            if (inserted.empty() && (what % 6 == 0 || removed == 0))
                break;
            states.resize(state + 1);
            states.push_back(next);
            endings.resize(state + 1);
            endings.push_back(endings[state]);
            ++state;
            break;
        }
        case 2:
            document.beginGroup();
            document.remove(pos, removed);
            document.endGroup();
            if (removed == 0)
                break;
            states.resize(state + 1);
            states.push_back(next.erase(std::size_t(pos), std::size_t(removed)));
            endings.resize(state + 1);
            endings.push_back(endings[state]);
            ++state;
            break;
        case 3:
            if (document.undo())
                --state;
            break;
        case 4:
            if (document.redo())
                ++state;
            break;
        default: {
            // A whole new text from bytes: a copy of the present one where the code page
            // holds it, or line breaks.
            std::string bytes;
            for (char16_t c : model) {
                const int b = CodePageTable::byteOf(c);
                bytes += b >= 0 ? char(b) : '\r';
            }
            std::u16string text(bytes.size(), u'\0');
            CodePageTable::widen(bytes.data(), bytes.size(), text.data());
            const TextBuffer::ReadBytes read = [&](Pos offset, char *out, Pos count) {
                std::copy_n(bytes.data() + offset, count, out);
            };
            // A plain replacement, or a text built apart and adopted with a line end of its own.
            static const char *const ends[] = {"\r\n", "\n", "\r", ""};
            const std::string ending = ends[what / 6 % 4];
            if (ending == "\r\n")
                document.replaceAllBytes(Pos(bytes.size()), read, {});
            else
                document.adopt(document.newText(Pos(bytes.size()), read), {}, ending);
            states.resize(state + 1);
            states.push_back(text);
            endings.resize(state + 1);
            endings.push_back(ending);
            ++state;
            break;
        }
        }
        FUZZ_CHECK(document.canUndo() == (state > 0));
        FUZZ_CHECK(document.canRedo() == (state + 1 < states.size()));
        check(document.buffer(), states[state]);
        FUZZ_CHECK(document.finalLineEnd() == endings[state]);
    }
    return 0;
}
