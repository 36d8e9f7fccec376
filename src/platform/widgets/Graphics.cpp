#include "Graphics.h"

#include "platform/core/Exceptions.h"

#include <QApplication>
#include <QPalette>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

QColor ColorToRgb(TColor color)
{
    switch (color) {
    case clWindowText:
        return QApplication::palette().color(QPalette::WindowText);
    case clWindow:
        return QApplication::palette().color(QPalette::Base);
    case clWhite:
        return QColor(255, 255, 255);
    case clBlue:
        return QColor(0, 0, 255);
    }
    return {};
}

namespace {

// A free face standing in for a classic one, and the spacing that brings its width close to the
// original's. Liberation Sans at 11 pixels sets the labels' texts within a few pixels of MS Sans
// Serif; DejaVu Sans, Verdana's close relative, is a little narrower and gets two pixels between
// letters so that the title spans the width it was laid out for.
struct FontSubstitute {
    const char* original;
    const char* family;
    qreal letterSpacing;
};

constexpr FontSubstitute kFontSubstitutes[] = {
    {"MS Sans Serif", "Liberation Sans", 0},
    {"Verdana", "DejaVu Sans", 2},
};

}  // namespace

QFont MakeFont(const TFontDesc& desc)
{
    QFont font;
    font.setFamily(QString::fromLatin1(desc.name));
    for (const FontSubstitute& substitute : kFontSubstitutes) {
        if (qstrcmp(substitute.original, desc.name) == 0) {
            font.setFamily(QString::fromLatin1(substitute.family));
            if (substitute.letterSpacing != 0)
                font.setLetterSpacing(QFont::AbsoluteSpacing, substitute.letterSpacing);
        }
    }
    font.setPixelSize(desc.height);
    font.setBold((desc.style & fsBold) != 0);
    font.setItalic((desc.style & fsItalic) != 0);
    font.setUnderline((desc.style & fsUnderline) != 0);
    return font;
}

void TGraphic::LoadHighDensityFromMemory(std::span<const std::byte> file)
{
    QImage image = Decode(file);
    if (image.size() != image_.size() * 2)
        throw Exception(QStringLiteral("High-density picture is not twice the size"));
    image.setDevicePixelRatio(2);
    highDensity_ = image;
}

const QImage& TGraphic::ImageFor(qreal devicePixelRatio) const
{
    return devicePixelRatio > 1 && !highDensity_.isNull() ? highDensity_ : image_;
}

QImage TBitmap::Decode(std::span<const std::byte> file) const
{
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(file.data()), static_cast<int>(file.size()), "BMP"))
        throw Exception(QStringLiteral("Bitmap image is not valid"));
    return image.convertToFormat(QImage::Format_RGB32);
}

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return; it jumps back to the
// decoder here, where the message becomes an Exception. No object with a destructor lives between
// the setjmp and the longjmp.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void ExitOnJpegError(j_common_ptr info)
{
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

void IgnoreJpegMessage(j_common_ptr) {}

// Returns false and fills `error.message` when libjpeg gives up.
bool DecodeJpeg(std::span<const std::byte> file, QImage& image, JpegError& error)
{
    jpeg_decompress_struct info{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = ExitOnJpegError;
    error.manager.output_message = IgnoreJpegMessage;
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(file.data()), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRX;  // the byte order of QImage::Format_RGB32 on little-endian machines
    jpeg_start_decompress(&info);
    image = QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height), QImage::Format_RGB32);
    if (image.isNull()) {
        qstrncpy(error.message, "Out of memory for the picture", sizeof error.message);
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.scanLine(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

QImage TJPEGImage::Decode(std::span<const std::byte> file) const
{
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the JPEG decoder writes QImage::Format_RGB32 as BGRX bytes");
    QImage image;
    JpegError error{};
    if (!DecodeJpeg(file, image, error))
        throw Exception(QString::fromLocal8Bit(error.message));
    return image;
}

void TPicture::Assign(const TPicture& other)
{
    if (&other == this)
        return;
    graphic_ = other.graphic_ ? other.graphic_->Clone() : nullptr;
    text_ = other.text_;
    Changed();
}

void TPicture::SetGraphic(std::unique_ptr<TGraphic> graphic, const QString& text)
{
    graphic_ = std::move(graphic);
    text_ = text;
    Changed();
}
