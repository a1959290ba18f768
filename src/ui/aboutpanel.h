#pragma once

#include <QWidget>

// The about panel Picture1: a borderless grey panel over the top-left corner of the text area,
// with the credit, the contact and home-page links and a large OK button. It is hidden at
// start, places and sizes itself once in its parent's coordinates and never takes the focus on
// its own: showing it leaves the focus where it was, and no click on it moves the focus.
//
// Enter: OK is a default button only while it has the focus (it is not in a dialog), so Enter
// in the text area always starts a new line and Enter on a focused OK hides the panel.
class AboutPanel : public QWidget
{
    Q_OBJECT
public:
    explicit AboutPanel(QWidget *parent);

    // The About item: shows the panel when it is hidden, hides it otherwise.
    void toggle();

private:
    void createChildren();
    void Command1_Click();
    void Label2_Click();
    void Label3_Click();
};
