#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace server::png {

// Checks that bytes are a well-formed PNG file: signature, a valid header chunk first, every
// chunk's checksum, image data present, the end chunk last and nothing after it. On failure
// `reason` says what is wrong (for logs, not for users).
bool isValid(const QByteArray& bytes, QString* reason = nullptr);

// Encodes an 8-bit RGB image whose pixels come from `pixel(x, y)` as 0xRRGGBB.
QByteArray encodeRgb(int width, int height, const std::function<quint32(int x, int y)>& pixel);

// The service's own pictures, drawn in code.
QByteArray demoLogo(quint32 background, quint32 accent);
QByteArray demoLoginImage(quint32 background, quint32 accent);
QByteArray profilePlaceholder();

} // namespace server::png
