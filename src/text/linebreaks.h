#pragma once

#include <cstdint>

// The line breaks of one piece of text: an LF, or a CR that no LF follows, ends a line (CR LF is
// one break, on its LF). Inside a piece a CR's follower is known; a CR that is the piece's last
// unit counts as a break here, and the tree that holds the pieces takes it back when the next
// piece starts with an LF. Counting needs SSE2 only: the compare results are summed bytewise,
// so that no popcount instruction is assumed. Plain C++, no Qt.
namespace TextStore {

using Pos = std::int64_t;

constexpr char16_t Lf = u'\n';
constexpr char16_t Cr = u'\r';

// The break units among the units [from, to) of a piece of n units.
Pos countBreaks(const char *piece, Pos n, Pos from, Pos to);
Pos countBreaks(const char16_t *piece, Pos n, Pos from, Pos to);

// The index of the k-th break unit (k >= 1) at or after from in a piece of n units, or -1 when
// there are fewer.
Pos findBreak(const char *piece, Pos n, Pos from, Pos k);
Pos findBreak(const char16_t *piece, Pos n, Pos from, Pos k);

} // namespace TextStore
