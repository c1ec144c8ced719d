/*
 * Checks uploaded bytes against the PNG chunk structure and encodes images drawn pixel by pixel
 * into minimal PNG files. isValid walks the chunks from the signature to IEND, checking lengths,
 * types, checksums and header fields. encodeRgb writes unfiltered 8-bit RGB rows as a header
 * chunk, one zlib-compressed data chunk and an end chunk. The demo pictures supply pixel functions
 * built from signed distances, which clockFace and mix turn into smoothed colours.
 */
#include "png.h"

#include <QtEndian>

#include <zlib.h>

#include <cmath>

namespace server::png {

namespace {

const QByteArray kSignature("\x89PNG\r\n\x1a\n", 8);

quint32 crc32(const char* data, qsizetype size)
{
    // zlib's CRC-32 started from zero, the checksum PNG chunks carry.
    return quint32(::crc32(0L, reinterpret_cast<const Bytef*>(data), uInt(size)));
}

// Chunk layout: big-endian data length, four-byte type, data, then a CRC over the type and data
// but not the length.
void appendChunk(QByteArray& out, const char type[4], const QByteArray& data)
{
    char length[4];
    qToBigEndian(quint32(data.size()), length);
    out.append(length, 4);
    QByteArray typed(type, 4);
    typed += data;
    out += typed;
    char crc[4];
    qToBigEndian(crc32(typed.constData(), typed.size()), crc);
    out.append(crc, 4);
}

bool fail(QString* reason, const char* text)
{
    if (reason)
        *reason = QString::fromLatin1(text);
    return false;
}

} // namespace

bool isValid(const QByteArray& bytes, QString* reason)
{
    if (!bytes.startsWith(kSignature))
        return fail(reason, "no PNG signature");
    qsizetype at = kSignature.size();
    bool first = true;
    bool sawData = false;
    while (true) {
        // Every chunk needs 12 bytes beyond its data for length, type and checksum; fewer left
        // means the file ends mid-chunk, which is also how a file without IEND ends up refused.
        if (bytes.size() - at < 12)
            return fail(reason, "truncated chunk");
        const quint32 length = qFromBigEndian<quint32>(bytes.constData() + at);
        // PNG limits chunk lengths to 2^31−1; the second test keeps the data and the checksum
        // inside the buffer.
        if (length > 0x7fffffffu || qsizetype(length) > bytes.size() - at - 12)
            return fail(reason, "chunk longer than the file");
        const char* type = bytes.constData() + at + 4;
        for (int i = 0; i < 4; ++i) {
            const char c = type[i];
            // Each of the four type bytes must be an ASCII letter.
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
                return fail(reason, "bad chunk type");
        }
        const quint32 stored = qFromBigEndian<quint32>(bytes.constData() + at + 8 + length);
        // The checksum is computed from the type onward, over 4 + length bytes.
        if (stored != crc32(type, 4 + qsizetype(length)))
            return fail(reason, "chunk checksum mismatch");
        const QByteArray name(type, 4);
        const char* data = type + 4;
        if (first) {
            if (name != "IHDR" || length != 13)
                return fail(reason, "first chunk is not a header");
            const quint32 width = qFromBigEndian<quint32>(data);
            const quint32 height = qFromBigEndian<quint32>(data + 4);
            const int depth = quint8(data[8]);
            const int colourType = quint8(data[9]);
            // Sides above 20000 pixels are refused as implausible, as are zero sizes.
            if (width == 0 || height == 0 || width > 20000 || height > 20000)
                return fail(reason, "implausible image size");
            // The bit depths PNG allows per colour type: greyscale 1 to 16, palette up to 8,
            // truecolour, grey with alpha and RGBA only 8 or 16.
            const bool depthOk =
                (colourType == 0 &&
                 (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)) ||
                (colourType == 3 && (depth == 1 || depth == 2 || depth == 4 || depth == 8)) ||
                ((colourType == 2 || colourType == 4 || colourType == 6) &&
                 (depth == 8 || depth == 16));
            // Compression and filter method must be 0 and the interlace method 0 or 1.
            if (!depthOk || data[10] != 0 || data[11] != 0 || quint8(data[12]) > 1)
                return fail(reason, "invalid header fields");
            first = false;
        } else if (name == "IHDR") {
            return fail(reason, "second header");
        }
        if (name == "IDAT")
            sawData = true;
        // Skips length, type, data and checksum: a 13-byte header chunk advances 25 bytes.
        at += 12 + qsizetype(length);
        if (name == "IEND") {
            if (!sawData)
                return fail(reason, "no image data");
            // IEND must end the file exactly.
            if (at != bytes.size())
                return fail(reason, "bytes after the end chunk");
            return true;
        }
    }
}

QByteArray encodeRgb(int width, int height, const std::function<quint32(int, int)>& pixel)
{
    QByteArray raw;
    // Each row is one filter byte plus three bytes per pixel: 240×80 needs 80 × 721 = 57680 bytes.
    raw.reserve(qsizetype(height) * (1 + 3 * qsizetype(width)));
    for (int y = 0; y < height; ++y) {
        raw.append('\0'); // no filter
        for (int x = 0; x < width; ++x) {
            const quint32 rgb = pixel(x, y);
            raw.append(char((rgb >> 16) & 0xff));
            raw.append(char((rgb >> 8) & 0xff));
            raw.append(char(rgb & 0xff));
        }
    }
    QByteArray header(13, '\0');
    qToBigEndian(quint32(width), header.data());
    qToBigEndian(quint32(height), header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 2; // truecolour
    // Header bytes 10 to 12 stay zero, meaning compression and filter method 0 and no interlacing,
    // all of which isValid accepts.
    QByteArray out = kSignature;
    appendChunk(out, "IHDR", header);
    // qCompress writes a zlib stream after a four-byte length of its own, which PNG does not want.
    appendChunk(out, "IDAT", qCompress(raw, 9).mid(4));
    appendChunk(out, "IEND", QByteArray());
    return out;
}

namespace {
// Linear blend per channel, rounded to nearest: t = 0 gives a, t = 1 gives b, and mixing 0x000000
// with 0xffffff at 0.5 gives 127.5 per channel, rounded to 0x808080.
quint32 mix(quint32 a, quint32 b, double t)
{
    auto channel = [&](int shift) {
        const double x = ((a >> shift) & 0xff) * (1 - t) + ((b >> shift) & 0xff) * t;
        return quint32(std::lround(x)) << shift;
    };
    return channel(16) | channel(8) | channel(0);
}

// A clock face: a ring, two hands; smooth edges by distance.
quint32 clockFace(double x, double y, double cx, double cy, double r, quint32 background,
                  quint32 ink)
{
    const double dx = x - cx;
    const double dy = y - cy;
    const double d = std::hypot(dx, dy);
    double cover = 0;
    // Signed distance from a ring band of half-width 0.08 r. Coverage 0.5 − distance, clamped,
    // fades over one pixel: 0.5 inside or more is full ink, 0.5 outside or more is background.
    const double ring = std::fabs(d - r) - r * 0.08;
    cover = std::max(cover, std::clamp(0.5 - ring, 0.0, 1.0));
    // hour hand up, minute hand to the right
    if (dy <= 0 && dy >= -r * 0.55)
        cover = std::max(cover, std::clamp(0.5 - (std::fabs(dx) - r * 0.06), 0.0, 1.0));
    // Each hand is a strip tested by distance from its axis; dy ≤ 0 is above the centre because y
    // grows downward.
    if (dx >= 0 && dx <= r * 0.75)
        cover = std::max(cover, std::clamp(0.5 - (std::fabs(dy) - r * 0.05), 0.0, 1.0));
    return mix(background, ink, cover);
}
} // namespace

QByteArray demoLogo(quint32 background, quint32 accent)
{
    const int w = 240;
    const int h = 80;
    return encodeRgb(w, h, [&](int x, int y) {
        // Adding 0.5 samples pixel centres; the face sits at (40, 40) with radius 28 in the left
        // 80×80 square.
        const quint32 base = clockFace(x + 0.5, y + 0.5, 40, 40, 28, background, accent);
        // three bars beside the face, a stylised name
        const bool bar = x >= 85 && x < 225 &&
                         ((y >= 22 && y < 32) || (y >= 38 && y < 46 && x < 190) ||
                          (y >= 52 && y < 58 && x < 160));
        return bar ? accent : base;
    });
}

QByteArray demoLoginImage(quint32 background, quint32 accent)
{
    const int size = 256;
    return encodeRgb(size, size, [&](int x, int y) {
        // The background brightens toward white by up to 15% at the bottom row.
        const quint32 shade = mix(background, 0xffffff, 0.15 * y / size);
        return clockFace(x + 0.5, y + 0.5, size / 2.0, size / 2.0, size * 0.36, shade, accent);
    });
}

QByteArray profilePlaceholder()
{
    const int size = 200;
    const quint32 background = 0xd1d6df;
    const quint32 figure = 0x7e8aa3;
    return encodeRgb(size, size, [&](int x, int y) {
        const double px = x + 0.5;
        const double py = y + 0.5;
        // Head: circle of radius 38 at (100, 75). Body: ellipse 78 wide and 60 high at (100, 190),
        // so only its top from y = 130 falls inside the 200-pixel image.
        const double head = std::hypot(px - 100, py - 75) - 38;
        const double body = std::hypot((px - 100) / 1.3, py - 190) - 60;
        const double cover =
            std::max(std::clamp(0.5 - head, 0.0, 1.0), std::clamp(0.5 - body, 0.0, 1.0));
        return mix(background, figure, cover);
    });
}

} // namespace server::png
