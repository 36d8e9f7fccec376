/*
 * Builds a window from its description: a FormDesc goes in, and the TForm comes out with its
 * settings, components, published fields, event handlers, tab order and screen reader names in
 * place. LoadForm sets up the window first, then has CreateComponent make one component per entry,
 * which in turn uses LoadPicture for images and BindHandler for events. Handlers and fields are
 * matched by name against what the form's Published() lists. Names that refer from one component
 * to another are resolved in a last pass, when all components exist. An unknown name ends the
 * loading with an Exception and leaves the form as far as it was built.
 */
#include "FormLoader.h"

#include "Form.h"
#include "platform/core/Exceptions.h"
#include "platform/system/Resources.h"
#include "platform/system/Timers.h"
#include "platform/widgets/Controls.h"

#include <QAbstractButton>

#include <algorithm>

namespace platform {
namespace {

QString FromUtf8(const char* text)
{
    return text != nullptr ? QString::fromUtf8(text) : QString();
}

// Format None gives an empty picture. The main resource must exist, while the "@2X" one is
// optional: for a resource named "X" a missing "X" throws, and a missing "X@2X" only leaves out
// the high-density version.
TPicture LoadPicture(const PictureDesc& desc)
{
    TPicture picture;
    if (desc.format == PictureFormat::None)
        return picture;
    const std::span<const std::byte> file = ResourceBytes(desc.resource, "PICTURE");
    if (file.empty())
        throw Exception(QStringLiteral("Picture %1 does not exist").arg(FromUtf8(desc.resource)));
    std::unique_ptr<TGraphic> graphic;
    // The format comes from the description and not from the bytes; whatever is neither None nor
    // Jpeg is read as a bitmap.
    if (desc.format == PictureFormat::Jpeg)
        graphic = std::make_unique<TJPEGImage>();
    else
        graphic = std::make_unique<TBitmap>();
    graphic->LoadFromMemory(file);
    // The temporary QByteArray lives until the end of this whole statement, so the pointer from
    // constData() is valid during the call. Kept in a variable of its own, that pointer would
    // dangle.
    const std::span<const std::byte> highDensity =
        ResourceBytes(QByteArray(desc.resource).append("@2X").constData(), "PICTURE");
    if (!highDensity.empty())
        graphic->LoadHighDensityFromMemory(highDensity);
    picture.SetGraphic(std::move(graphic), FromUtf8(desc.text));
    return picture;
}

// The handler of an event: the form's published method of that name.
TNotifyEvent BindHandler(TForm& form, const char* handler)
{
    // The name is looked up while the window is built, so a wrong one throws here and not at the
    // first event. The comparison is case-sensitive.
    for (const TPublishedMethod& method : form.Published().methods) {
        // The handler keeps a copy of the method's call but only a reference to the form, so it
        // must not be called after the form is gone.
        if (qstrcmp(method.name, handler) == 0)
            return [&form, call = method.call](TObject* sender) { call(form, sender); };
    }
    throw Exception(QStringLiteral("Method %1 does not exist").arg(FromUtf8(handler)));
}

// The form owns what is returned: a control as its child widget, a timer through its own list.
// Naming and listing the component are left to LoadForm.
TComponent* CreateComponent(TForm& form, const ComponentDesc& desc)
{
    const QRect bounds(desc.left, desc.top, desc.width, desc.height);
    auto events = [&desc](const char* name) -> const char* {
        for (const EventBinding& binding : desc.events) {
            if (qstrcmp(binding.event, name) == 0)
                return binding.handler;
        }
        return nullptr;
    };
    // Runs before the component is made, so a binding to an event that its class does not have
    // throws with nothing created.
    auto checkEvents = [&desc](std::initializer_list<const char*> known) {
        for (const EventBinding& binding : desc.events) {
            if (std::none_of(known.begin(), known.end(),
                             [&](const char* name) { return qstrcmp(name, binding.event) == 0; }))
                throw Exception(QStringLiteral("Event %1 does not exist").arg(FromUtf8(binding.event)));
        }
    };

    switch (desc.kind) {
    case ComponentClass::TImage: {
        checkEvents({"OnClick"});
        auto* image = new TImage(&form);
        image->setGeometry(bounds);
        image->SetAutoSize(desc.autoSize.value_or(false));
        image->Picture() = LoadPicture(desc.picture);
        if (desc.cursor == crHandPoint)
            image->setCursor(Qt::PointingHandCursor);
        if (const char* handler = events("OnClick"))
            image->SetOnClick(BindHandler(form, handler));
        // While the form is not yet shown, true puts nothing on the screen. False hides the
        // control explicitly, so it stays hidden when the form appears.
        image->setVisible(desc.visible);
        return image;
    }
    case ComponentClass::TLabel: {
        checkEvents({"OnClick"});
        auto* label = new TLabel(&form);
        label->move(bounds.topLeft());
        label->resize(bounds.size());
        if (desc.font)
            label->SetFont(MakeFont(*desc.font), ColorToRgb(desc.font->color));
        if (desc.color)
            label->SetColor(*desc.color);
        label->SetAutoSize(desc.autoSize.value_or(true));
        label->SetCaption(FromUtf8(desc.caption));
        if (desc.cursor == crHandPoint)
            label->setCursor(Qt::PointingHandCursor);
        if (const char* handler = events("OnClick"))
            label->SetOnClick(BindHandler(form, handler));
        label->setVisible(desc.visible);
        return label;
    }
    case ComponentClass::TComboBox: {
        checkEvents({"OnChange"});
        auto* combo = new TComboBox(&form);
        combo->setGeometry(bounds);
        combo->SetDropDownCount(desc.dropDownCount);
        combo->setEditable(desc.style == csDropDown);
        combo->SetTabOrder(desc.tabOrder);
        if (const char* handler = events("OnChange"))
            combo->SetOnChange(BindHandler(form, handler));
        combo->setVisible(desc.visible);
        return combo;
    }
    case ComponentClass::TRadioButton: {
        // With an empty list, a binding to any event throws.
        checkEvents({});
        auto* radio = new TRadioButton(&form);
        radio->setGeometry(bounds);
        radio->setText(FromUtf8(desc.caption));
        radio->SetTabOrder(desc.tabOrder);
        radio->SetChecked(desc.checked);
        radio->setVisible(desc.visible);
        return radio;
    }
    case ComponentClass::TTimer: {
        checkEvents({"OnTimer"});
        TTimer* timer = form.CreateTimer();
        timer->SetEnabled(desc.enabled.value_or(true));
        timer->SetInterval(desc.interval.value_or(1000));
        if (const char* handler = events("OnTimer"))
            timer->SetOnTimer(BindHandler(form, handler));
        return timer;
    }
    }
    // Each case above returns, so this is reached only by a kind outside the enumeration.
    throw Exception(QStringLiteral("Class of %1 not found").arg(FromUtf8(desc.name)));
}

}  // namespace

// Expects a form without components, because the last loop pairs descriptions and components by
// index. The OnCreate handler is only stored here, not run.
void LoadForm(TForm& form, const FormDesc& description)
{
    form.SetName(FromUtf8(description.name));
    form.setWindowTitle(FromUtf8(description.caption));

    // CustomizeWindowHint turns off Qt's default decorations, so only the hints named here are
    // asked for. With borderIcons 3 (1 for biSystemMenu plus 2 for biMinimize) the window gets a
    // system menu, a close and a minimise button, but no maximise button.
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (description.borderIcons & biSystemMenu)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (description.borderIcons & biMinimize)
        flags |= Qt::WindowMinimizeButtonHint;
    if (description.borderIcons & biMaximize)
        flags |= Qt::WindowMaximizeButtonHint;
    // Qt hides a visible window when its flags change, so this belongs before the first showing.
    form.setWindowFlags(flags);

    form.SetPosition(description.position);
    // The form's showEvent takes this position as the window's place, unless the position is
    // poScreenCenter.
    form.move(description.left, description.top);
    // The limits hold the outer size between them; equal limits fix it.
    form.SetOuterSize(QSize(std::clamp(description.width, description.minWidth, description.maxWidth),
                            std::clamp(description.height, description.minHeight, description.maxHeight)));

    QPalette colors = form.palette();
    colors.setColor(QPalette::Window, ColorToRgb(description.color));
    colors.setColor(QPalette::WindowText, ColorToRgb(description.font.color));
    form.setPalette(colors);
    form.setAutoFillBackground(true);
    form.setFont(MakeFont(description.font));

    for (const EventBinding& binding : description.events) {
        if (qstrcmp(binding.event, "OnCreate") != 0)
            throw Exception(QStringLiteral("Event %1 does not exist").arg(FromUtf8(binding.event)));
        form.SetOnCreate(BindHandler(form, binding.handler));
    }

    for (const ComponentDesc& desc : description.components) {
        TComponent* component = CreateComponent(form, desc);
        component->SetName(FromUtf8(desc.name));
        form.AddComponent(component);
        const auto& fields = form.Published().fields;
        const auto field = std::find_if(fields.begin(), fields.end(),
                                        [&](const TPublishedField& f) { return qstrcmp(f.name, desc.name) == 0; });
        // When the classes differ, assign has already set the field to null before this throws.
        // Every described component therefore needs a published field of exactly its name.
        if (field == fields.end() || !field->assign(form, component))
            throw Exception(QStringLiteral("Field %1 does not exist or has another class").arg(FromUtf8(desc.name)));
    }

    // Needs all components in the list. Controls A, B and C with tab orders 2, 0 and 1 come back
    // as B, C, A, and the loop links B to C, then C to A.
    const QList<QWidget*> focusable = form.FocusableControls();
    for (qsizetype i = 1; i < focusable.size(); ++i)
        QWidget::setTabOrder(focusable[i - 1], focusable[i]);

    // Names for screen readers: a control is named by the label in front of it.
    for (std::size_t i = 0; i < description.components.size(); ++i) {
        const ComponentDesc& desc = description.components[i];
        // A timer is no widget and gives null here.
        auto* widget = dynamic_cast<QWidget*>(form.Components()[i]);
        if (widget == nullptr)
            continue;
        if (desc.labelledBy != nullptr) {
            // The label may stand anywhere in the description, even after its control. A missing
            // component and one that is not a label both give null.
            auto* label = dynamic_cast<TLabel*>(form.FindComponent(FromUtf8(desc.labelledBy)));
            if (label == nullptr)
                throw Exception(QStringLiteral("Label %1 does not exist").arg(FromUtf8(desc.labelledBy)));
            // A choice keeps its own caption after the name of its group: "Rodzaj dźwięku: A". Other
            // controls are named by the label itself, which screen readers on this platform find
            // through the label's buddy.
            if (const auto* button = dynamic_cast<QAbstractButton*>(widget))
                widget->setAccessibleName(label->Caption().trimmed() + QStringLiteral(": ") + button->text());
            else
                label->setBuddy(widget);
        }
        if (desc.unitLabel != nullptr) {
            auto* label = dynamic_cast<TLabel*>(form.FindComponent(FromUtf8(desc.unitLabel)));
            auto* combo = dynamic_cast<TComboBox*>(widget);
            if (label == nullptr || combo == nullptr)
                throw Exception(QStringLiteral("Label %1 does not exist").arg(FromUtf8(desc.unitLabel)));
            combo->SetUnit(label->Caption().trimmed());
        }
        if (auto* label = dynamic_cast<TLabel*>(widget))
            label->SetStatus(desc.status);
        if (desc.description != nullptr)
            widget->setAccessibleDescription(FromUtf8(desc.description));
    }
}

}  // namespace platform
