#pragma once

#include <QColor>
#include <QFont>
#include <QImage>

#include <cstddef>
#include <functional>
#include <memory>
#include <span>

// Colours as the window description names them. The system colours follow the application's palette.
enum TColor { clWindowText, clWindow, clWhite, clBlue };
QColor ColorToRgb(TColor color);

enum TFontStyle : unsigned { fsBold = 1u << 0, fsItalic = 1u << 1, fsUnderline = 1u << 2 };

// A font as the window description names it. `height` is the character height in pixels at 96 pixels
// per inch, without the line's leading.
struct TFontDesc {
    const char* name;
    int height;
    unsigned style = 0;
    TColor color = clWindowText;
};

// The font that is really drawn. The description names the classic Windows faces; they are replaced by
// free faces of nearly the same size that the program's package installs, so that the window looks the
// same on every machine, whatever fonts the user happens to have.
QFont MakeFont(const TFontDesc& desc);

// A decoded picture. The pixels are decoded once, when the picture is loaded. A picture may also
// have a version drawn for screens of twice the pixel density, which is shown there instead.
class TGraphic {
public:
    virtual ~TGraphic() = default;
    // Decodes a complete picture file held in memory; throws Exception when it cannot be decoded.
    void LoadFromMemory(std::span<const std::byte> file) { image_ = Decode(file); }
    // The same picture drawn at twice the density: twice the pixels in each direction.
    void LoadHighDensityFromMemory(std::span<const std::byte> file);
    virtual std::unique_ptr<TGraphic> Clone() const = 0;
    const QImage& Image() const { return image_; }
    // The version for a screen of `devicePixelRatio`, with its ratio set so that it is drawn at the
    // picture's own size.
    const QImage& ImageFor(qreal devicePixelRatio) const;

protected:
    virtual QImage Decode(std::span<const std::byte> file) const = 0;

private:
    QImage image_;
    QImage highDensity_;
};

// A Windows bitmap file (BMP).
class TBitmap : public TGraphic {
public:
    std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TBitmap>(*this); }

protected:
    QImage Decode(std::span<const std::byte> file) const override;
};

// A JPEG file, decoded with libjpeg.
class TJPEGImage : public TGraphic {
public:
    std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TJPEGImage>(*this); }

protected:
    QImage Decode(std::span<const std::byte> file) const override;
};

// What a picture control shows: no graphic, or one graphic of its own, with a short text that says
// what it shows, for screen readers.
class TPicture {
public:
    TPicture() = default;
    TPicture(const TPicture& other) { Assign(other); }
    TPicture& operator=(const TPicture& other)
    {
        Assign(other);
        return *this;
    }

    // Gives this picture its own copy of `other`'s graphic and text; `other` is left as it is.
    void Assign(const TPicture& other);
    void SetGraphic(std::unique_ptr<TGraphic> graphic, const QString& text = {});
    const QString& Text() const { return text_; }
    const TGraphic* Graphic() const { return graphic_.get(); }
    QImage Image() const { return graphic_ ? graphic_->Image() : QImage(); }
    QSize Size() const { return graphic_ ? graphic_->Image().size() : QSize(); }

    // Called after every change of the graphic; the control that shows the picture redraws itself.
    // It belongs to this picture object and is not copied with the graphic.
    void SetOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

private:
    void Changed()
    {
        if (onChange_)
            onChange_();
    }

    std::unique_ptr<TGraphic> graphic_;
    QString text_;
    std::function<void()> onChange_;
};
