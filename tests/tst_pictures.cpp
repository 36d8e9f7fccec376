// Checks the pictures that TAKTOWIK embeds: the START and STOP button looks
// (24-bit BMP), the logo (baseline JFIF JPEG) and the application icon (a
// 16-colour ICO plus PNG renderings for the desktop).  The files are read
// from TAKTOWIK_PICTURES_DIR and taken apart by hand here, so a picture that
// some other decoder would quietly accept in a different layout still fails.

#include <QByteArray>
#include <QFile>
#include <QSet>
#include <QString>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#ifndef TAKTOWIK_PICTURES_DIR
#error "TAKTOWIK_PICTURES_DIR must name the folder that holds the pictures"
#endif

namespace {

QByteArray readPicture(const QString& name)
{
    QFile file(QString::fromUtf8(TAKTOWIK_PICTURES_DIR) + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

int u8(const QByteArray& d, qsizetype at)
{
    return static_cast<unsigned char>(d.at(at));
}
int le16(const QByteArray& d, qsizetype at)
{
    return qFromLittleEndian<quint16>(d.constData() + at);
}
qint64 le32(const QByteArray& d, qsizetype at)
{
    return qFromLittleEndian<quint32>(d.constData() + at);
}
qint64 sle32(const QByteArray& d, qsizetype at)
{
    return qFromLittleEndian<qint32>(d.constData() + at);
}
int be16(const QByteArray& d, qsizetype at)
{
    return qFromBigEndian<quint16>(d.constData() + at);
}
qint64 be32(const QByteArray& d, qsizetype at)
{
    return qFromBigEndian<quint32>(d.constData() + at);
}

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// Ink is what the eye reads as the lettering: anything clearly darker than
// the button face, whose darkest colour (the STOP face) has a luminance of
// about 136.
bool isInk(Rgb c)
{
    return 299 * c.r + 587 * c.g + 114 * c.b < 96 * 1000;
}

// A 24-bit uncompressed bottom-up BMP, decoded to rows counted from the top.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
    Rgb at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Returns what is wrong with the file, or an empty string when it is a
// well-formed picture of the kind the program embeds.
QString decodeBmp(const QByteArray& d, Bitmap& out)
{
    if (d.size() < 54 || !d.startsWith("BM"))
        return QStringLiteral("not a BMP file");
    if (le32(d, 2) != d.size())
        return QStringLiteral("the size in the file header is %1, the file has %2").arg(le32(d, 2)).arg(d.size());
    if (le32(d, 14) != 40)
        return QStringLiteral("the info header is not a BITMAPINFOHEADER");
    const qint64 width = sle32(d, 18), height = sle32(d, 22);
    if (width <= 0 || height <= 0)
        return QStringLiteral("%1x%2: the rows must be stored bottom-up").arg(width).arg(height);
    if (le16(d, 26) != 1 || le16(d, 28) != 24 || le32(d, 30) != 0)
        return QStringLiteral("not 24 bits per pixel without compression");
    const qint64 stride = (width * 3 + 3) / 4 * 4;
    const qint64 offset = le32(d, 10);
    if (offset < 54 || offset + stride * height != d.size())
        return QStringLiteral("the pixel data does not fill the file exactly");
    out.width = int(width);
    out.height = int(height);
    out.pixels.resize(size_t(width * height));
    for (int y = 0; y < out.height; ++y) {
        const qint64 row = offset + (height - 1 - y) * stride;
        for (int x = 0; x < out.width; ++x) {
            const qint64 p = row + 3 * qint64(x);
            out.pixels[size_t(y) * out.width + x] = Rgb{u8(d, p + 2), u8(d, p + 1), u8(d, p)};
        }
    }
    return {};
}

}  // namespace

class TestPictures : public QObject {
    Q_OBJECT

private slots:
    void buttonBitmaps_data();
    void buttonBitmaps();
    void buttonColours_data();
    void buttonColours();
    void lettering_data();
    void lettering();
    void applicationIcon();
    void desktopIcons_data();
    void desktopIcons();
    void logoJpeg_data();
    void logoJpeg();
};

void TestPictures::buttonBitmaps_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    QTest::newRow("start") << "start.bmp" << 120 << 30;
    QTest::newRow("stop") << "stop.bmp" << 120 << 30;
    QTest::newRow("start@2x") << "start@2x.bmp" << 240 << 60;
    QTest::newRow("stop@2x") << "stop@2x.bmp" << 240 << 60;
}

void TestPictures::buttonBitmaps()
{
    QFETCH(QString, file);
    QFETCH(int, width);
    QFETCH(int, height);

    Bitmap bitmap;
    const QString problem = decodeBmp(readPicture(file), bitmap);
    QVERIFY2(problem.isEmpty(), qPrintable(file + QStringLiteral(": ") + problem));
    QCOMPARE(bitmap.width, width);
    QCOMPARE(bitmap.height, height);
}

void TestPictures::buttonColours_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<uint>("expected");

    // Outside the rounded corners the window shows through.
    for (const auto& [file, colour] : {std::pair{"start.bmp", 0xFAFFFAu}, std::pair{"stop.bmp", 0xF69999u}}) {
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{119, 0}, std::pair{0, 29}, std::pair{119, 29}})
            QTest::addRow("%s corner %d,%d", file, x, y) << file << x << y << colour;
    }
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{239, 0}, std::pair{0, 59}, std::pair{239, 59}}) {
        QTest::addRow("start@2x corner %d,%d", x, y) << "start@2x.bmp" << x << y << 0xFAFFFAu;
        QTest::addRow("stop@2x corner %d,%d", x, y) << "stop@2x.bmp" << x << y << 0xF69999u;
    }

    // The START face: grey-green outline, pale upper half, stronger lower
    // half and one light row above the bottom edge.  Columns 5 and 110 lie
    // outside the lettering.
    const struct {
        const char* name;
        int x, y;
        uint colour;
    } start[] = {
        {"top edge", 60, 0, 0xA4CCA4},     {"left side", 0, 15, 0x9DCC9D}, {"right side", 119, 15, 0x9DCC9D},
        {"bottom edge", 60, 29, 0x9ECE9E}, {"row 1", 5, 1, 0xE0FBDE},      {"row 8", 110, 8, 0xD1FAD0},
        {"row 14", 5, 14, 0xBEFABE},       {"row 15", 110, 15, 0xACF6AB},  {"row 24", 5, 24, 0x86F484},
        {"row 25", 110, 25, 0x86F484},     {"row 26", 5, 26, 0x86F484},    {"row 28", 110, 28, 0xA9F5A9},
    };
    for (const auto& c : start)
        QTest::addRow("start %s", c.name) << "start.bmp" << c.x << c.y << c.colour;

    const struct {
        const char* name;
        int x, y;
        uint colour;
    } stop[] = {
        {"top edge", 60, 0, 0xEE3D3D},     {"left side", 0, 15, 0xEE3D3D}, {"right side", 119, 15, 0xEE3D3D},
        {"bottom edge", 60, 29, 0xEE3D3D}, {"row 1", 5, 1, 0xF58888},      {"row 8", 110, 8, 0xF48181},
        {"row 14", 5, 14, 0xF37A7A},       {"row 15", 110, 15, 0xF26D6D},  {"row 23", 5, 23, 0xF15C5C},
        {"row 26", 110, 26, 0xF15C5C},     {"row 28", 5, 28, 0xF26D6D},
    };
    for (const auto& c : stop)
        QTest::addRow("stop %s", c.name) << "stop.bmp" << c.x << c.y << c.colour;

    // At twice the density every band of the face is two rows deep and the
    // outline two pixels wide.
    QTest::newRow("start@2x top edge") << "start@2x.bmp" << 120 << 1 << 0xA4CCA4u;
    QTest::newRow("start@2x row 1") << "start@2x.bmp" << 10 << 3 << 0xE0FBDEu;
    QTest::newRow("start@2x row 14") << "start@2x.bmp" << 230 << 28 << 0xBEFABEu;
    QTest::newRow("start@2x row 28") << "start@2x.bmp" << 10 << 57 << 0xA9F5A9u;
    QTest::newRow("start@2x right side") << "start@2x.bmp" << 238 << 30 << 0x9DCC9Du;
    QTest::newRow("stop@2x row 1") << "stop@2x.bmp" << 10 << 2 << 0xF58888u;
    QTest::newRow("stop@2x row 25") << "stop@2x.bmp" << 230 << 51 << 0xF15C5Cu;
    QTest::newRow("stop@2x bottom edge") << "stop@2x.bmp" << 120 << 58 << 0xEE3D3Du;
}

void TestPictures::buttonColours()
{
    QFETCH(QString, file);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(uint, expected);

    Bitmap bitmap;
    const QString problem = decodeBmp(readPicture(file), bitmap);
    QVERIFY2(problem.isEmpty(), qPrintable(file + QStringLiteral(": ") + problem));
    QVERIFY(x < bitmap.width && y < bitmap.height);

    const Rgb got = bitmap.at(x, y);
    const Rgb want{int(expected >> 16), int(expected >> 8 & 0xFF), int(expected & 0xFF)};
    const int tolerance = 2;
    QVERIFY2(std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
                 std::abs(got.b - want.b) <= tolerance,
             qPrintable(QStringLiteral("pixel %1,%2 is #%3%4%5, expected #%6")
                            .arg(x)
                            .arg(y)
                            .arg(got.r, 2, 16, QLatin1Char('0'))
                            .arg(got.g, 2, 16, QLatin1Char('0'))
                            .arg(got.b, 2, 16, QLatin1Char('0'))
                            .arg(expected, 6, 16, QLatin1Char('0'))));
}

void TestPictures::lettering_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("right");
    QTest::addColumn<int>("bottom");
    QTest::addColumn<int>("slack");

    // The @2x pictures are drawn anew, so their edges may land one pixel
    // either side of the doubled ones.
    QTest::newRow("start") << "start.bmp" << 20 << 4 << 105 << 26 << 0;
    QTest::newRow("stop") << "stop.bmp" << 32 << 4 << 94 << 23 << 0;
    QTest::newRow("start@2x") << "start@2x.bmp" << 40 << 8 << 211 << 53 << 1;
    QTest::newRow("stop@2x") << "stop@2x.bmp" << 64 << 8 << 189 << 47 << 1;
}

void TestPictures::lettering()
{
    QFETCH(QString, file);
    QFETCH(int, left);
    QFETCH(int, top);
    QFETCH(int, right);
    QFETCH(int, bottom);
    QFETCH(int, slack);

    Bitmap bitmap;
    const QString problem = decodeBmp(readPicture(file), bitmap);
    QVERIFY2(problem.isEmpty(), qPrintable(file + QStringLiteral(": ") + problem));

    int inkLeft = bitmap.width, inkTop = bitmap.height, inkRight = -1, inkBottom = -1;
    int darkest = 255;
    for (int y = 0; y < bitmap.height; ++y) {
        for (int x = 0; x < bitmap.width; ++x) {
            const Rgb c = bitmap.at(x, y);
            if (!isInk(c))
                continue;
            inkLeft = std::min(inkLeft, x);
            inkRight = std::max(inkRight, x);
            inkTop = std::min(inkTop, y);
            inkBottom = std::max(inkBottom, y);
            darkest = std::min(darkest, std::max({c.r, c.g, c.b}));
        }
    }
    const QString extent =
        QStringLiteral("ink fills columns %1-%2, rows %3-%4").arg(inkLeft).arg(inkRight).arg(inkTop).arg(inkBottom);
    QVERIFY2(std::abs(inkLeft - left) <= slack && std::abs(inkRight - right) <= slack, qPrintable(extent));
    QVERIFY2(std::abs(inkTop - top) <= slack && std::abs(inkBottom - bottom) <= slack, qPrintable(extent));
    // The pen is black, not merely dark green or dark red.
    QVERIFY2(darkest <= 0x10, qPrintable(QStringLiteral("the darkest ink has a channel at %1").arg(darkest)));
}

void TestPictures::applicationIcon()
{
    const QByteArray d = readPicture(QStringLiteral("taktowik.ico"));
    QVERIFY2(d.size() >= 22, "taktowik.ico is missing or too short");

    // ICONDIR: an icon resource with exactly one image.
    QCOMPARE(le16(d, 0), 0);
    QCOMPARE(le16(d, 2), 1);
    QCOMPARE(le16(d, 4), 1);
    // Its directory entry: 32x32, 16 colours, 4 bits per pixel.
    QCOMPARE(u8(d, 6), 32);
    QCOMPARE(u8(d, 7), 32);
    QCOMPARE(u8(d, 8), 16);
    QCOMPARE(u8(d, 9), 0);
    QVERIFY(le16(d, 10) <= 1);
    QCOMPARE(le16(d, 12), 4);
    const qint64 bytes = le32(d, 14), offset = le32(d, 18);
    QCOMPARE(offset + bytes, qint64(d.size()));

    // The image: an info header of twice the height (colour plane plus AND
    // mask), a 16-entry palette, 32 rows of 16 bytes and 32 mask rows of 4.
    constexpr qint64 headerSize = 40, paletteSize = 16 * 4, colourSize = 32 * 16, maskSize = 32 * 4;
    QCOMPARE(bytes, headerSize + paletteSize + colourSize + maskSize);
    QCOMPARE(le32(d, offset), headerSize);
    QCOMPARE(sle32(d, offset + 4), qint64(32));
    QCOMPARE(sle32(d, offset + 8), qint64(64));
    QCOMPARE(le16(d, offset + 12), 1);
    QCOMPARE(le16(d, offset + 14), 4);
    QCOMPARE(le32(d, offset + 16), qint64(0));
    QVERIFY(le32(d, offset + 32) == 0 || le32(d, offset + 32) == 16);

    // Rows are stored bottom-up; a set mask bit lets the desktop show
    // through, and there the colour must be index 0 (black) or it would
    // tint the desktop behind the icon.
    const qint64 colours = offset + headerSize + paletteSize, mask = colours + colourSize;
    int opaque = 0;
    QSet<int> used;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const int row = 31 - y;
            const bool clear = (u8(d, mask + row * 4 + x / 8) >> (7 - x % 8)) & 1;
            const int packed = u8(d, colours + row * 16 + x / 2);
            const int index = x % 2 ? packed & 0x0F : packed >> 4;
            if (clear) {
                QVERIFY2(index == 0,
                         qPrintable(QStringLiteral("pixel %1,%2 is clear but has colour %3").arg(x).arg(y).arg(index)));
            } else {
                ++opaque;
                used.insert(index);
            }
        }
    }
    QVERIFY((u8(d, mask + 31 * 4) & 0x80) != 0);  // the top-left corner is clear
    QVERIFY2(opaque > 32 * 32 / 4 && opaque < 32 * 32 * 3 / 4, qPrintable(QString::number(opaque)));
    QVERIFY2(used.size() >= 4, "the icon should show the body, the window, the pendulum and its weight");
}

void TestPictures::desktopIcons_data()
{
    QTest::addColumn<int>("size");
    for (int size : {16, 32, 48, 64, 128, 256})
        QTest::addRow("%d", size) << size;
}

void TestPictures::desktopIcons()
{
    QFETCH(int, size);

    const QByteArray d = readPicture(QStringLiteral("icon-%1.png").arg(size));
    QVERIFY2(d.size() > 33, "the PNG file is missing or too short");
    QVERIFY(d.startsWith("\x89PNG\r\n\x1a\n"));
    // The first chunk is IHDR: the size, 8 bits per channel, colour type 6
    // (truecolour with alpha) so that the icon lies on any panel colour.
    QCOMPARE(be32(d, 8), qint64(13));
    QCOMPARE(d.mid(12, 4), QByteArray("IHDR"));
    QCOMPARE(be32(d, 16), qint64(size));
    QCOMPARE(be32(d, 20), qint64(size));
    QCOMPARE(u8(d, 24), 8);
    QCOMPARE(u8(d, 25), 6);
}

void TestPictures::logoJpeg_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("size");

    QTest::newRow("logo") << "logo.jpg" << 120;
    QTest::newRow("logo@2x") << "logo@2x.jpg" << 240;
}

void TestPictures::logoJpeg()
{
    QFETCH(QString, file);
    QFETCH(int, size);

    const QByteArray d = readPicture(file);
    QVERIFY2(d.size() > 20, "the JPEG file is missing or too short");
    QCOMPARE(u8(d, 0), 0xFF);
    QCOMPARE(u8(d, 1), 0xD8);  // SOI
    // JFIF: the first segment is APP0 with the JFIF identifier.
    QCOMPARE(u8(d, 2), 0xFF);
    QCOMPARE(u8(d, 3), 0xE0);
    QVERIFY(be16(d, 4) >= 16);
    QCOMPARE(d.mid(6, 5), QByteArray("JFIF\0", 5));

    // Walk the segments up to the start of the scan.  The only frame must
    // be a baseline one (SOF0): libjpeg decodes the others too, but the
    // program relies on baseline, 8-bit, three components at 4:2:0.
    bool framed = false;
    qsizetype at = 2;
    for (;;) {
        QVERIFY2(at + 4 <= d.size(), "the file ends before the scan starts");
        QCOMPARE(u8(d, at), 0xFF);
        const int marker = u8(d, at + 1);
        if (marker == 0xFF) {  // fill byte before a marker
            ++at;
            continue;
        }
        if (marker == 0xDA)
            break;
        const int length = be16(d, at + 2);
        QVERIFY(length >= 2 && at + 2 + length <= d.size());
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            QVERIFY2(marker == 0xC0,
                     qPrintable(QStringLiteral("frame marker FF%1 is not baseline").arg(marker, 2, 16)));
            QVERIFY2(!framed, "more than one frame");
            framed = true;
            const qsizetype f = at + 4;
            QCOMPARE(length, 8 + 3 * 3);
            QCOMPARE(u8(d, f), 8);              // bits per sample
            QCOMPARE(be16(d, f + 1), size);     // height
            QCOMPARE(be16(d, f + 3), size);     // width
            QCOMPARE(u8(d, f + 5), 3);          // components
            QCOMPARE(u8(d, f + 6 + 1), 0x22);   // luminance, 2x2
            QCOMPARE(u8(d, f + 9 + 1), 0x11);   // Cb
            QCOMPARE(u8(d, f + 12 + 1), 0x11);  // Cr
        }
        at += 2 + length;
    }
    QVERIFY2(framed, "no frame header before the scan");
    QCOMPARE(u8(d, d.size() - 2), 0xFF);
    QCOMPARE(u8(d, d.size() - 1), 0xD9);  // EOI
}

QTEST_APPLESS_MAIN(TestPictures)
#include "tst_pictures.moc"
