// The stored description of the main window: its settings and its nineteen components, in the order
// in which they are created. Positions are in pixels of the client area at 96 pixels per inch; the
// sizes of auto-sized controls are the stored ones, which their content replaces.

#include "Unit1.h"

namespace {
// The font of the window, and so of each label below without a .font entry, such as Label2 or
// Label6: such a label follows its window's font, and TLabel::changeEvent measures its caption
// again. Another face or size changes the width of these labels while their left edge stays, so
// the text grows to the right. Label2 has little room for that: it starts at 32, its stored width
// of 79 takes it to 111, and ComboBox1 begins at 120.
constexpr TFontDesc kWindowFont{"MS Sans Serif", 11, 0, clWindowText};
// Used by Label1 alone. While the label is auto-sized, TLabel::AdjustSize takes its width and
// height from this font, but nothing centres it again. With the stored width it spans 64 to 221,
// so its middle lies within a pixel of that of the logo, which spans 82 to 202. A wider face or a
// larger size moves only the right edge, so .left has to be adjusted with it.
constexpr TFontDesc kTitleFont{"Verdana", 24, fsBold, clWindowText};
// Used by Label8. It repeats the face and size of kWindowFont because a label with its own font no
// longer follows the window's, so a change there has to be made here too if the link is to match
// the other labels. The underline and the blue are looks only: what makes the label a link, for
// the mouse and for screen readers, is its OnClick entry.
constexpr TFontDesc kLinkFont{"MS Sans Serif", 11, fsUnderline, clBlue};
}  // namespace

// A table, one component to a line as the designer lists them, which clang-format would break up.
// clang-format off
const FormDesc Form1Description {
    .name = "Form1",
    .caption = "TAKTOWIK",
    .left = 192,
    .top = 114,
    .width = 300,
    .height = 520,
    .minWidth = 300,
    .maxWidth = 300,
    .minHeight = 520,
    .maxHeight = 520,
    .borderIcons = biSystemMenu | biMinimize,
    .color = clWhite,
    .font = kWindowFont,
    .position = poScreenCenter,
    .events = {{"OnCreate", "FormCreate"}},
    .components = {
        {.kind = ComponentClass::TImage, .name = "Image1", .left = 82, .top = 8, .width = 120, .height = 120,
            .picture = {PictureFormat::Jpeg, "LOGO", "Logo programu TAKTOWIK"}, .autoSize = true},
        {.kind = ComponentClass::TLabel, .name = "Label1", .left = 64, .top = 152, .width = 157, .height = 29,
            .caption = "TAKTOWIK", .font = kTitleFont},
        {.kind = ComponentClass::TLabel, .name = "Label2", .left = 32, .top = 336, .width = 79, .height = 13,
            .caption = "w odstępach co "},
        {.kind = ComponentClass::TLabel, .name = "Label3", .left = 40, .top = 376, .width = 109, .height = 13,
            .caption = "czas trwania ćwiczenia"},
        {.kind = ComponentClass::TLabel, .name = "Label4", .left = 176, .top = 336, .width = 45, .height = 13,
            .caption = "sekund/y"},
        {.kind = ComponentClass::TLabel, .name = "Label5", .left = 208, .top = 376, .width = 35, .height = 13,
            .caption = "minut/y"},
        {.kind = ComponentClass::TLabel, .name = "Label6", .left = 88, .top = 400, .width = 3, .height = 13,
            .status = true},
        {.kind = ComponentClass::TImage, .name = "Image2", .left = 80, .top = 424, .width = 120, .height = 30,
            .picture = {PictureFormat::Bitmap, "START", "START"}, .autoSize = true, .events = {{"OnClick", "Image2Click"}}},
        {.kind = ComponentClass::TImage, .name = "Image3", .left = 24, .top = 56, .width = 105, .height = 105,
            .picture = {PictureFormat::Bitmap, "STOP", "STOP"}, .visible = false},
        {.kind = ComponentClass::TImage, .name = "Image4", .left = 152, .top = 128, .width = 120, .height = 30,
            .picture = {PictureFormat::Bitmap, "START", "START"}, .autoSize = true, .visible = false,
            .events = {{"OnClick", "Image2Click"}}},
        {.kind = ComponentClass::TLabel, .name = "Label7", .left = 96, .top = 192, .width = 75, .height = 13,
            .caption = "Rodzaj dźwięku"},
        {.kind = ComponentClass::TLabel, .name = "Label8", .left = 80, .top = 464, .width = 115, .height = 13,
            .caption = TAKTOWIK_MAKER_HOST, .font = kLinkFont, .color = clWhite, .cursor = crHandPoint,
            .events = {{"OnClick", "Label8Click"}}, .description = "http://" TAKTOWIK_MAKER_HOST},
        {.kind = ComponentClass::TComboBox, .name = "ComboBox1", .left = 120, .top = 328, .width = 41, .height = 21,
            .tabOrder = 0, .style = csDropDownList, .dropDownCount = 20, .events = {{"OnChange", "ComboBox1Change"}},
            .labelledBy = "Label2", .unitLabel = "Label4"},
        {.kind = ComponentClass::TComboBox, .name = "ComboBox2", .left = 160, .top = 368, .width = 41, .height = 21,
            .tabOrder = 1, .style = csDropDownList, .dropDownCount = 20, .labelledBy = "Label3",
            .unitLabel = "Label5"},
        {.kind = ComponentClass::TRadioButton, .name = "RadioButton3", .left = 96, .top = 264, .width = 73, .height = 17,
            .caption = "C", .tabOrder = 2, .labelledBy = "Label7"},
        {.kind = ComponentClass::TRadioButton, .name = "RadioButton2", .left = 96, .top = 240, .width = 81, .height = 17,
            .caption = "B", .tabOrder = 3, .labelledBy = "Label7"},
        {.kind = ComponentClass::TRadioButton, .name = "RadioButton1", .left = 96, .top = 216, .width = 89, .height = 17,
            .caption = "A", .checked = true, .tabOrder = 4, .labelledBy = "Label7"},
        {.kind = ComponentClass::TTimer, .name = "Timer1", .enabled = false, .events = {{"OnTimer", "Timer1Timer"}}},
        {.kind = ComponentClass::TTimer, .name = "Timer2", .enabled = false, .events = {{"OnTimer", "Timer2Timer"}}},
    },
};
// clang-format on
