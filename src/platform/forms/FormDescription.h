#pragma once

#include "platform/widgets/Graphics.h"

#include <optional>
#include <vector>

// A window as data: its own settings and its components with theirs, in the order in which they are
// created. The form is built from it, and its handlers are bound to events by name.

enum class ComponentClass { TImage, TLabel, TComboBox, TRadioButton, TTimer };

enum class PictureFormat { None, Bitmap, Jpeg };

// A picture stored with the window: its format, the program resource (of type "PICTURE") that holds
// it, and a short text that says what it shows. A resource of the same name with "@2X" added, when
// present, holds the picture drawn for screens of twice the density.
struct PictureDesc {
    PictureFormat format = PictureFormat::None;
    const char* resource = nullptr;
    const char* text = nullptr;  // UTF-8
};

// An event of a component (OnClick, OnChange, OnTimer) or of the form (OnCreate) and the name of the
// form's method that handles it.
struct EventBinding {
    const char* event;
    const char* handler;
};

enum TCursor { crDefault, crHandPoint };
enum TComboBoxStyle { csDropDown, csDropDownList };
enum TBorderIcon : unsigned { biSystemMenu = 1u << 0, biMinimize = 1u << 1, biMaximize = 1u << 2 };
enum TPosition { poDesigned, poScreenCenter };

// A component's settings. What is left out keeps the component's own default.
struct ComponentDesc {
    ComponentClass kind;
    const char* name;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    const char* caption = nullptr;  // UTF-8
    PictureDesc picture{};
    std::optional<TFontDesc> font{};
    std::optional<TColor> color{};
    std::optional<bool> autoSize{};  // labels: on; pictures: off
    bool visible = true;
    bool checked = false;
    int tabOrder = -1;
    TCursor cursor = crDefault;
    TComboBoxStyle style = csDropDown;
    int dropDownCount = 8;
    std::optional<bool> enabled{};       // timers: on
    std::optional<unsigned> interval{};  // timers: 1000 ms
    std::vector<EventBinding> events{};
    // For screen readers: the label whose text names this control, the label whose text gives the unit
    // of a list's entries, a longer description, and whether a label reports the program's state.
    const char* labelledBy = nullptr;
    const char* unitLabel = nullptr;
    const char* description = nullptr;  // UTF-8
    bool status = false;
};

struct FormDesc {
    const char* name;
    const char* caption;  // UTF-8
    int left;             // as stored; a window placed at the centre of the screen does not use it
    int top;
    int width;  // the outer size, frame and title bar included
    int height;
    int minWidth;
    int maxWidth;
    int minHeight;
    int maxHeight;
    unsigned borderIcons;
    TColor color;
    TFontDesc font;
    TPosition position;
    std::vector<EventBinding> events;
    std::vector<ComponentDesc> components;
};
