#pragma once

#include <atomic>
#include <functional>

class QWidget;

// Runs the long step of a command on a worker thread while the user-interface thread waits for
// it. The order of commands stays as it is, since the command goes on only once the step has
// ended; meanwhile the window keeps painting and handling the window manager's events (expose,
// ping, resize), so that it never looks hung, and acts on no user input: keys, clicks, the
// wheel, shortcuts, context menus and drags made meanwhile are dropped (they were aimed at a
// dialog that is gone or at a busy window), and a close request is refused. A step that takes
// longer than about 0.1 s shows a busy cursor.
namespace LongWork {

using Work = std::function<void(const std::atomic<bool> &cancelled)>;

// Whether Esc asks the step to stop.
enum class Cancel { No, ByEsc };

// Paints what waits to be painted in window (where a dialog stood, say), then runs work on a
// worker thread and returns once it has ended; an exception from work passes on. With
// Cancel::ByEsc, Esc sets cancelled, which work reads to stop early (it then throws whatever
// tells its caller so).
void run(QWidget &window, const Work &work, Cancel cancel);

} // namespace LongWork
