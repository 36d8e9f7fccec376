#pragma once

#include "Graphics.h"
#include "platform/core/Classes.h"

#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QWidget>

#include <optional>

// A control drawn by the program itself that answers the mouse only: it takes no keyboard focus.
// A click is the left button pressed on the control and released over it; in a double click only the
// first click counts, since the second press arrives as a double click, which these controls ignore.
// It is a QLabel underneath only so that screen readers find the window's labels and the controls
// they name; it draws itself. Screen readers can click it without the mouse: a control with a click
// handler offers the action "Press", which runs the handler as a click does.
class TGraphicControl : public QLabel, public TComponent {
    // A class name of its own, by which screen readers' interfaces for it are found.
    Q_OBJECT

public:
    explicit TGraphicControl(QWidget* parent);

    const TNotifyEvent& OnClick() const { return onClick_; }
    void SetOnClick(TNotifyEvent handler) { onClick_ = std::move(handler); }

    // The colour behind the control's content: its own when set, otherwise its parent's.
    QColor BackgroundColor() const;
    void SetColor(TColor color);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    TNotifyEvent onClick_;
    std::optional<TColor> color_;
    bool pressed_ = false;
};

// A picture, drawn at its natural size from the control's top-left corner. With AutoSize on, the
// control takes the size of its picture whenever the picture changes.
class TImage : public TGraphicControl {
public:
    explicit TImage(QWidget* parent);

    // Changing the picture through this reference (Assign) resizes and redraws the control.
    TPicture& Picture() { return picture_; }
    const TPicture& Picture() const { return picture_; }
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool autoSize);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void PictureChanged();

    TPicture picture_;
    bool autoSize_ = false;
};

// One line of text. With AutoSize on (the default) the label takes the size of its text whenever the
// text changes and keeps its left edge, so a longer text grows to the right. An empty label measures
// one blank, so that it keeps the height of a line.
class TLabel : public TGraphicControl {
public:
    explicit TLabel(QWidget* parent);

    const QString& Caption() const { return caption_; }
    // A text equal to the current one leaves the label alone; another one is stored and redrawn.
    void SetCaption(const QString& caption);
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool autoSize);
    QColor FontColor() const { return fontColor_; }
    void SetFont(const QFont& font, const QColor& color);
    // A status label reports the program's state: a screen reader reads it on request (as the window's
    // status bar) instead of announcing each change.
    bool IsStatus() const { return status_; }
    void SetStatus(bool status) { status_ = status; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void AdjustSize();

    QString caption_;
    bool autoSize_ = true;
    QColor fontColor_;
    bool status_ = false;
};

// A pick-only list of texts (the drop-down list style): the box shows the selected entry, on the
// window colour (clWindow) like an edit field, and takes no typing. The user changes the selection
// with the mouse, with the arrow and paging keys, or by typing the start of an entry; each change the
// user makes raises OnChange. Selecting from the program raises nothing. The mouse wheel turns the
// selection only while the list has the focus, so that scrolling over the window never changes a
// setting by accident. Screen readers get the selected entry as the list's text and its unit as its
// description; a change the user makes while the list has the focus is announced as the entry
// followed by the unit ("5 sekund/y").
class TComboBox : public QComboBox, public TComponent {
public:
    explicit TComboBox(QWidget* parent);

    void AddItem(const QString& text);
    int ItemCount() const { return count(); }
    QString Item(int index) const { return itemText(index); }
    // -1 when nothing is selected.
    int ItemIndex() const { return currentIndex(); }
    void SetItemIndex(int index);
    // The text of the selected entry, empty when nothing is selected.
    QString Text() const { return currentText(); }
    int DropDownCount() const { return maxVisibleItems(); }
    void SetDropDownCount(int count) { setMaxVisibleItems(count); }
    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int order) { tabOrder_ = order; }
    // What the entries count, as the label after the list says ("sekund/y"); empty when they count nothing.
    const QString& Unit() const { return unit_; }
    void SetUnit(const QString& unit) { unit_ = unit; }

    const TNotifyEvent& OnChange() const { return onChange_; }
    void SetOnChange(TNotifyEvent handler) { onChange_ = std::move(handler); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void UserPicked(int index);

    TNotifyEvent onChange_;
    QString unit_;
    int tabOrder_ = -1;
    int userIndex_ = -1;  // the selection as the user last saw it change
};

// One choice of a group: the radio buttons of one parent. Selecting one clears the others, and the
// user can never clear the selection. A radio button is a tab stop exactly while it is selected, and a
// radio button that gets the focus from the keyboard becomes the selected one. The arrow keys on it
// are its window's (TForm), which moves the focus with them.
class TRadioButton : public QRadioButton, public TComponent {
public:
    explicit TRadioButton(QWidget* parent);

    bool Checked() const { return isChecked(); }
    void SetChecked(bool checked) { setChecked(checked); }
    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int order) { tabOrder_ = order; }

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    void UpdateTabStop();

    int tabOrder_ = -1;
};
