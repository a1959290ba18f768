#pragma once

#include "ui/textarea/textareamodel.h"

#include <utility>

class QInputMethodEvent;

// What the text area shares with an input method: the text it sees around the cursor, and the
// pre-edit text's cursor and formats as an input method event gives them.
namespace InputMethod {

using Pos = TextBuffer::Pos;

// The cursor's line, or a stretch of a long one around the cursor: [first, second). The
// positions an input method gives and asks for count from its start.
std::pair<Pos, Pos> surroundingRange(const TextBuffer &buffer, Pos position);

// The pre-edit's cursor, whether the caret hides, and its formats: the input method's own, and
// an underline for what it leaves without one.
void takeAttributes(Preedit &preedit, const QInputMethodEvent &event);

} // namespace InputMethod
